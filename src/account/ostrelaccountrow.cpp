#include "account/ostrelaccountrow.h"

#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <algorithm>

OstrelAccountRow::OstrelAccountRow(const QString &title, const QString &value, QWidget *accessory,
                                   const OstrelColor *color, QWidget *parent)
    : OstrelClickView(parent), m_accessory(accessory)
{
    setInertWithoutAction();
    setFixedHeight(height);
    setAccessibleName(title);
    m_title = OstrelTheme::text(title, 14, OstrelTheme::Medium, color ? *color : OstrelTheme::ink());
    m_title->setParent(this);
    if (!value.isEmpty()) {
        m_value = OstrelTheme::text(value, 13, OstrelTheme::Regular, OstrelTheme::muted());
        m_value->setParent(this);
    }
    if (m_accessory) {
        m_accessory->setParent(this);
        // A switch or popup says which setting it is; the title beside it is only seen.
        if (m_accessory->focusPolicy() != Qt::NoFocus && m_accessory->accessibleName().isEmpty())
            m_accessory->setAccessibleName(title);
    }
}

void OstrelAccountRow::setDivider(bool divider)
{
    if (divider == hasDivider())
        return;
    if (divider) {
        m_divider = new OstrelFlippedView(this);
        m_divider->setBackground(OstrelTheme::hairline());
        m_divider->setGeometry(18, 0, std::max(0, width() - 18), 1);
        m_divider->show();
    } else {
        delete m_divider;
        m_divider = nullptr;
    }
}

void OstrelAccountRow::showPressed(bool pressed)
{
    m_pressed = pressed;
    setBackground(pressed ? OstrelTheme::hairline() : OstrelColor::clear());
}

void OstrelAccountRow::resizeEvent(QResizeEvent *event)
{
    OstrelClickView::resizeEvent(event);
    const int w = width();
    int right = w - 18;
    if (m_accessory) {
        const QSize s = m_accessory->sizeHint().boundedTo(QSize(w / 2, height));
        m_accessory->setGeometry(w - 16 - s.width(), (height - s.height()) / 2, s.width(), s.height());
        right = m_accessory->x() - 10;
    }
    int titleRight = right;
    if (m_value) {
        const int vw = m_value->sizeHint().width();
        const int vh = m_value->sizeHint().height();
        m_value->setGeometry(right - vw, (height - vh) / 2, vw, vh);
        titleRight = m_value->x() - 12;
    }
    const int th = m_title->sizeHint().height();
    m_title->setGeometry(18, (height - th) / 2, std::max(0, titleRight - 18), th);
    if (m_divider)
        m_divider->setGeometry(18, 0, std::max(0, w - 18), 1);
}
