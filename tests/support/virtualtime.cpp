#include "support/virtualtime.h"

VirtualTime::VirtualTime(QDateTime start) : m_wallStart(start) {}

QDateTime VirtualTime::now() const
{
    QMutexLocker lock(&m_mutex);
    return m_wallStart.addMSecs(m_now);
}

std::int64_t VirtualTime::monotonicMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_now;
}

void VirtualTime::setWallClock(const QDateTime &utc)
{
    QMutexLocker lock(&m_mutex);
    m_wallStart = utc.addMSecs(-m_now);
}

TimerId VirtualTime::schedule(std::int64_t delay, std::int64_t interval, QObject *context,
                              std::function<void()> fn)
{
    QMutexLocker lock(&m_mutex);
    const TimerId id = m_nextId++;
    const std::int64_t due = m_now + std::max<std::int64_t>(0, delay);
    m_queue.emplace(std::make_pair(due, id),
                    Entry{due, id, interval, QPointer<QObject>(context), context != nullptr, std::move(fn)});
    return id;
}

void VirtualTime::post(QObject *context, std::function<void()> fn) { schedule(0, 0, context, std::move(fn)); }

TimerId VirtualTime::after(std::int64_t delayMs, QObject *context, std::function<void()> fn)
{
    return schedule(delayMs, 0, context, std::move(fn));
}

TimerId VirtualTime::every(std::int64_t intervalMs, QObject *context, std::function<void()> fn)
{
    return schedule(intervalMs, std::max<std::int64_t>(1, intervalMs), context, std::move(fn));
}

void VirtualTime::cancel(TimerId id)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->second.id == id) {
            m_queue.erase(it);
            return;
        }
    }
}

bool VirtualTime::isActive(TimerId id) const
{
    QMutexLocker lock(&m_mutex);
    for (const auto &[key, e] : m_queue)
        if (e.id == id)
            return true;
    return false;
}

bool VirtualTime::hasDueWork() const
{
    QMutexLocker lock(&m_mutex);
    return !m_queue.empty() && m_queue.begin()->first.first <= m_now;
}

std::optional<std::int64_t> VirtualTime::nextDueMs() const
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.empty())
        return std::nullopt;
    return m_queue.begin()->first.first;
}

std::size_t VirtualTime::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_queue.size();
}

void VirtualTime::advance(std::int64_t ms)
{
    std::int64_t target;
    {
        QMutexLocker lock(&m_mutex);
        target = m_now + std::max<std::int64_t>(0, ms);
    }
    for (;;) {
        Entry e;
        {
            QMutexLocker lock(&m_mutex);
            auto it = m_queue.begin();
            if (it == m_queue.end() || it->first.first > target)
                break;
            e = std::move(it->second);
            m_queue.erase(it);
            m_now = std::max(m_now, e.due);
            if (e.interval > 0 && (!e.bound || e.context)) {
                // Keep the same id so cancel() from inside the callback still works.
                Entry next{e.due + e.interval, e.id, e.interval, e.context, e.bound, e.fn};
                m_queue.emplace(std::make_pair(next.due, next.id), std::move(next));
            }
        }
        if (e.bound && !e.context)
            continue;
        e.fn();
    }
    QMutexLocker lock(&m_mutex);
    m_now = target;
}
