#include "pages/ostrellinkbutton.h"

#include "theme/ostreltheme.h"

#include <QEvent>
#include <QPainter>

OstrelLinkButton::OstrelLinkButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent), m_color(OstrelTheme::redInk())
{
    setObjectName(QStringLiteral("link"));
    setText(title);
    setFont(OstrelTheme::ui(13, OstrelTheme::Semibold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OstrelLinkButton::setTitleColor(const OstrelColor &color)
{
    m_color = color;
    update();
}

QSize OstrelLinkButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 4, fm.height() + 4};
}

void OstrelLinkButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(m_color.resolved());
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        QColor underline = m_color.resolved();
        underline.setAlphaF(0.5);
        p.setPen(underline);
        const QRect r = rect().adjusted(2, 0, -2, -1);
        p.drawLine(r.bottomLeft(), r.bottomRight());
    }
}

void OstrelLinkButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}
