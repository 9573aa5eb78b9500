#pragma once

#include "atom/atomservice.h"

#include "atom/atomengine.h"
#include "atom/packetreportpacer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace HelperProtocol {
enum class TunnelState;
}

class QLocalSocket;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

// The real engine: tunnels run by ostrel-helper, the privileged daemon, over its unix socket.
//
// A dial reports 2, asks the SDK service which servers serve the city (address, port, protocols,
// CA, and the server name for IKE), takes the first one offering the protocol the properties ask
// for (none: a dial error, never another protocol), reports that as the connection details, hands
// it and the credentials to the helper, and follows the helper's states: 3 completes the dial; a
// dial error from the helper fails it; 1 after 3 is a drop. Byte totals come from the helper as
// its tunnel counts them. The inventory comes from the same service as for SimulatedEngine.
// The engine stays connected to the helper from start() on (and reconnects a few times after
// losing it) so that it hears whether the kill switch holds traffic, tunnel or not.
// Lives on the SDK thread, like every engine.
class HelperEngine final : public AtomEngine
{
    Q_OBJECT
public:
    explicit HelperEngine(QString socketPath);
    ~HelperEngine() override;

    // Whether a helper answers on this socket now (blocks up to timeoutMs on the calling thread).
    // An answer probeInBackground got for the same socket is taken instead, once.
    static bool helperAnswers(const QString &socketPath, int timeoutMs = 500);
    // Asks the same on a thread of its own, so that the launch never waits for it: `answered`
    // runs on context's thread with the answer, unless context is gone by then. The answer is
    // kept for the next helperAnswers on that socket.
    static void probeInBackground(const QString &socketPath, QObject *context,
                                  std::function<void(bool)> answered, int timeoutMs = 500);
    // Whether such an answer is kept for this socket now (its callback may still be queued).
    static bool probeAnswered(const QString &socketPath);

    void start(AtomEngineEvents *events, const AtomConfiguration &configuration) override;
    void stop() override;
    void dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
              ErrorBlock failed) override;
    void cancel() override;
    void disconnect() override;
    void applyOnDemand(const AtomOnDemandConfiguration &configuration, std::function<void()> completion,
                       ErrorBlock failed) override;
    void fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed) override;

private:
    enum class Phase
    {
        Idle,
        Locating, // asking the service for the city's server
        Dialling, // the helper is bringing the tunnel up
        Up,
        TearingDown
    };

    QNetworkRequest serviceRequest(const QString &path) const;
    bool ensureHelper();
    void sendToHelper(const QByteArray &line);
    void readHelper();
    void handleHelperLine(const QByteArray &line);
    void handleHelperState(HelperProtocol::TunnelState state);
    void helperLost();
    void retryHelper();
    void setKillSwitch(bool active);
    void refusedNotOwner(const QString &message);
    void serversArrived(QNetworkReply *reply, std::uint64_t generation);
    void failDial(const AtomError &error);
    void emitState(int state);

    QString m_socketPath;
    AtomEngineEvents *m_events = nullptr;
    AtomService::Endpoint m_service;
    QNetworkAccessManager *m_nam = nullptr;
    QLocalSocket *m_helper = nullptr;
    QByteArray m_buffer;
    bool m_expectSnapshot = false;
    bool m_killSwitch = false; // as the helper last reported it
    QString m_ipsec;           // the helper's IPsec data path: kernel, userspace or unavailable
    // Why the helper went away when it said so first (too many clients); else it is missing.
    std::unique_ptr<AtomError> m_lostError;
    QTimer *m_retryTimer = nullptr;
    int m_retries = 0;

    Phase m_phase = Phase::Idle;
    // OpenVPN counts every second; the app hears of it when there is news.
    PacketReportPacer m_pacer{0, 0};
    QElapsedTimer m_sinceStart;
    std::uint64_t m_generation = 0;
    AtomDialRequest m_request;
    QString m_serverName;
    std::function<void(const QString &)> m_dialCompletion;
    ErrorBlock m_dialFailed;
    std::unique_ptr<AtomError> m_pendingError; // the helper's dial error, reported with its state 1
    // Commands the helper has still to answer, in the order they were sent: a kill switch change
    // (answered by ok or an error) or a disconnect (answered by states, or refused).
    struct Pending
    {
        bool disconnect = false;
        std::function<void()> completion;
        ErrorBlock failed;
    };
    std::deque<Pending> m_pending;
};
