#include "pages/ostrelprimarybutton.h"

#include "theme/ostreltheme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kHeight = 46;
constexpr qreal kRadius = 12;
} // namespace

OstrelPrimaryButton::OstrelPrimaryButton(const QString &title, QWidget *parent) : QAbstractButton(parent)
{
    setText(title);
    setFont(OstrelTheme::ui(15, OstrelTheme::Semibold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize OstrelPrimaryButton::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()) + 48, kHeight};
}

QSize OstrelPrimaryButton::minimumSizeHint() const
{
    return {48, kHeight};
}

void OstrelPrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(path, OstrelTheme::brand().resolved());
    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 140), 2));
        p.drawPath(path.translated(0, 0));
    }
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 24));
}
