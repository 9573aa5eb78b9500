#include "pages/ostreltextfield.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

void OstrelTextField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    const bool hiddenByQt = hasFocus() && (alignment() & Qt::AlignHCenter);
    if (!hiddenByQt || !text().isEmpty() || placeholderText().isEmpty())
        return;
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this)
                           .marginsRemoved(textMargins());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.setFont(font());
    painter.drawText(area, int(alignment()), fontMetrics().elidedText(placeholderText(), Qt::ElideRight, area.width()));
}
