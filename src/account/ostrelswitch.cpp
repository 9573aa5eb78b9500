#include "account/ostrelswitch.h"

#include "theme/ostreltheme.h"

#include <QPainter>

OstrelSwitch::OstrelSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

void OstrelSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal r = track.height() / 2;
    // Off: a neutral track dark enough for the white knob to read in both appearances.
    const OstrelColor offTrack = OstrelTheme::dyn(QColor(0, 0, 0, 46), QColor(255, 255, 255, 46));
    QColor fill = isChecked() ? OstrelTheme::brand().resolved() : offTrack.resolved();
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, r, r);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(isDown() ? QColor(235, 235, 235) : QColor(Qt::white));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(OstrelTheme::brand().resolved(), 1.5));
        p.drawRoundedRect(track, r, r);
    }
}
