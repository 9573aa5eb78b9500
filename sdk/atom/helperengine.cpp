#include "atom/helperengine.h"

#include "atom/atomservice.h"

#include "atom/atomconfiguration.h"
#include "atom/atominventory.h"
#include "ostrel-helper/helperprotocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace HP = HelperProtocol;

namespace {

constexpr int kRequestTimeoutMs = 15000;
constexpr int kHelperConnectMs = 2000;
constexpr int kMaxHelperLine = 64 * 1024;
// A helper restarted by its service is back within seconds; past that, the next command tries.
constexpr int kRetryIntervalMs = 2000;
constexpr int kMaxRetries = 10;

AtomError sdkError(AtomError::Code code, const QString &description)
{
    return AtomError(QString::fromLatin1(AtomErrorDomain), int(code), description);
}

AtomError helperMissing()
{
    return sdkError(
        AtomError::ExtensionFailed,
        QStringLiteral("The Ostrel VPN helper is not running. Start the ostrel-helper service and "
                       "try again."));
}

AtomError helperBusy()
{
    return sdkError(AtomError::ExtensionFailed,
                    QStringLiteral("The Ostrel VPN helper is serving too many connections. Close other "
                                   "Ostrel VPN windows and try again."));
}

AtomError notOwner()
{
    return sdkError(AtomError::ExtensionFailed,
                    QStringLiteral("Another user's VPN connection controls the kill switch on this "
                                   "computer. Only that user can change it."));
}

// A protocol as the server list names it and as the helper's connect carries it.
struct DialProtocol
{
    QString listCode;
    HP::Protocol helper = HP::Protocol::Udp;
    bool ike() const { return HP::isIke(helper); }
};

// The inventory says "IKEV" where the server list says "IKEV2".
std::optional<DialProtocol> dialProtocol(const QString &code)
{
    const QString c = code.toUpper();
    if (c.startsWith(QLatin1String("IKEV")))
        return DialProtocol{QStringLiteral("IKEV2"), HP::Protocol::Ikev2};
    if (c == QLatin1String("IPSEC"))
        return DialProtocol{c, HP::Protocol::Ipsec};
    if (c == QLatin1String("UDP"))
        return DialProtocol{c, HP::Protocol::Udp};
    if (c == QLatin1String("TCP"))
        return DialProtocol{c, HP::Protocol::Tcp};
    return std::nullopt;
}

// What the properties ask for: their protocol, else the city's or the country's recommendation.
std::optional<AtomProtocol> requestedProtocol(const AtomProperties &p)
{
    if (const auto proto = p.protocol(); proto && !proto->protocol().isEmpty())
        return proto;
    if (const auto city = p.city(); city && city->recommendedProtocol())
        return city->recommendedProtocol();
    if (const auto country = p.country(); country && country->recommendedProtocol())
        return country->recommendedProtocol();
    return std::nullopt;
}

bool offers(const QJsonObject &entry, const DialProtocol &protocol)
{
    // The helper cannot check an IKE server without its name.
    if (protocol.ike() && entry.value(QLatin1String("serverName")).toString().isEmpty())
        return false;
    const QString &listCode = protocol.listCode;
    for (const QJsonValue &v : entry.value(QLatin1String("protocols")).toArray())
        if (v.toString().compare(listCode, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

HelperEngine::HelperEngine(QString socketPath) : m_socketPath(std::move(socketPath)) {}
HelperEngine::~HelperEngine() = default;

namespace {
std::mutex s_probedMutex;
std::map<QString, bool> s_probed; // answers from probeInBackground not taken yet
} // namespace

bool HelperEngine::helperAnswers(const QString &socketPath, int timeoutMs)
{
    if (socketPath.isEmpty())
        return false;
    {
        std::lock_guard lock(s_probedMutex);
        const auto it = s_probed.find(socketPath);
        if (it != s_probed.end()) {
            const bool answer = it->second;
            s_probed.erase(it);
            return answer;
        }
    }
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (!probe.waitForConnected(timeoutMs))
        return false;
    probe.write("{\"v\":1,\"type\":\"hello\"}\n");
    // A helper that refuses us (wrong group) answers with an error, not with hello.
    while (probe.waitForReadyRead(timeoutMs)) {
        if (probe.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(probe.readLine()).object();
            return o.value(QLatin1String("type")).toString() == QLatin1String("hello");
        }
    }
    return false;
}

bool HelperEngine::probeAnswered(const QString &socketPath)
{
    std::lock_guard lock(s_probedMutex);
    return s_probed.count(socketPath) > 0;
}

void HelperEngine::probeInBackground(const QString &socketPath, QObject *context,
                                     std::function<void(bool)> answered, int timeoutMs)
{
    auto answer = std::make_shared<bool>(false);
    QThread *probe = QThread::create([socketPath, timeoutMs, answer] {
        *answer = helperAnswers(socketPath, timeoutMs);
        std::lock_guard lock(s_probedMutex);
        s_probed[socketPath] = *answer;
    });
    // Both run on context's thread once the probe's thread has ended; none once context is gone.
    QObject::connect(probe, &QThread::finished, context,
                     [answer, answered = std::move(answered)] { answered(*answer); });
    QObject::connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
}

void HelperEngine::start(AtomEngineEvents *events, const AtomConfiguration &configuration)
{
    m_events = events;
    m_service = AtomService::endpointFrom(configuration);
    m_nam = new QNetworkAccessManager(this);
    m_pacer = PacketReportPacer(configuration.packetReportStepBytes(), configuration.packetQuietIntervalMs());
    m_sinceStart.start();
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(kRetryIntervalMs);
    connect(m_retryTimer, &QTimer::timeout, this, &HelperEngine::retryHelper);
    // The kill switch may hold traffic from an earlier run: the helper says so after hello.
    ensureHelper();
}

void HelperEngine::stop()
{
    m_events = nullptr;
    if (m_retryTimer)
        m_retryTimer->stop();
    if (m_helper) {
        // Leaving without a disconnect: the helper keeps the tunnel only while the kill switch is on.
        m_helper->disconnect(this);
        m_helper->flush();
        m_helper->abort();
    }
}

QNetworkRequest HelperEngine::serviceRequest(const QString &path) const
{
    return AtomService::request(m_service, path);
}

void HelperEngine::emitState(int state)
{
    if (m_events)
        m_events->engineStateChanged(state);
}

bool HelperEngine::ensureHelper()
{
    if (m_helper && m_helper->state() == QLocalSocket::ConnectedState)
        return true;
    if (m_helper) {
        m_helper->disconnect(this);
        m_helper->deleteLater();
        m_helper = nullptr;
    }
    m_buffer.clear();
    auto *socket = new QLocalSocket(this);
    socket->connectToServer(m_socketPath);
    if (m_socketPath.isEmpty() || !socket->waitForConnected(kHelperConnectMs)) {
        delete socket;
        return false;
    }
    if (m_retryTimer)
        m_retryTimer->stop();
    m_lostError.reset();
    m_helper = socket;
    connect(m_helper, &QLocalSocket::readyRead, this, &HelperEngine::readHelper);
    connect(m_helper, &QLocalSocket::disconnected, this, &HelperEngine::helperLost);
    sendToHelper(HP::encodeRequest(HP::Hello{}));
    m_expectSnapshot = true;
    return true;
}

void HelperEngine::sendToHelper(const QByteArray &line)
{
    m_helper->write(line);
}

void HelperEngine::readHelper()
{
    m_buffer += m_helper->readAll();
    for (;;) {
        const qsizetype nl = m_buffer.indexOf('\n');
        if (nl < 0) {
            if (m_buffer.size() > kMaxHelperLine)
                m_buffer.clear();
            return;
        }
        const QByteArray line = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        handleHelperLine(line);
        if (!m_helper)
            return;
    }
}

void HelperEngine::handleHelperLine(const QByteArray &line)
{
    const auto parsed = HP::parseHelperMessage(line);
    // A line this engine cannot read changes nothing.
    const auto *message = std::get_if<HP::HelperMessage>(&parsed);
    if (!message)
        return;
    if (const auto *s = std::get_if<HP::StateReport>(message)) {
        // The first state after hello is a snapshot, not a change.
        if (std::exchange(m_expectSnapshot, false))
            return;
        // A disconnect is answered by the states it causes.
        if ((s->state == HP::TunnelState::Disconnected || s->state == HP::TunnelState::Disconnecting) &&
            !m_pending.empty() && m_pending.front().disconnect)
            m_pending.pop_front();
        handleHelperState(s->state);
    } else if (const auto *b = std::get_if<HP::ByteCount>(message)) {
        if (m_phase == Phase::Up && m_events &&
            m_pacer.shouldReport(b->received + b->sent, m_sinceStart.elapsed()))
            m_events->enginePacketsTransmitted(b->received, b->sent);
    } else if (const auto *d = std::get_if<HP::DialError>(message)) {
        m_pendingError = std::make_unique<AtomError>(
            sdkError(d->code ? AtomError::Code(d->code) : AtomError::ConnectionRefused, d->message));
    } else if (const auto *k = std::get_if<HP::KillSwitchReport>(message)) {
        setKillSwitch(k->active);
    } else if (const auto *g = std::get_if<HP::Greeting>(message)) {
        m_retries = 0;
        // Which IPsec data path the helper found at its start; older helpers do not say.
        if (g->ipsecPath != m_ipsec && !g->ipsecPath.isEmpty())
            qInfo("ostrel-helper: IPsec %s", qPrintable(g->ipsecPath));
        m_ipsec = g->ipsecPath;
    } else if (std::holds_alternative<HP::Ok>(*message)) {
        // Only kill switch changes are answered with ok.
        const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                     [](const Pending &p) { return !p.disconnect; });
        if (it != m_pending.end()) {
            auto done = std::move(*it);
            m_pending.erase(it);
            done.completion();
        }
    } else if (const auto *e = std::get_if<HP::Error>(message)) {
        const HP::ErrorCode code = HP::errorCode(*e);
        if (code == HP::ErrorCode::TooManyClients) {
            // The helper closes the connection next; what is pending fails with this reason.
            m_lostError = std::make_unique<AtomError>(helperBusy());
        } else if (code == HP::ErrorCode::NotOwner) {
            refusedNotOwner(e->message);
        } else if (code == HP::ErrorCode::Failed && !m_pending.empty() && !m_pending.front().disconnect) {
            auto done = std::move(m_pending.front());
            m_pending.pop_front();
            done.failed(sdkError(AtomError::ExtensionFailed, e->message));
        } else if (m_phase == Phase::Dialling) {
            failDial(sdkError(AtomError::ConnectionRefused, e->message));
        }
    }
}

void HelperEngine::refusedNotOwner(const QString &message)
{
    if (!m_pending.empty() && !m_pending.front().disconnect) {
        auto done = std::move(m_pending.front());
        m_pending.pop_front();
        done.failed(notOwner());
        return;
    }
    if (!m_pending.empty())
        m_pending.pop_front();
    // A disconnect of someone else's tunnel: nothing of ours runs, so ours is down.
    qWarning("ostrel-helper refused the disconnect: %s", qPrintable(message));
    if (m_phase == Phase::Idle || m_phase == Phase::TearingDown) {
        m_phase = Phase::Idle;
        m_pendingError.reset();
        emitState(1);
    }
}

void HelperEngine::setKillSwitch(bool active)
{
    if (std::exchange(m_killSwitch, active) == active)
        return;
    if (m_events)
        m_events->engineKillSwitchChanged(active);
}

void HelperEngine::handleHelperState(HP::TunnelState state)
{
    using enum HP::TunnelState;
    switch (m_phase) {
    case Phase::Idle:
    case Phase::Locating:
        // Answers to a disconnect sent while nothing of ours ran (a leftover tunnel at launch).
        if (state == Disconnected && m_phase == Phase::Idle)
            emitState(1);
        break;
    case Phase::Dialling:
        if (state == Connected) {
            m_phase = Phase::Up;
            m_pacer.reset();
            auto completion = std::exchange(m_dialCompletion, {});
            m_dialFailed = {};
            emitState(3);
            if (completion)
                completion(m_serverName);
        } else if (state == Disconnected) {
            std::unique_ptr<AtomError> error = std::move(m_pendingError);
            failDial(error ? *error
                           : sdkError(AtomError::ConnectionInterrupted,
                                      QStringLiteral("The connection was interrupted.")));
        }
        break;
    case Phase::Up:
        if (state == Disconnecting) {
            m_phase = Phase::TearingDown;
            emitState(5);
        } else if (state == Disconnected) {
            // The tunnel dropped on its own; the app decides whether to redial.
            m_phase = Phase::Idle;
            emitState(1);
        }
        break;
    case Phase::TearingDown:
        if (state == Disconnecting)
            emitState(5);
        if (state == Disconnected) {
            m_phase = Phase::Idle;
            m_pendingError.reset();
            emitState(1);
        }
        break;
    }
}

void HelperEngine::helperLost()
{
    // Its last words (too many clients) may still be unread.
    if (m_helper->bytesAvailable() > 0)
        readHelper();
    if (!m_helper)
        return;
    m_helper->disconnect(this);
    m_helper->deleteLater();
    m_helper = nullptr;
    const std::unique_ptr<AtomError> lost = std::move(m_lostError);
    const AtomError error = lost ? *lost : helperMissing();
    for (auto &pending : std::exchange(m_pending, {}))
        if (pending.failed)
            pending.failed(error);
    // Without the helper nobody can tell; the next helper says again.
    setKillSwitch(false);
    if (m_phase == Phase::Dialling) {
        failDial(error);
    } else if (m_phase == Phase::Up || m_phase == Phase::TearingDown) {
        m_phase = Phase::Idle;
        emitState(1);
    }
    // A helper that crashed comes back under its service; one that turned us away does not.
    if (!lost && m_retryTimer && m_retries < kMaxRetries)
        m_retryTimer->start();
}

void HelperEngine::retryHelper()
{
    ++m_retries;
    if (!ensureHelper() && m_retries < kMaxRetries)
        m_retryTimer->start();
}

void HelperEngine::dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
                        ErrorBlock failed)
{
    if (m_phase != Phase::Idle) {
        failed(sdkError(AtomError::AlreadyConnected, QStringLiteral("A VPN connection is already active.")));
        return;
    }
    m_phase = Phase::Locating;
    ++m_generation;
    m_request = request;
    m_pendingError.reset();
    m_dialCompletion = std::move(completion);
    m_dialFailed = std::move(failed);
    emitState(2);
    if (!ensureHelper()) {
        failDial(helperMissing());
        return;
    }
    if (m_service.apiBase.isEmpty()) {
        failDial(
            sdkError(AtomError::NetworkError, QStringLiteral("The VPN service address is not configured.")));
        return;
    }
    QNetworkReply *reply = m_nam->get(serviceRequest(QStringLiteral("/v1/servers")));
    const std::uint64_t generation = m_generation;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { serversArrived(reply, generation); });
}

void HelperEngine::serversArrived(QNetworkReply *reply, std::uint64_t generation)
{
    reply->deleteLater();
    if (generation != m_generation || m_phase != Phase::Locating)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        if (reply->error() == QNetworkReply::SslHandshakeFailedError)
            m_nam->clearConnectionCache();
        failDial(sdkError(AtomError::NetworkError, reply->errorString()));
        return;
    }
    if (status != 200) {
        failDial(sdkError(AtomError::NetworkError, QStringLiteral("The server list could not be loaded.")));
        return;
    }
    const AtomProperties &p = m_request.properties;
    const QString country = p.countryCode();
    const QString city = p.city() ? p.city()->name() : QString();
    QList<QJsonObject> here; // the location's entries, in list order
    for (const QJsonValue &v :
         QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("servers")).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String("country")).toString().compare(country, Qt::CaseInsensitive) != 0)
            continue;
        if (!city.isEmpty() &&
            o.value(QLatin1String("city")).toString().compare(city, Qt::CaseInsensitive) != 0)
            continue;
        here << o;
    }
    if (here.isEmpty()) {
        failDial(sdkError(AtomError::UnknownLocation,
                          QStringLiteral("No servers are available for this location.")));
        return;
    }
    // Nothing asked for at all: the location's own first offer.
    const std::optional<AtomProtocol> asked = requestedProtocol(p);
    const QString askedCode =
        asked ? asked->protocol()
              : here.first().value(QLatin1String("protocols")).toArray().first().toString();
    const QString askedName = asked && !asked->name().isEmpty() ? asked->name() : askedCode;
    const std::optional<DialProtocol> protocol = dialProtocol(askedCode);
    if (!protocol) {
        failDial(sdkError(AtomError::UnknownLocation,
                          QStringLiteral("The protocol %1 is not supported.").arg(askedName)));
        return;
    }
    // Never another protocol than the one asked for: the user would believe it is in use.
    const auto entry = std::find_if(here.cbegin(), here.cend(),
                                    [&](const QJsonObject &o) { return offers(o, *protocol); });
    if (entry == here.cend()) {
        failDial(sdkError(AtomError::UnknownLocation,
                          QStringLiteral("No server at this location offers %1. Choose another protocol "
                                         "or another location.")
                              .arg(askedName)));
        return;
    }
    const QJsonObject server = *entry;
    if (protocol->ike() && m_ipsec == QLatin1String("unavailable")) {
        failDial(sdkError(AtomError::ConnectionRefused,
                          QStringLiteral("%1 is not available on this computer: the Ostrel VPN helper "
                                         "found no IPsec support (strongSwan is not installed).")
                              .arg(askedName)));
        return;
    }
    if (!ensureHelper()) {
        failDial(helperMissing());
        return;
    }
    m_phase = Phase::Dialling;
    m_serverName = QStringLiteral("%1-%2").arg(country.toLower(),
                                               server.value(QLatin1String("city")).toString().toLower());
    HP::Connect dial;
    dial.server = server.value(QLatin1String("address")).toString();
    dial.port = server.value(QLatin1String("port")).toInt();
    dial.protocol = protocol->helper;
    if (protocol->ike())
        dial.serverName = server.value(QLatin1String("serverName")).toString();
    dial.username = m_request.credential.username();
    dial.password = m_request.credential.password();
    dial.caPem = server.value(QLatin1String("ca")).toString().toLatin1();
    dial.killSwitch = m_request.alwaysOn;
    sendToHelper(HP::encodeRequest(dial));
    if (m_events) {
        AtomConnectionDetails details;
        details.setServerIp(server.value(QLatin1String("address")).toString());
        details.setServerName(m_serverName);
        details.setProtocol(protocol->listCode);
        m_events->engineConnectionDetails(details);
    }
}

