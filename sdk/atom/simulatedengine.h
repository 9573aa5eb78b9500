#pragma once

#include "atom/atomservice.h"

#include "atom/atomengine.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

// The default engine: a tunnel simulated against the SDK service of the local sandbox.
//
// A dial reports 2, waits the dial time, then asks the service for a session with the VPN
// credentials (a wrong pair or an unknown country fails the dial); a session is a running tunnel
// (3) whose packet totals grow at the packet rate and are reported after the first packet interval,
// then every packet interval, or less often when they grow by less than the report step in that
// time.
// Teardown reports 5, closes the session and reports 1 after the teardown time.
// The kill switch is modelled as the helper keeps it: a dial with it on puts it in place; it stays
// through drops and failed dials until a disconnect or an update that turns it off.
//
// The controls below may be called from any thread; they let tests and demos cause the failures a
// real tunnel has.
class SimulatedEngine final : public AtomEngine
{
    Q_OBJECT
public:
    SimulatedEngine();
    ~SimulatedEngine() override;

    void start(AtomEngineEvents *events, const AtomConfiguration &configuration) override;
    void stop() override;
    void dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
              ErrorBlock failed) override;
    void cancel() override;
    void disconnect() override;
    void applyOnDemand(const AtomOnDemandConfiguration &configuration, std::function<void()> completion,
                       ErrorBlock failed) override;
    void fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed) override;

    // The tunnel goes down without being asked: a running or dialling tunnel reports 1 (a dial in
    // progress also fails with ConnectionInterrupted). Nothing happens when no tunnel runs.
    void dropTunnel();
    // The next dial reports 2, waits the dial time and fails with ConnectionRefused, then reports 1.
    void refuseNextDial();
    // From the next teardown on, "disconnecting" lasts this long.
    void setTeardownTimeMs(int ms);
    void setDialTimeMs(int ms);
    void setPacketRate(qint64 bytesPerSecond);
    void setPacketIntervalMs(int ms);

    // What the last dial or on-demand update applied.
    bool alwaysOnActive() const { return m_alwaysOn.load(); }

private:
    enum class Phase
    {
        Idle,
        Dialling,
        Up,
        TearingDown
    };

    QNetworkRequest request(const QString &path) const;
    void emitState(int state);
    void holdKillSwitch(bool held);
    void sendSessionRequest(std::uint64_t generation);
    void handleSessionReply(QNetworkReply *reply, std::uint64_t generation);
    void failDial(const AtomError &error);
    void abandonDial();
    void beginTeardown();
    void finishTeardownIfDone();
    void deleteSession(const QString &sessionId, std::function<void()> done);
    void packetTick();
    qint64 reportIntervalMs() const;
    void noteTransportFailure(QNetworkReply *reply);

    AtomEngineEvents *m_events = nullptr;
    AtomService::Endpoint m_service;
    QNetworkAccessManager *m_nam = nullptr;
    QTimer *m_dialTimer = nullptr;
    QTimer *m_packetTimer = nullptr;
    QTimer *m_teardownTimer = nullptr;

    std::atomic<int> m_dialTimeMs{1500};
    std::atomic<int> m_teardownTimeMs{300};
    std::atomic<int> m_packetIntervalMs{1000};
    std::atomic<qint64> m_packetRate{200000};
    qint64 m_reportStepBytes = 0;
    qint64 m_quietIntervalMs = 0;
    std::atomic<bool> m_refuseNextDial{false};
    std::atomic<bool> m_alwaysOn{false};
    bool m_onDemandRules = false;
    bool m_killSwitchHeld = false; // SDK thread

    Phase m_phase = Phase::Idle;
    std::uint64_t m_generation = 0; // one per dial; replies of an abandoned dial are told apart by it
    AtomDialRequest m_request;
    std::function<void(const QString &)> m_dialCompletion;
    ErrorBlock m_dialFailed;
    QString m_sessionId;
    bool m_teardownTimerDone = false;
    int m_pendingDeletes = 0;
    qint64 m_received = 0;
    qint64 m_sent = 0;
    double m_carry = 0; // fractional bytes between ticks
};
