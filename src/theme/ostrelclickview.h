#pragma once

#include "theme/ostrelflippedview.h"

#include <QPointer>

#include <functional>

class QGraphicsOpacityEffect;

// A container that acts as a button: it dims to 0.85 opacity while pressed and calls onClick when
// the primary button is released inside it (the callback in place at that moment). The pointer
// shows a pointing hand over it. Keyboard users reach it with Tab and press it with Space or
// Return; screen readers see a button with a Press action. No callback means a click does
// nothing, which is how a caller disables it; a view set inert without an action goes further.
class OstrelClickView : public OstrelFlippedView
{
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    explicit OstrelClickView(QWidget *parent = nullptr);

    const Callback &onClick() const { return m_onClick; }
    void setOnClick(Callback callback);

    // Calls onClick as a click does (also the accessible Press action).
    void click();

    // 1.0, or 0.85 while pressed.
    qreal opacity() const { return m_opacity; }

    // False makes it inert: it ignores the mouse and the activation keys, and a screen reader
    // sees a plain group rather than a button.
    virtual bool isActionable() const { return !m_inertWithoutAction || bool(m_onClick); }
    // True makes a screen reader see a heading (an inert title over a group of entries).
    virtual bool isHeading() const { return false; }

protected:
    // For rows that are a button only while they have an action: without one the view is no Tab
    // stop, shows no pointing hand, ignores the mouse and reads as a plain group.
    void setInertWithoutAction();

    // The pressed look; by default the view dims.
    virtual void showPressed(bool pressed);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    static bool isActivationKey(int key);
    void updateAffordance();

    Callback m_onClick;
    qreal m_opacity = 1.0;
    bool m_inertWithoutAction = false;
    bool m_keyDown = false;
    bool m_focusRingVisible = false;
    QPointer<QGraphicsOpacityEffect> m_dim;
};
