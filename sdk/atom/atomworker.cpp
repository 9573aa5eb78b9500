#include "atom/atomworker.h"

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

// Work travels through a queue of our own under a standard mutex; Qt's event queue only wakes the
// thread, once per item, so work keeps its place among other events posted to the thread. That
// keeps the hand-off visible to race checkers, which cannot see inside Qt.
struct AtomWorker::Private
{
    QThread thread;
    QObject *context = nullptr;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool stopped = false;

    void runNext()
    {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex);
            if (queue.empty())
                return;
            fn = std::move(queue.front());
            queue.pop_front();
        }
        fn();
    }
};

AtomWorker::AtomWorker(const QString &name) : d(std::make_unique<Private>())
{
    d->thread.setObjectName(name);
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();
}

AtomWorker::~AtomWorker()
{
    runAndWait([this] {
        {
            std::lock_guard lock(d->mutex);
            d->stopped = true;
            d->queue.clear();
        }
        delete d->context;
        d->context = nullptr;
    });
    d->thread.quit();
    d->thread.wait();
}

QThread *AtomWorker::thread() const
{
    return &d->thread;
}

QObject *AtomWorker::context() const
{
    return d->context;
}

bool AtomWorker::isCurrentThread() const
{
    return QThread::currentThread() == &d->thread;
}

void AtomWorker::post(std::function<void()> fn)
{
    std::lock_guard lock(d->mutex);
    if (d->stopped)
        return;
    d->queue.push_back(std::move(fn));
    Private *p = d.get();
    QMetaObject::invokeMethod(
        d->context, [p] { p->runNext(); }, Qt::QueuedConnection);
}

void AtomWorker::runAndWait(const std::function<void()> &fn)
{
    if (isCurrentThread()) {
        fn();
        return;
    }
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    post([&] {
        fn();
        std::lock_guard lock(mutex);
        done = true;
        ran.notify_one();
    });
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
}
