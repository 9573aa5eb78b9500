#pragma once

#include <QWidget>

class Dispatcher;

// A small spinning progress indicator: twelve fading spokes, one step every 80 ms while it spins.
class OstrelSpinner : public QWidget
{
    Q_OBJECT
public:
    OstrelSpinner(Dispatcher *dispatcher, QWidget *parent = nullptr);
    ~OstrelSpinner() override;
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer != 0; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Dispatcher *m_dispatcher;
    quint64 m_timer = 0;
    int m_step = 0;
};
