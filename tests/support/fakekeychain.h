#pragma once

#include "platform/keychain.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// An in-memory keychain that counts the calls made on it, notes the writes in order, can fail
// writes, and can hold the load or the writes at a gate until the test opens it, as a keyring
// waiting for its unlock prompt does. A held call gives up after a long bound so that a faulty
// caller fails its test instead of hanging it. Safe from any thread.
class FakeKeychain final : public Keychain
{
public:
    FakeKeychain();

    std::optional<QByteArray> get(const QString &account) const override;
    bool set(const QString &account, const QByteArray &value) override;
    bool remove(const QString &account) override;
    std::optional<Items> items() const override;

    // Puts an item in place without counting it (what an earlier launch left).
    void seed(const QString &account, const QByteArray &value) { m_items.set(account, value); }

    int reads() const { return m_reads; }   // get and items
    int writes() const { return m_writes; } // set and remove
    int callsOnMainThread() const { return m_mainThreadCalls; }
    void resetCounts();
    QStringList writeLog() const; // "set account=value", "remove account", in the order made

    std::atomic<bool> failWrites{false};
    // Missing items: items() answers nothing, as a keyring that cannot be read does.
    std::atomic<bool> failLoad{false};

    void holdLoad(bool hold) { setGate(m_loadHeld, hold); }
    void holdWrites(bool hold) { setGate(m_writesHeld, hold); }
    int waitingAtGate() const; // calls held right now
    bool gaveUpWaiting() const { return m_gaveUp; }

private:
    void count(std::atomic<int> &counter) const;
    void pass(const bool &held) const;
    void setGate(bool &held, bool hold);

    MemoryKeychain m_items;
    std::thread::id m_mainThread;
    mutable std::atomic<int> m_reads{0};
    std::atomic<int> m_writes{0};
    mutable std::atomic<int> m_mainThreadCalls{0};
    mutable std::atomic<bool> m_gaveUp{false};

    mutable std::mutex m_mutex; // guards the gates, the waiting count and the log
    mutable std::condition_variable m_gateChanged;
    bool m_loadHeld = false;
    bool m_writesHeld = false;
    mutable int m_waiting = 0;
    QStringList m_log;
};
