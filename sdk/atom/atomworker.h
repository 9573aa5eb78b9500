#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QThread;

// A thread with its own event loop on which the SDK does all its work and calls its handlers,
// as a vendor SDK does on its private queue.
class AtomWorker
{
public:
    explicit AtomWorker(const QString &name);
    ~AtomWorker(); // runs what is queued, then stops and joins the thread

    QThread *thread() const;
    // An object that lives on the thread; delayed work is parented to it.
    QObject *context() const;
    bool isCurrentThread() const;
    // Runs fn on the thread, after everything posted before it.
    void post(std::function<void()> fn);
    // Runs fn on the thread and waits for it; runs it at once when called on the thread.
    void runAndWait(const std::function<void()> &fn);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
