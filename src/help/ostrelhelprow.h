#pragma once

#include "theme/ostrelflippedview.h"

#include <functional>

// A card of the Help section. A release inside the card calls onClick; a press shows nothing.
// While onClick is set the card shows the pointing hand and is a button to assistive technology.
class OstrelHelpRow : public OstrelFlippedView
{
    Q_OBJECT
public:
    explicit OstrelHelpRow(QWidget *parent = nullptr);
    using Callback = std::function<void()>;
    const Callback &onClick() const { return m_onClick; }
    void setOnClick(Callback callback);
    // What a click does (the accessibility Press action too).
    void click();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Callback m_onClick;
};
