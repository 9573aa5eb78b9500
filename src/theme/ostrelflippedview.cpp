#include "theme/ostrelflippedview.h"

#include "theme/ostreltheme.h"

#include <QPainter>
#include <QPainterPath>

OstrelFlippedView::OstrelFlippedView(QWidget *parent) : QWidget(parent) {}

void OstrelFlippedView::setBackground(const OstrelColor &color)
{
    OstrelTheme::setLayerBackground(color, this);
}

void OstrelFlippedView::setBorder(const OstrelColor &color, qreal width)
{
    setBorderWidth(width);
    OstrelTheme::setLayerBorder(color, this);
}

void OstrelFlippedView::setCornerRadius(qreal radius)
{
    if (qFuzzyCompare(radius + 1, m_cornerRadius + 1))
        return;
    m_cornerRadius = qMax<qreal>(0, radius);
    update();
}

void OstrelFlippedView::setBorderWidth(qreal width)
{
    if (qFuzzyCompare(width + 1, m_borderWidth + 1))
        return;
    m_borderWidth = qMax<qreal>(0, width);
    update();
}

void OstrelFlippedView::setLayerBackgroundColor(const QColor &color)
{
    if (color == m_background)
        return;
    m_background = color;
    update();
}

void OstrelFlippedView::setLayerBorderColor(const QColor &color)
{
    if (color == m_border)
        return;
    m_border = color;
    update();
}

QPainterPath OstrelFlippedView::layerPath() const
{
    QPainterPath path;
    const QRectF r = QRectF(rect());
    const qreal radius = qMin(m_cornerRadius, qMin(r.width(), r.height()) / 2);
    if (radius > 0)
        path.addRoundedRect(r, radius, radius);
    else
        path.addRect(r);
    return path;
}

void OstrelFlippedView::paintEvent(QPaintEvent *)
{
    const bool fill = m_background.isValid() && m_background.alpha() > 0;
    const bool stroke = m_borderWidth > 0 && m_border.isValid() && m_border.alpha() > 0;
    if (!fill && !stroke)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const qreal radius = qMin(m_cornerRadius, qMin(r.width(), r.height()) / 2);
    if (fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_background);
        if (radius > 0)
            p.drawRoundedRect(r, radius, radius);
        else
            p.drawRect(r);
    }
    if (stroke) {
        // The border lies inside the bounds, as a layer's does.
        const qreal w = qMin(m_borderWidth, qMin(r.width(), r.height()) / 2);
        const QRectF inner = r.adjusted(w / 2, w / 2, -w / 2, -w / 2);
        const qreal innerRadius = qMax<qreal>(0, radius - w / 2);
        p.setPen(QPen(m_border, w));
        p.setBrush(Qt::NoBrush);
        if (innerRadius > 0)
            p.drawRoundedRect(inner, innerRadius, innerRadius);
        else
            p.drawRect(inner);
    }
}
