#pragma once

#include "theme/ostrelflippedview.h"

#include <functional>

class OstrelLabel;

// One row of the Account pane's groups: a title on the left, an optional value and accessory on
// the right, an optional hairline along the top. With onClick set, the row darkens while pressed
// and calls onClick when the press is released inside it; without, it ignores the mouse.
class OstrelAccountRow : public OstrelFlippedView
{
    Q_OBJECT
public:
    using Callback = std::function<void()>;
    static constexpr int height = 50;

    OstrelAccountRow(const QString &title, const QString &value, QWidget *accessory, const OstrelColor *color,
                     QWidget *parent = nullptr);
    // A hairline along the top, for every row of a group but the first.
    void setDivider(bool divider);

    const Callback &onClick() const { return m_onClick; }
    void setOnClick(Callback callback);

    OstrelLabel *titleLabel() const { return m_title; }
    OstrelLabel *valueLabel() const { return m_value; }
    QWidget *accessory() const { return m_accessory; }
    bool hasDivider() const { return m_divider != nullptr; }
    bool isPressed() const { return m_pressed; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setPressed(bool pressed);

    Callback m_onClick;
    OstrelLabel *m_title = nullptr;
    OstrelLabel *m_value = nullptr;
    QWidget *m_accessory = nullptr;
    OstrelFlippedView *m_divider = nullptr;
    bool m_pressed = false;
};
