#include "theme/ostrelclickview.h"

#include "theme/ostrelimageview.h"
#include "theme/ostreltheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal kPressedOpacity = 0.85;

// A click view is a button to assistive technology, with a Press action that clicks it. Without
// a name of its own it is named by the labels inside it.
class ClickViewAccessible final : public QAccessibleWidget
{
public:
    explicit ClickViewAccessible(OstrelClickView *view) : QAccessibleWidget(view, QAccessible::Button) {}

    QAccessible::Role role() const override
    {
        if (view()->isHeading())
            return QAccessible::Heading;
        return view()->isActionable() ? QAccessible::Button : QAccessible::Grouping;
    }

    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !s.isEmpty())
            return s;
        QStringList parts;
        for (const QLabel *label : widget()->findChildren<QLabel *>()) {
            if (label->isVisibleTo(widget()) && !label->text().isEmpty())
                parts.append(label->text());
        }
        return parts.join(QStringLiteral(", "));
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (view()->isActionable())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction() && view()->isActionable())
            view()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    OstrelClickView *view() const { return static_cast<OstrelClickView *>(widget()); }
};

// Image views that carry a description show up as graphics rather than nameless fillers.
class ImageViewAccessible final : public QAccessibleWidget
{
public:
    explicit ImageViewAccessible(QWidget *view) : QAccessibleWidget(view, QAccessible::Graphic) {}
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *click = qobject_cast<OstrelClickView *>(object))
        return new ClickViewAccessible(click);
    if (auto *image = qobject_cast<OstrelImageView *>(object))
        return new ImageViewAccessible(image);
    return nullptr;
}

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

OstrelClickView::OstrelClickView(QWidget *parent) : OstrelFlippedView(parent)
{
    installAccessibility();
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it; a mouse click does not take focus away from a field.
    setFocusPolicy(Qt::TabFocus);
}

void OstrelClickView::setOnClick(Callback callback)
{
    m_onClick = std::move(callback);
    if (m_inertWithoutAction)
        updateAffordance();
}

void OstrelClickView::setInertWithoutAction()
{
    m_inertWithoutAction = true;
    updateAffordance();
}

void OstrelClickView::updateAffordance()
{
    setFocusPolicy(isActionable() ? Qt::TabFocus : Qt::NoFocus);
    if (isActionable())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void OstrelClickView::click()
{
    if (!m_onClick)
        return;
    // A copy: the callback may replace itself or release this view while it runs.
    const Callback callback = m_onClick;
    callback();
}

void OstrelClickView::showPressed(bool pressed)
{
    m_opacity = pressed ? kPressedOpacity : 1.0;
    if (pressed) {
        if (!graphicsEffect()) {
            m_dim = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(m_dim);
        }
        if (m_dim && graphicsEffect() == m_dim)
            m_dim->setOpacity(kPressedOpacity);
    } else if (m_dim && graphicsEffect() == m_dim) {
        setGraphicsEffect(nullptr); // deletes it
    }
    update();
}

void OstrelClickView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isActionable()) {
        event->ignore();
        return;
    }
    showPressed(true);
    event->accept();
}

void OstrelClickView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isActionable()) {
        event->ignore();
        return;
    }
    showPressed(false);
    event->accept();
    const QRectF bounds(0, 0, width(), height());
    if (bounds.contains(event->position()))
        click();
}

bool OstrelClickView::isActivationKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void OstrelClickView::keyPressEvent(QKeyEvent *event)
{
    if (!isActivationKey(event->key()) || !isActionable()) {
        OstrelFlippedView::keyPressEvent(event);
        return;
    }
    if (!event->isAutoRepeat()) {
        m_keyDown = true;
        showPressed(true);
    }
    event->accept();
}

void OstrelClickView::keyReleaseEvent(QKeyEvent *event)
{
    if (!isActivationKey(event->key())) {
        OstrelFlippedView::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || !m_keyDown)
        return;
    m_keyDown = false;
    showPressed(false);
    click();
}

void OstrelClickView::focusInEvent(QFocusEvent *event)
{
    // The ring is for keyboard users; focus that lands here when a window opens shows none.
    m_focusRingVisible = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    OstrelFlippedView::focusInEvent(event);
    update();
}

void OstrelClickView::focusOutEvent(QFocusEvent *event)
{
    if (m_keyDown) {
        m_keyDown = false;
        showPressed(false);
    }
    OstrelFlippedView::focusOutEvent(event);
    update();
}

void OstrelClickView::paintEvent(QPaintEvent *event)
{
    OstrelFlippedView::paintEvent(event);
    if (!hasFocus() || !m_focusRingVisible)
        return;
    // Keyboard focus ring, following the corner radius.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(OstrelTheme::brand().resolved().lighter(110), 2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = qMax<qreal>(0, qMin(cornerRadius(), qMin(r.width(), r.height()) / 2) - 1);
    p.drawRoundedRect(r, radius, radius);
}
