#pragma once

#include "platform/clock.h"

#include <QMutex>

#include <map>
#include <optional>
#include <set>

// Manual virtual time for tests: nothing runs until advance() is called, and then every
// due callback runs in order of due time (ties in the order they were scheduled).
class VirtualTime final : public Clock, public Dispatcher
{
public:
    explicit VirtualTime(QDateTime start = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));

    QDateTime now() const override;
    std::int64_t monotonicMs() const override;

    using Dispatcher::after;
    using Dispatcher::post;
    void post(QObject *context, std::function<void()> fn) override;
    TimerId after(std::int64_t delayMs, QObject *context, std::function<void()> fn) override;
    TimerId every(std::int64_t intervalMs, QObject *context, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

    // Moves time forward by ms, running everything that falls due on the way.
    void advance(std::int64_t ms);
    // Runs what is due now (posted work included), without moving time.
    void runPending() { advance(0); }
    // Sets the wall clock without running anything (e.g. to test stored dates).
    void setWallClock(const QDateTime &utc);
    std::size_t pendingCount() const;
    // Whether anything is due now (posted work included), and when the next work falls due.
    bool hasDueWork() const;
    std::optional<std::int64_t> nextDueMs() const;

private:
    struct Entry
    {
        std::int64_t due;
        TimerId id;
        std::int64_t interval; // 0 = one-shot
        QPointer<QObject> context;
        bool bound;
        std::function<void()> fn;
    };
    TimerId schedule(std::int64_t delay, std::int64_t interval, QObject *context, std::function<void()> fn);

    mutable QMutex m_mutex;
    QDateTime m_wallStart;
    std::int64_t m_now = 0;
    TimerId m_nextId = 1;
    std::map<std::pair<std::int64_t, TimerId>, Entry> m_queue;
};
