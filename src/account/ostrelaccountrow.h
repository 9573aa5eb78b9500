#pragma once

#include "theme/ostrelclickview.h"

class OstrelLabel;

// One row of the Account pane's groups: a title on the left, an optional value and accessory on
// the right, an optional hairline along the top. With onClick set, the row is a button named by
// its title: it darkens while pressed and acts on a release inside it, Return or Space; without,
// it is no Tab stop and ignores the mouse. An accessory control is named by the title.
class OstrelAccountRow : public OstrelClickView
{
    Q_OBJECT
public:
    static constexpr int height = 50;

    OstrelAccountRow(const QString &title, const QString &value, QWidget *accessory, const OstrelColor *color,
                     QWidget *parent = nullptr);
    // A hairline along the top, for every row of a group but the first.
    void setDivider(bool divider);

    OstrelLabel *titleLabel() const { return m_title; }
    OstrelLabel *valueLabel() const { return m_value; }
    QWidget *accessory() const { return m_accessory; }
    bool hasDivider() const { return m_divider != nullptr; }
    bool isPressed() const { return m_pressed; }

protected:
    void showPressed(bool pressed) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    OstrelLabel *m_title = nullptr;
    OstrelLabel *m_value = nullptr;
    QWidget *m_accessory = nullptr;
    OstrelFlippedView *m_divider = nullptr;
    bool m_pressed = false;
};
