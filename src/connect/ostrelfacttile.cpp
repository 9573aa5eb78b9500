#include "connect/ostrelfacttile.h"

#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QEvent>

OstrelFactTile::OstrelFactTile(const QString &key, QWidget *parent) : OstrelFlippedView(parent)
{
    setFixedHeight(64);
    setCornerRadius(16);
    setBorderWidth(1);
    OstrelTheme::setLayerBackground(OstrelTheme::cardFill(), this);
    OstrelTheme::setLayerBorder(OstrelTheme::hairline(), this);

    m_keyLabel = OstrelTheme::text(key.toUpper(), 10, OstrelTheme::Semibold, OstrelTheme::faint());
    m_keyLabel->setParent(this);
    m_keyLabel->setAccessibleName(key);
    m_valueLabel = OstrelTheme::text(QString(), 15, OstrelTheme::Semibold, OstrelTheme::ink());
    m_valueLabel->setParent(this);
    m_valueLabel->setObjectName(QStringLiteral("value"));
    m_valueLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_standardAscent = m_valueLabel->fontMetrics().ascent();
    m_valueLabel->installEventFilter(this);
    layoutLabels();
}

int OstrelFactTile::valueBaseline() const
{
    return 13 + m_keyLabel->sizeHint().height() + 3 + m_standardAscent;
}

void OstrelFactTile::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
    layoutLabels();
}

bool OstrelFactTile::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_valueLabel && event->type() == QEvent::FontChange)
        layoutLabels();
    return OstrelFlippedView::eventFilter(watched, event);
}

void OstrelFactTile::layoutLabels()
{
    const int keyHeight = m_keyLabel->sizeHint().height();
    m_keyLabel->setGeometry(16, 13, std::max(0, width() - 16 - 12), keyHeight);
    // The value keeps the rest of the tile, top-aligned, its baseline where the standard font's is.
    const int valueTop = valueBaseline() - m_valueLabel->fontMetrics().ascent();
    m_valueLabel->setGeometry(16, valueTop, std::max(0, width() - 16 - 12), std::max(0, height() - valueTop - 2));
}
