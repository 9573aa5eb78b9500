#pragma once

#include "platform/clock.h"

#include <memory>

// The real clock and main queue: QDateTime, QElapsedTimer and QTimer on the main thread.
class QtClock final : public Clock
{
public:
    QtClock();
    ~QtClock() override;
    QDateTime now() const override;
    std::int64_t monotonicMs() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class QtDispatcher final : public Dispatcher
{
public:
    QtDispatcher();
    ~QtDispatcher() override;
    using Dispatcher::after;
    using Dispatcher::post;
    void post(QObject *context, std::function<void()> fn) override;
    TimerId after(std::int64_t delayMs, QObject *context, std::function<void()> fn) override;
    TimerId every(std::int64_t intervalMs, QObject *context, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;

private:
    TimerId start(std::int64_t ms, bool repeat, QObject *context, std::function<void()> fn);
    struct Private;
    std::unique_ptr<Private> d;
};
