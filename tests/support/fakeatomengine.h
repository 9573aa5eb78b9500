#pragma once

#include "atom/atomengine.h"
#include "atom/atominventory.h"

#include <QList>
#include <QStringList>

#include <mutex>
#include <optional>

// The tunnel engine every VPN, connect and locations test drives. Every call the SDK makes is
// logged ("dial DE", "cancel", "disconnect", "onDemand alwaysOn=1", "inventory").
//
// Scripted (the VPN manager's tests): the engine reports nothing by itself; emitState and the
// other scripting calls are queued to the SDK thread and have arrived after
// AtomManager::waitUntilIdle(). Tunnel (the screens' tests): it behaves like a tunnel: a dial
// reports connecting, completeDial connected, failDial the error and then disconnected, cancel and
// disconnect bring it down (disconnecting first when something ran); the scripting calls run on the
// SDK thread before they return.
class FakeAtomEngine final : public AtomEngine
{
    Q_OBJECT
public:
    enum class Mode
    {
        Scripted,
        Tunnel
    };
    explicit FakeAtomEngine(Mode mode = Mode::Scripted) : m_mode(mode) {}

    void start(AtomEngineEvents *events, const AtomConfiguration &) override { m_events = events; }
    void dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
              ErrorBlock failed) override;
    void cancel() override;
    void disconnect() override;
    void applyOnDemand(const AtomOnDemandConfiguration &configuration, std::function<void()> completion,
                       ErrorBlock failed) override;
    void fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed) override;

    // Scripting
    void emitState(int state);
    void emitPackets(qint64 received, qint64 sent);
    // The system's kill switch came or went.
    void emitKillSwitch(bool active);
    // What the dial really uses, as an engine reports it before its connected state.
    void emitConnectionDetails(const AtomConnectionDetails &details);
    void completeDial();
    void failDial(const AtomError &error = AtomError(QString::fromLatin1(AtomErrorDomain),
                                                     AtomError::ConnectionRefused,
                                                     QStringLiteral("The server refused the tunnel.")));
    // Answers for inventory requests in turn, the last one repeating; nothing = the request fails.
    void setInventoryAnswers(const QList<std::optional<AtomInventory>> &answers);
    void setInventory(const std::optional<AtomInventory> &inventory) { setInventoryAnswers({inventory}); }
    // Tunnel: a teardown reports disconnecting and then waits for finishTeardown().
    void setHoldTeardown(bool hold);
    void finishTeardown();

    // Records
    QStringList log() const;
    int count(const QString &entry) const;
    QList<AtomDialRequest> dials() const;
    // "DE" or "DE/Berlin" for each dial.
    QStringList dialledLocations() const;
    int cancels() const { return count(QStringLiteral("cancel")); }
    int disconnects() const { return count(QStringLiteral("disconnect")); }
    int inventoryRequests() const { return count(QStringLiteral("inventory")); }

private:
    void tearDown(const QString &entry);
    void append(const QString &entry);
    // Runs on the SDK thread: queued when scripted, waited for in tunnel mode. The functor goes to
    // Qt as it is, so that its hand-over stays inside invokeMethod (see tests/support/tsan.supp).
    template <typename Fn>
    void onSdkThread(Fn fn)
    {
        QMetaObject::invokeMethod(this, std::move(fn),
                                  m_mode == Mode::Tunnel ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
    }

    const Mode m_mode;
    mutable std::mutex m_mutex;
    QStringList m_log;
    QList<AtomDialRequest> m_dials;
    QList<std::optional<AtomInventory>> m_inventoryAnswers;
    bool m_holdTeardown = false;

    // SDK thread only
    AtomEngineEvents *m_events = nullptr;
    std::function<void(const QString &)> m_completion;
    ErrorBlock m_failed;
    bool m_up = false;
    bool m_tearingDown = false;
};
