#include "app/ostrelnavitem.h"

#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

OstrelNavItem::OstrelNavItem(const QString &title, const QString &symbolName, QWidget *parent)
    : OstrelClickView(parent)
{
    setCornerRadius(10);
    setFixedHeight(40);
    setAccessibleName(title);
    m_icon = new OstrelImageView(this);
    m_icon->setSymbol(symbolName, 15, OstrelTheme::Semibold);
    m_icon->setAccessibleName(title);
    m_title = OstrelTheme::text(title, 14, OstrelTheme::Medium, OstrelTheme::muted());
    m_title->setParent(this);
    setSelected(false);
}

void OstrelNavItem::setSelected(bool selected)
{
    m_selected = selected;
    setBackground(selected ? OstrelTheme::brand().withAlpha(0.18) : OstrelColor::clear());
    m_icon->setTint(selected ? OstrelTheme::redInk() : OstrelTheme::muted());
    m_title->setTextColor(selected ? OstrelTheme::ink() : OstrelTheme::muted());
    m_title->setFont(OstrelTheme::ui(14, selected ? OstrelTheme::Semibold : OstrelTheme::Medium));
    // The tint says which section is on show; a screen reader says it in words.
    setAccessibleDescription(selected ? QStringLiteral("Current section") : QString());
    update();
}

void OstrelNavItem::resizeEvent(QResizeEvent *event)
{
    OstrelClickView::resizeEvent(event);
    const int side = 20;
    m_icon->setGeometry(12, (height() - side) / 2, side, side);
    const int x = 12 + side + 10;
    const int h = m_title->sizeHint().height();
    m_title->setGeometry(x, (height() - h) / 2, std::max(0, width() - x - 10), h);
}
