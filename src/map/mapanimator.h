#pragma once

#include "platform/clock.h"

#include <QList>

#include <functional>
#include <memory>

struct OMAnimation;
class QObject;

// The map's frame-driven animation engine: a list of running animations stepped by a 1/60 s
// repeating timer that runs only while something is animating and the view is in a window.
// Main thread only; `redraw` is asked for after every tick.
class MapAnimator
{
public:
    MapAnimator(Clock *clock, Dispatcher *dispatcher, QObject *context, std::function<void()> redraw);
    ~MapAnimator();
    MapAnimator(const MapAnimator &) = delete;
    MapAnimator &operator=(const MapAnimator &) = delete;

    static constexpr int kFrameMs = 16;

    // Starts a non-repeating animation now on the media clock and returns it.
    std::shared_ptr<OMAnimation> run(double duration, std::function<void(double)> step,
                                     std::function<void()> done = {});
    // Adds an animation made by the caller (a repeating one) and starts the timer.
    void add(std::shared_ptr<OMAnimation> animation);
    // Drops an animation without calling its done.
    void remove(const std::shared_ptr<OMAnimation> &animation);

    void startTimer();
    void stopTimer();
    void tick();

    // The view entered (true) or left (false) a window.
    void setInWindow(bool inWindow);

    double now() const; // the media clock, seconds
    bool timerRunning() const { return m_timer != 0; }
    const QList<std::shared_ptr<OMAnimation>> &runs() const { return m_runs; }

private:
    Clock *m_clock;
    Dispatcher *m_dispatcher;
    QObject *m_context;
    std::function<void()> m_redraw;
    QList<std::shared_ptr<OMAnimation>> m_runs;
    TimerId m_timer = 0;
    bool m_inWindow = false;
};
