#include "atomworker.h"

#include <QObject>
#include <QThread>

struct AtomWorker::Private
{
    QThread thread;
    QObject *context = nullptr;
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
    QMetaObject::invokeMethod(d->context, std::move(fn), Qt::QueuedConnection);
}

void AtomWorker::runAndWait(const std::function<void()> &fn)
{
    if (isCurrentThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(d->context, fn, Qt::BlockingQueuedConnection);
}
