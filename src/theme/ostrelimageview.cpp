#include "theme/ostrelimageview.h"

#include "theme/ostreltheme.h"

#include <QPainter>
#include <QPainterPath>

OstrelImageView::OstrelImageView(QWidget *parent) : OstrelFlippedView(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OstrelImageView::setSymbol(const QString &name, qreal pointSize, QFont::Weight weight)
{
    m_image = QIcon();
    m_symbol = name;
    m_pointSize = pointSize;
    m_weight = weight;
    updateGeometry();
    update();
}

void OstrelImageView::setTint(const OstrelColor &tint)
{
    m_tint = tint;
    update();
}

void OstrelImageView::setImage(const QIcon &image, Scaling scaling, QSize naturalSize)
{
    m_symbol.clear();
    m_image = image;
    m_scaling = scaling;
    m_naturalSize = naturalSize;
    updateGeometry();
    update();
}

void OstrelImageView::clear()
{
    m_symbol.clear();
    m_image = QIcon();
    update();
}

QSize OstrelImageView::sizeHint() const
{
    if (!m_symbol.isEmpty()) {
        const int side = OstrelTheme::symbolSide(m_pointSize);
        return QSize(side, side);
    }
    if (m_naturalSize.isValid())
        return m_naturalSize;
    return QSize(40, 30);
}

void OstrelImageView::paintEvent(QPaintEvent *event)
{
    OstrelFlippedView::paintEvent(event);
    if (m_symbol.isEmpty() && m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (cornerRadius() > 0)
        p.setClipPath(layerPath());
    if (!m_symbol.isEmpty()) {
        const QPixmap pm =
            OstrelTheme::symbol(m_symbol, m_tint.resolved(), m_pointSize, m_weight, devicePixelRatioF());
        const QSizeF logical = QSizeF(pm.size()) / pm.devicePixelRatio();
        QRectF target(QPointF(), logical);
        target.moveCenter(QRectF(rect()).center());
        p.drawPixmap(target.topLeft(), pm);
        return;
    }
    QRect target = rect();
    if (m_scaling == Scaling::None && m_naturalSize.isValid()) {
        target = QRect(QPoint(), m_naturalSize);
        target.moveCenter(rect().center());
    }
    m_image.paint(&p, target, Qt::AlignCenter);
}
