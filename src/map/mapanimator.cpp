#include "map/mapanimator.h"

#include "map/omanimation.h"

#include <algorithm>
#include <cmath>

MapAnimator::MapAnimator(Clock *clock, Dispatcher *dispatcher, QObject *context, std::function<void()> redraw)
    : m_clock(clock), m_dispatcher(dispatcher), m_context(context), m_redraw(std::move(redraw))
{
}

MapAnimator::~MapAnimator()
{
    stopTimer();
}

double MapAnimator::now() const
{
    return m_clock->monotonicMs() / 1000.0;
}

std::shared_ptr<OMAnimation> MapAnimator::run(double duration, std::function<void(double)> step,
                                              std::function<void()> done)
{
    auto animation = std::make_shared<OMAnimation>();
    animation->start = now();
    animation->duration = duration;
    animation->step = std::move(step);
    animation->done = std::move(done);
    m_runs.append(animation);
    startTimer();
    return animation;
}

void MapAnimator::add(std::shared_ptr<OMAnimation> animation)
{
    m_runs.append(std::move(animation));
    startTimer();
}

void MapAnimator::remove(const std::shared_ptr<OMAnimation> &animation)
{
    m_runs.removeAll(animation);
}

void MapAnimator::startTimer()
{
    if (m_timer != 0 || !m_inWindow)
        return;
    m_timer = m_dispatcher->every(kFrameMs, m_context, [this] { tick(); });
}

void MapAnimator::stopTimer()
{
    if (m_timer == 0)
        return;
    m_dispatcher->cancel(m_timer);
    m_timer = 0;
}

void MapAnimator::tick()
{
    const double t = now();
    const auto snapshot = m_runs;
    for (const auto &animation : snapshot) {
        double p;
        if (animation->duration <= 0) {
            p = 1; // nothing to interpolate
        } else {
            p = (t - animation->start) / animation->duration;
        }
        if (animation->repeats)
            p -= std::trunc(p);
        else
            p = std::clamp(p, 0.0, 1.0);
        if (animation->step)
            animation->step(p);
        if (!animation->repeats && p >= 1) {
            m_runs.removeAll(animation);
            if (animation->done)
                animation->done();
        }
    }
    if (m_redraw)
        m_redraw();
    if (m_runs.isEmpty())
        stopTimer();
}

void MapAnimator::setInWindow(bool inWindow)
{
    m_inWindow = inWindow;
    if (!inWindow)
        stopTimer();
    else if (!m_runs.isEmpty())
        startTimer();
}
