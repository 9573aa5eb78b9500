#include "platform/keychainstore.h"

#include "platform/keychain.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {
struct Write
{
    QString account;
    std::optional<QByteArray> value; // nothing: remove the item
};
} // namespace

struct KeychainStore::Private
{
    Keychain *backend = nullptr;
    int loadWaitMs = 0;

    // Everything below is guarded by mutex; `changed` wakes the worker and the waiters.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Keychain::Items items;
    QSet<QString> touchedBeforeLoad;
    std::deque<Write> queue;
    quint64 queued = 0;   // writes ever queued
    quint64 written = 0;  // writes the worker has finished
    bool loaded = false;
    mutable bool stoppedWaitingForLoad = false;
    bool stopping = false;

    struct Waiter
    {
        QPointer<QObject> context;
        std::function<void()> ready;
    };
    std::vector<Waiter> waiters;

    std::thread worker;
    // Lives on the thread that made the store: runs the waiters there, and holds the load's
    // give-up timer.
    std::unique_ptr<QObject> relay;
    QTimer *giveUp = nullptr;

    void run();
    void enqueue(const QString &account, std::optional<QByteArray> value);
    void runWaiters();
};

void KeychainStore::Private::runWaiters()
{
    std::vector<Waiter> due;
    {
        std::lock_guard lock(mutex);
        if (!loaded)
            stoppedWaitingForLoad = true; // the give-up timer ran out first
        due.swap(waiters);
    }
    if (giveUp)
        giveUp->stop();
    for (const Waiter &w : due)
        if (w.context)
            w.ready();
}

void KeychainStore::Private::run()
{
    const std::optional<Keychain::Items> stored = backend ? backend->items() : std::nullopt;
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        wake = !waiters.empty();
        if (stored) {
            for (auto it = stored->cbegin(); it != stored->cend(); ++it)
                if (!touchedBeforeLoad.contains(it.key()))
                    items.insert(it.key(), it.value());
        }
        touchedBeforeLoad.clear();
        loaded = true;
    }
    changed.notify_all();
    // The relay outlives this thread (the destructor joins it first).
    if (wake)
        QMetaObject::invokeMethod(
            relay.get(), [this] { runWaiters(); }, Qt::QueuedConnection);

    for (;;) {
        Write write;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return !queue.empty() || stopping; });
            if (queue.empty())
                return; // stopping, and every queued write is done
            write = std::move(queue.front());
            queue.pop_front();
        }
        // A refused write changes nothing here: memory keeps what the app set.
        if (backend) {
            if (write.value)
                backend->set(write.account, *write.value);
            else
                backend->remove(write.account);
        }
        {
            std::lock_guard lock(mutex);
            ++written;
        }
        changed.notify_all();
    }
}

void KeychainStore::Private::enqueue(const QString &account, std::optional<QByteArray> value)
{
    {
        std::lock_guard lock(mutex);
        if (value)
            items.insert(account, *value);
        else
            items.remove(account);
        if (!loaded)
            touchedBeforeLoad.insert(account);
        queue.push_back({account, std::move(value)});
        ++queued;
    }
    changed.notify_all();
}

KeychainStore::KeychainStore(Keychain *backend, int loadWaitMs) : d(std::make_unique<Private>())
{
    d->backend = backend;
    d->loadWaitMs = loadWaitMs;
    d->relay = std::make_unique<QObject>();
    d->worker = std::thread([p = d.get()] { p->run(); });
}

KeychainStore::~KeychainStore()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    d->worker.join();
    d->relay.reset(); // drops a call the worker posted and nobody ran
}

std::optional<QByteArray> KeychainStore::get(const QString &account) const
{
    std::unique_lock lock(d->mutex);
    if (!d->loaded && !d->stoppedWaitingForLoad) {
        // Only the first read waits; later reads take what memory holds.
        if (!d->changed.wait_for(lock, std::chrono::milliseconds(d->loadWaitMs), [this] { return d->loaded; }))
            d->stoppedWaitingForLoad = true;
    }
    const auto it = d->items.constFind(account);
    if (it == d->items.constEnd())
        return std::nullopt;
    return *it;
}

void KeychainStore::set(const QString &account, const QByteArray &value) { d->enqueue(account, value); }

void KeychainStore::remove(const QString &account) { d->enqueue(account, std::nullopt); }

bool KeychainStore::isLoaded() const
{
    std::lock_guard lock(d->mutex);
    return d->loaded;
}

bool KeychainStore::isReady() const
{
    std::lock_guard lock(d->mutex);
    return d->loaded || d->stoppedWaitingForLoad;
}

void KeychainStore::whenReady(QObject *context, std::function<void()> ready)
{
    {
        std::lock_guard lock(d->mutex);
        if (!d->loaded && !d->stoppedWaitingForLoad) {
            d->waiters.push_back({context, std::move(ready)});
            if (!d->giveUp) {
                d->giveUp = new QTimer(d->relay.get());
                d->giveUp->setSingleShot(true);
                QObject::connect(d->giveUp, &QTimer::timeout, d->relay.get(),
                                 [p = d.get()] { p->runWaiters(); });
                d->giveUp->start(d->loadWaitMs);
            }
            return;
        }
    }
    QMetaObject::invokeMethod(context, std::move(ready), Qt::QueuedConnection);
}

bool KeychainStore::waitForIdle(int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    const quint64 target = d->queued;
    const auto idle = [this, target] { return d->loaded && d->written >= target; };
    if (timeoutMs < 0) {
        d->changed.wait(lock, idle);
        return true;
    }
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}
