#include "pages/ostreltextfield.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

OstrelTextField::OstrelTextField(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] { placeCaret(); });
}

void OstrelTextField::placeCaret()
{
    // A centred empty field draws its caret in the middle of the line. A right margin as wide as
    // the placeholder moves that middle to where the centred placeholder begins.
    const bool shift = hasFocus() && text().isEmpty() && (alignment() & Qt::AlignHCenter) &&
                       !placeholderText().isEmpty();
    const int wanted = shift ? fontMetrics().horizontalAdvance(placeholderText()) : 0;
    if (wanted == m_caretShift)
        return;
    QMargins margins = textMargins();
    margins.setRight(margins.right() - m_caretShift + wanted);
    m_caretShift = wanted;
    setTextMargins(margins);
}

void OstrelTextField::focusInEvent(QFocusEvent *event)
{
    placeCaret();
    QLineEdit::focusInEvent(event);
}

void OstrelTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    placeCaret();
}

void OstrelTextField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        placeCaret();
}

void OstrelTextField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    const bool hiddenByQt = hasFocus() && (alignment() & Qt::AlignHCenter);
    if (!hiddenByQt || !text().isEmpty() || placeholderText().isEmpty())
        return;
    QStyleOptionFrame option;
    initStyleOption(&option);
    // Centred in the whole line, without the caret's shift.
    QMargins margins = textMargins();
    margins.setRight(margins.right() - m_caretShift);
    const QRect area =
        style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(margins);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.setFont(font());
    painter.drawText(area, int(alignment()), fontMetrics().elidedText(placeholderText(), Qt::ElideRight, area.width()));
}
