#include "connect/connectanimations.h"

#include "platform/clock.h"

#include <QEvent>
#include <QWidget>

#include <cmath>

namespace {
constexpr std::int64_t kFrameMs = 16;
}

ConnectAnimations::ConnectAnimations(Clock *clock, Dispatcher *dispatcher, QWidget *view)
    : QObject(view), m_clock(clock), m_dispatcher(dispatcher), m_view(view), m_seen(view->isVisible())
{
    view->installEventFilter(this);
}

ConnectAnimations::~ConnectAnimations()
{
    if (m_timer)
        m_dispatcher->cancel(m_timer);
}

void ConnectAnimations::add(const QString &key, std::int64_t durationMs, bool autoreverses)
{
    if (m_runs.contains(key))
        return;
    m_runs.insert(key, Run{m_clock->monotonicMs(), std::max<std::int64_t>(1, durationMs), autoreverses});
    updateTimer();
    if (m_view)
        m_view->update();
}

void ConnectAnimations::remove(const QString &key)
{
    if (!m_runs.remove(key))
        return;
    updateTimer();
    if (m_view)
        m_view->update();
}

std::optional<double> ConnectAnimations::progress(const QString &key) const
{
    const auto it = m_runs.constFind(key);
    if (it == m_runs.constEnd())
        return std::nullopt;
    const double elapsed = double(m_clock->monotonicMs() - it->start) / double(it->duration);
    if (!it->autoreverses)
        return elapsed - std::floor(elapsed);
    // Forward over one period, back over the next.
    const double cycle = std::fmod(elapsed, 2.0);
    return cycle <= 1.0 ? cycle : 2.0 - cycle;
}

std::optional<std::int64_t> ConnectAnimations::startedAt(const QString &key) const
{
    const auto it = m_runs.constFind(key);
    if (it == m_runs.constEnd())
        return std::nullopt;
    return it->start;
}

bool ConnectAnimations::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        // A minimised window's widgets get a spontaneous hide but stay "visible".
        m_seen = event->type() == QEvent::Show;
        updateTimer();
    }
    return false;
}

void ConnectAnimations::updateTimer()
{
    const bool wanted = !m_runs.isEmpty() && m_view && m_view->isVisible() && m_seen;
    if (wanted && !m_timer) {
        m_timer = m_dispatcher->every(kFrameMs, this, [this] {
            if (m_view)
                m_view->update();
        });
    } else if (!wanted && m_timer) {
        m_dispatcher->cancel(m_timer);
        m_timer = 0;
    }
}
