#include "support/fakekeychain.h"

#include <chrono>

namespace {
// Far longer than any test needs; only a caller that waits on its own thread ever reaches it.
constexpr auto kGateBound = std::chrono::seconds(10);
} // namespace

FakeKeychain::FakeKeychain() : m_mainThread(std::this_thread::get_id()) {}

void FakeKeychain::count(std::atomic<int> &counter) const
{
    ++counter;
    if (std::this_thread::get_id() == m_mainThread)
        ++m_mainThreadCalls;
}

void FakeKeychain::pass(const bool &held) const
{
    std::unique_lock lock(m_mutex);
    if (!held)
        return;
    ++m_waiting;
    m_gateChanged.notify_all();
    if (!m_gateChanged.wait_for(lock, kGateBound, [&held] { return !held; }))
        m_gaveUp = true;
    --m_waiting;
}

void FakeKeychain::setGate(bool &held, bool hold)
{
    {
        std::lock_guard lock(m_mutex);
        held = hold;
    }
    m_gateChanged.notify_all();
}

int FakeKeychain::waitingAtGate() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void FakeKeychain::resetCounts()
{
    m_reads = 0;
    m_writes = 0;
    m_mainThreadCalls = 0;
}

QStringList FakeKeychain::writeLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::optional<QByteArray> FakeKeychain::get(const QString &account) const
{
    count(m_reads);
    return m_items.get(account);
}

std::optional<Keychain::Items> FakeKeychain::items() const
{
    count(m_reads);
    pass(m_loadHeld);
    if (failLoad)
        return std::nullopt;
    return m_items.items();
}

bool FakeKeychain::set(const QString &account, const QByteArray &value)
{
    count(m_writes);
    pass(m_writesHeld);
    {
        std::lock_guard lock(m_mutex);
        m_log << QStringLiteral("set %1=%2").arg(account, QString::fromUtf8(value));
    }
    return !failWrites && m_items.set(account, value);
}

bool FakeKeychain::remove(const QString &account)
{
    count(m_writes);
    pass(m_writesHeld);
    {
        std::lock_guard lock(m_mutex);
        m_log << QStringLiteral("remove %1").arg(account);
    }
    return !failWrites && m_items.remove(account);
}
