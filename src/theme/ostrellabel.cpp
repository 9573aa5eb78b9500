#include "theme/ostrellabel.h"

#include "theme/ostreltheme.h"

#include <QPainter>
#include <QStyle>

OstrelLabel::OstrelLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    // Plain text always: names and messages come from the backend and must never be read as markup.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    setText(text);
}

void OstrelLabel::setTextColor(const OstrelColor &color)
{
    OstrelTheme::setTextColor(color, this);
}

QString OstrelLabel::displayedText() const
{
    if (wordWrap())
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize OstrelLabel::minimumSizeHint() const
{
    if (wordWrap())
        return QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
                 QLabel::minimumSizeHint().height());
}

void OstrelLabel::paintEvent(QPaintEvent *event)
{
    const QString shown = displayedText();
    if (wordWrap() || shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    const int align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&p, contentsRect(), align, palette(), isEnabled(), shown, foregroundRole());
}
