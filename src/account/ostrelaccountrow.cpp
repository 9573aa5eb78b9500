#include "account/ostrelaccountrow.h"

#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>

#include <algorithm>

namespace {

// A row with an action is a button to assistive technology, with a Press action; a row without
// one is a plain group holding its title and control.
class AccountRowAccessible final : public QAccessibleWidget
{
public:
    explicit AccountRowAccessible(OstrelAccountRow *row)
        : QAccessibleWidget(row, row->onClick() ? QAccessible::Button : QAccessible::Grouping)
    {
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (row()->onClick())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction() && row()->onClick()) {
            const OstrelAccountRow::Callback callback = row()->onClick();
            callback();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    OstrelAccountRow *row() const { return static_cast<OstrelAccountRow *>(widget()); }
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *row = qobject_cast<OstrelAccountRow *>(object))
        return new AccountRowAccessible(row);
    return nullptr;
}

} // namespace

OstrelAccountRow::OstrelAccountRow(const QString &title, const QString &value, QWidget *accessory,
                                   const OstrelColor *color, QWidget *parent)
    : OstrelFlippedView(parent), m_accessory(accessory)
{
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibilityInstalled);
    setFixedHeight(height);
    setAccessibleName(title);
    m_title = OstrelTheme::text(title, 14, OstrelTheme::Medium, color ? *color : OstrelTheme::ink());
    m_title->setParent(this);
    if (!value.isEmpty()) {
        m_value = OstrelTheme::text(value, 13, OstrelTheme::Regular, OstrelTheme::muted());
        m_value->setParent(this);
    }
    if (m_accessory)
        m_accessory->setParent(this);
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

void OstrelAccountRow::setOnClick(Callback callback)
{
    m_onClick = std::move(callback);
    if (m_onClick)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void OstrelAccountRow::setPressed(bool pressed)
{
    m_pressed = pressed;
    setBackground(pressed ? OstrelTheme::hairline() : OstrelColor::clear());
}

void OstrelAccountRow::mousePressEvent(QMouseEvent *event)
{
    if (!m_onClick || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setPressed(true);
    event->accept();
}

void OstrelAccountRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setPressed(false);
    event->accept();
    if (rect().contains(event->position().toPoint()) && m_onClick) {
        // The action may replace or drop this row's callback; run a copy.
        const Callback action = m_onClick;
        action();
    }
}

void OstrelAccountRow::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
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