void HelperEngine::failDial(const AtomError &error)
{
    auto failed = std::exchange(m_dialFailed, {});
    m_dialCompletion = {};
    m_phase = Phase::Idle;
    if (failed)
        failed(error);
    emitState(1);
}

void HelperEngine::cancel()
{
    switch (m_phase) {
    case Phase::Idle:
        emitState(1);
        break;
    case Phase::Locating:
        ++m_generation;
        m_dialCompletion = {};
        m_dialFailed = {};
        m_phase = Phase::Idle;
        emitState(1);
        break;
    case Phase::Dialling:
    case Phase::Up:
        m_dialCompletion = {};
        m_dialFailed = {};
        m_phase = Phase::TearingDown;
        m_pending.push_back({true, {}, {}});
        sendToHelper(HP::encodeRequest(HP::Disconnect{}));
        break;
    case Phase::TearingDown:
        break;
    }
}

void HelperEngine::disconnect()
{
    if (m_phase == Phase::Idle) {
        // A tunnel left by an earlier run (kept up by its kill switch) is ours to stop too.
        if (ensureHelper()) {
            m_pending.push_back({true, {}, {}});
            sendToHelper(HP::encodeRequest(HP::Disconnect{}));
        } else
            emitState(1);
        return;
    }
    cancel();
}

void HelperEngine::applyOnDemand(const AtomOnDemandConfiguration &configuration,
                                 std::function<void()> completion, ErrorBlock failed)
{
    // Nothing to apply without a helper: no tunnel and no rules can exist.
    if (!ensureHelper()) {
        completion();
        return;
    }
    m_pending.push_back({false, std::move(completion), std::move(failed)});
    sendToHelper(HP::encodeRequest(HP::KillSwitch{configuration.alwaysOnEnable()}));
}

void HelperEngine::fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed)
{
    AtomService::fetchInventory(m_nam, this, m_service, std::move(completion),
                                std::move(failed));
}
