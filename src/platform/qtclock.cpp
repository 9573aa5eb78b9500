#include "platform/qtclock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QTimer>

struct QtClock::Private
{
    QElapsedTimer elapsed;
};

QtClock::QtClock() : d(std::make_unique<Private>()) { d->elapsed.start(); }
QtClock::~QtClock() = default;

QDateTime QtClock::now() const { return QDateTime::currentDateTimeUtc(); }
std::int64_t QtClock::monotonicMs() const { return d->elapsed.elapsed(); }

struct QtDispatcher::Private
{
    TimerId nextId = 1;
    QHash<TimerId, QTimer *> timers;
};

QtDispatcher::QtDispatcher() : d(std::make_unique<Private>()) {}

QtDispatcher::~QtDispatcher()
{
    for (QTimer *t : std::as_const(d->timers))
        delete t;
}

void QtDispatcher::post(QObject *context, std::function<void()> fn)
{
    QObject *target = context ? context : QCoreApplication::instance();
    if (!target)
        return;
    QPointer<QObject> guard(context);
    const bool bound = context != nullptr;
    QMetaObject::invokeMethod(
        target,
        [guard, bound, fn = std::move(fn)] {
            if (bound && !guard)
                return;
            fn();
        },
        Qt::QueuedConnection);
}

TimerId QtDispatcher::start(std::int64_t ms, bool repeat, QObject *context, std::function<void()> fn)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    const TimerId id = d->nextId++;
    auto *timer = new QTimer;
    timer->setSingleShot(!repeat);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(int(std::max<std::int64_t>(0, ms)));
    QPointer<QObject> guard(context);
    const bool bound = context != nullptr;
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeat, guard, bound, fn = std::move(fn)] {
        if (bound && !guard) {
            cancel(id);
            return;
        }
        if (!repeat) {
            // Forget the timer before running, so the callback may start a new one freely.
            auto fnCopy = fn;
            if (QTimer *t = d->timers.take(id))
                t->deleteLater();
            fnCopy();
            return;
        }
        fn();
    });
    d->timers.insert(id, timer);
    timer->start();
    return id;
}

TimerId QtDispatcher::after(std::int64_t delayMs, QObject *context, std::function<void()> fn)
{
    return start(delayMs, false, context, std::move(fn));
}

TimerId QtDispatcher::every(std::int64_t intervalMs, QObject *context, std::function<void()> fn)
{
    return start(intervalMs, true, context, std::move(fn));
}

void QtDispatcher::cancel(TimerId id)
{
    if (QTimer *t = d->timers.take(id)) {
        t->stop();
        t->deleteLater();
    }
}

bool QtDispatcher::isActive(TimerId id) const { return d->timers.contains(id); }
