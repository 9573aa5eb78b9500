#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Keychain;
class QObject;

// The app's keychain items held in memory in front of a Keychain (the Secret Service).
//
// Making the store starts one read of every item on the store's own worker thread. Reads are
// answered from memory; only the first read waits for that load, and at most loadWaitMs, so a
// keyring that sits on an unlock prompt delays start-up by a bounded time and never freezes
// the window. An item that arrives after the wait gave up still fills memory, unless it was set
// or removed here meanwhile. set() and remove() change memory at once and reach the keychain
// later, on the same worker, in the order they were made; a write the keychain refuses leaves
// memory as set. The app's quit path gives queued writes a bounded time (waitForIdle) once the
// tunnel has been told to go down; the store itself never holds up the quit.
//
// Thread-safe. Destroying the store waits for every queued write.
class KeychainStore
{
public:
    static constexpr int kDefaultLoadWaitMs = 5000;

    // backend may be null: the items then live in memory only.
    explicit KeychainStore(Keychain *backend, int loadWaitMs = kDefaultLoadWaitMs);
    ~KeychainStore();
    KeychainStore(const KeychainStore &) = delete;
    KeychainStore &operator=(const KeychainStore &) = delete;

    std::optional<QByteArray> get(const QString &account) const;
    void set(const QString &account, const QByteArray &value);
    void remove(const QString &account);

    // True once the start-up read has finished (also when it failed).
    bool isLoaded() const;
    // True once reads no longer wait: the start-up read finished, or a read gave up waiting.
    bool isReady() const;
    // Runs `ready` once the store is ready, on the thread that made the store (it needs an event
    // loop), never during the call, and not at all once `context` is gone. A load still running
    // loadWaitMs after the first such call is given up, as the first read would.
    void whenReady(QObject *context, std::function<void()> ready);
    // Blocks until the start-up read and every write queued before the call are done; false when
    // timeoutMs (-1: no limit) ran out first. For tests and for quitting, never for the UI.
    bool waitForIdle(int timeoutMs = -1) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
