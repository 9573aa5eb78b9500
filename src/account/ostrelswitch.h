#pragma once

#include <QAbstractButton>

// A small on/off switch: a rounded track (brand when on) with a round knob. A checkable button,
// so keyboard and screen readers treat it as one; `toggled` reports a change.
class OstrelSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit OstrelSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};
