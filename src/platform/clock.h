#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

// Wall-clock and monotonic time. System code asks this, never QDateTime directly,
// so tests can run in virtual time.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;          // UTC wall clock
    virtual std::int64_t monotonicMs() const = 0; // never goes back
};

using TimerId = std::uint64_t;

// The main queue. Every callback runs on the main thread, on a later turn of the event loop.
// A callback bound to a context object is dropped when the context is destroyed first
// (the weak-reference rule for callbacks that outlive a screen).
// post() may be called from any thread; the timer calls only from the main thread.
class Dispatcher
{
public:
    virtual ~Dispatcher() = default;

    // Runs fn on the main queue on a later turn.
    virtual void post(QObject *context, std::function<void()> fn) = 0;
    // Runs fn once after delayMs. Returns an id for cancel().
    virtual TimerId after(std::int64_t delayMs, QObject *context, std::function<void()> fn) = 0;
    // Runs fn every intervalMs until cancelled or the context dies.
    virtual TimerId every(std::int64_t intervalMs, QObject *context, std::function<void()> fn) = 0;
    // Stops a pending or repeating timer; unknown or finished ids are ignored.
    virtual void cancel(TimerId id) = 0;
    virtual bool isActive(TimerId id) const = 0;

    void post(std::function<void()> fn) { post(nullptr, std::move(fn)); }
    TimerId after(std::int64_t delayMs, std::function<void()> fn) { return after(delayMs, nullptr, std::move(fn)); }
};
