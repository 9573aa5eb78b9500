#include "atom/simulatedengine.h"

#include "atom/atomservice.h"

#include "atom/atomconfiguration.h"
#include "atom/atominventory.h"
#include "atom/packetreportpacer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

constexpr int kRequestTimeoutMs = 15000;

AtomError sdkError(AtomError::Code code, const QString &description)
{
    return AtomError(QString::fromLatin1(AtomErrorDomain), int(code), description);
}

QString serverMessage(const QByteArray &body, const QString &fallback)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QJsonValue m = o.value(QLatin1String("message"));
    return m.isString() && !m.toString().isEmpty() ? m.toString() : fallback;
}

QString protocolCode(const AtomProperties &p)
{
    if (const auto proto = p.protocol(); proto && !proto->protocol().isEmpty())
        return proto->protocol();
    if (const auto city = p.city(); city && city->recommendedProtocol())
        return city->recommendedProtocol()->protocol();
    if (const auto country = p.country()) {
        if (country->recommendedProtocol())
            return country->recommendedProtocol()->protocol();
        if (!country->protocols().isEmpty())
            return country->protocols().first().protocol();
    }
    return QString();
}

} // namespace

SimulatedEngine::SimulatedEngine() = default;
SimulatedEngine::~SimulatedEngine() = default;

void SimulatedEngine::start(AtomEngineEvents *events, const AtomConfiguration &configuration)
{
    m_events = events;
    m_service = AtomService::endpointFrom(configuration);
    m_dialTimeMs = configuration.dialTimeMs();
    m_teardownTimeMs = configuration.teardownTimeMs();
    m_packetIntervalMs = configuration.packetIntervalMs();
    m_packetRate = configuration.packetRate();
    m_reportStepBytes = configuration.packetReportStepBytes();
    m_quietIntervalMs = configuration.packetQuietIntervalMs();

    m_nam = new QNetworkAccessManager(this);
    m_dialTimer = new QTimer(this);
    m_dialTimer->setSingleShot(true);
    m_packetTimer = new QTimer(this);
    m_teardownTimer = new QTimer(this);
    m_teardownTimer->setSingleShot(true);
    for (QTimer *t : {m_dialTimer, m_packetTimer, m_teardownTimer})
        t->setTimerType(Qt::PreciseTimer);
    connect(m_dialTimer, &QTimer::timeout, this, [this] { sendSessionRequest(m_generation); });
    connect(m_packetTimer, &QTimer::timeout, this, &SimulatedEngine::packetTick);
    connect(m_teardownTimer, &QTimer::timeout, this, [this] {
        m_teardownTimerDone = true;
        finishTeardownIfDone();
    });
}

void SimulatedEngine::stop()
{
    m_dialTimer->stop();
    m_packetTimer->stop();
    m_teardownTimer->stop();
    m_events = nullptr;
    if (m_sessionId.isEmpty())
        return;
    // Leave no session open on the service when the SDK goes away with a tunnel up; wait briefly,
    // since the network manager dies with the engine.
    QEventLoop loop;
    QNetworkReply *reply = m_nam->deleteResource(
        request(QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(m_sessionId))));
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    delete reply;
    m_sessionId.clear();
}

QNetworkRequest SimulatedEngine::request(const QString &path) const
{
    return AtomService::request(m_service, path);
}

void SimulatedEngine::noteTransportFailure(QNetworkReply *reply)
{
    // A failed handshake sticks to the cached connection; forget it so a later CA change is seen.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        m_nam->clearConnectionCache();
}

void SimulatedEngine::emitState(int state)
{
    if (m_events)
        m_events->engineStateChanged(state);
}

void SimulatedEngine::holdKillSwitch(bool held)
{
    if (std::exchange(m_killSwitchHeld, held) != held && m_events)
        m_events->engineKillSwitchChanged(held);
}

void SimulatedEngine::dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
                           ErrorBlock failed)
{
    if (m_phase == Phase::TearingDown) {
        // A new dial does not wait for the old tunnel's goodbye.
        m_teardownTimer->stop();
        m_phase = Phase::Idle;
        emitState(1);
    }
    if (m_phase != Phase::Idle) {
        failed(sdkError(AtomError::AlreadyConnected, QStringLiteral("A VPN connection is already active.")));
        return;
    }
    m_phase = Phase::Dialling;
    ++m_generation;
    m_request = request;
    m_alwaysOn = request.alwaysOn;
    holdKillSwitch(request.alwaysOn);
    m_dialCompletion = std::move(completion);
    m_dialFailed = std::move(failed);
    emitState(2);
    m_dialTimer->start(std::max(0, m_dialTimeMs.load()));
}

void SimulatedEngine::sendSessionRequest(std::uint64_t generation)
{
    if (m_refuseNextDial.exchange(false)) {
        failDial(
            sdkError(AtomError::ConnectionRefused, QStringLiteral("The VPN server refused the connection.")));
        return;
    }
    if (m_service.apiBase.isEmpty()) {
        failDial(
            sdkError(AtomError::NetworkError, QStringLiteral("The VPN service address is not configured.")));
        return;
    }
    const AtomProperties &p = m_request.properties;
    QJsonObject body{{QStringLiteral("username"), m_request.credential.username()},
                     {QStringLiteral("password"), m_request.credential.password()},
                     {QStringLiteral("country"), p.countryCode()},
                     {QStringLiteral("protocol"), protocolCode(p)}};
    if (p.city())
        body.insert(QStringLiteral("city"), p.city()->name());
    QNetworkRequest req = request(QStringLiteral("/v1/sessions"));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = m_nam->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { handleSessionReply(reply, generation); });
}

void SimulatedEngine::handleSessionReply(QNetworkReply *reply, std::uint64_t generation)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString sessionId = o.value(QLatin1String("sessionId")).toVariant().toString();

    if (generation != m_generation || m_phase != Phase::Dialling) {
        // The dial was abandoned while the service was opening the session: close it again.
        if (status == 200 && !sessionId.isEmpty())
            deleteSession(sessionId, {});
        return;
    }
    if (status == 200 && !sessionId.isEmpty()) {
        m_sessionId = sessionId;
        m_phase = Phase::Up;
        m_received = m_sent = 0;
        m_carry = 0;
        // The first totals come after one packet interval, later ones when there is news.
        m_packetTimer->start(std::max(1, m_packetIntervalMs.load()));
        auto completion = std::exchange(m_dialCompletion, {});
        m_dialFailed = {};
        if (m_events) {
            // The service accepted the protocol asked for, or refused the session.
            AtomConnectionDetails details;
            details.setServerIp(o.value(QLatin1String("serverIp")).toString());
            details.setServerName(o.value(QLatin1String("serverName")).toString());
            details.setProtocol(protocolCode(m_request.properties));
            m_events->engineConnectionDetails(details);
        }
        emitState(3);
        completion(o.value(QLatin1String("serverName")).toString());
        return;
    }
    if (status == 401) {
        failDial(sdkError(AtomError::InvalidCredentials,
                          serverMessage(body, QStringLiteral("The VPN user name or password is wrong."))));
    } else if (status == 404) {
        failDial(
            sdkError(AtomError::UnknownLocation,
                     serverMessage(body, QStringLiteral("No servers are available for this location."))));
    } else if (status == 0) {
        noteTransportFailure(reply);
        failDial(sdkError(AtomError::NetworkError, reply->errorString()));
    } else if (status == 200) {
        failDial(sdkError(AtomError::InvalidResponse,
                          QStringLiteral("The VPN service sent an unreadable answer.")));
    } else {
        failDial(sdkError(AtomError::ConnectionRefused,
                          serverMessage(body, QStringLiteral("The VPN server refused the connection."))));
    }
}

void SimulatedEngine::failDial(const AtomError &error)
{
    auto failed = std::exchange(m_dialFailed, {});
    m_dialCompletion = {};
    m_dialTimer->stop();
    m_phase = Phase::Idle;
    if (failed)
        failed(error);
    emitState(1);
}

void SimulatedEngine::abandonDial()
{
    m_dialTimer->stop();
    ++m_generation; // a session reply still on its way is closed when it arrives
    m_dialCompletion = {};
    m_dialFailed = {};
}

void SimulatedEngine::beginTeardown()
{
    m_phase = Phase::TearingDown;
    m_packetTimer->stop();
    m_teardownTimerDone = false;
    emitState(5);
    if (!m_sessionId.isEmpty()) {
        ++m_pendingDeletes;
        deleteSession(std::exchange(m_sessionId, QString()), [this] {
            --m_pendingDeletes;
            finishTeardownIfDone();
        });
    }
    m_teardownTimer->start(std::max(0, m_teardownTimeMs.load()));
}

void SimulatedEngine::finishTeardownIfDone()
{
    // "Disconnected" only once the service has closed the session, so the tunnel address is gone.
    if (m_phase != Phase::TearingDown || !m_teardownTimerDone || m_pendingDeletes > 0)
        return;
    m_phase = Phase::Idle;
    emitState(1);
}

void SimulatedEngine::deleteSession(const QString &sessionId, std::function<void()> done)
{
    QNetworkReply *reply = m_nam->deleteResource(
        request(QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId))));
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            noteTransportFailure(reply);
        if (done)
            done();
    });
}

void SimulatedEngine::cancel()
{
    switch (m_phase) {
    case Phase::Idle:
        emitState(1);
        break;
    case Phase::Dialling:
        holdKillSwitch(false);
        abandonDial();
        beginTeardown();
        break;
    case Phase::Up:
        holdKillSwitch(false);
        beginTeardown();
        break;
    case Phase::TearingDown:
        break;
    }
}

void SimulatedEngine::disconnect()
{
    holdKillSwitch(false);
    cancel();
}

void SimulatedEngine::dropTunnel()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_phase == Phase::Dialling) {
                auto failed = std::exchange(m_dialFailed, {});
                abandonDial();
                m_phase = Phase::Idle;
                if (failed)
                    failed(sdkError(AtomError::ConnectionInterrupted,
                                    QStringLiteral("The connection was interrupted.")));
                emitState(1);
            } else if (m_phase == Phase::Up) {
                m_packetTimer->stop();
                deleteSession(std::exchange(m_sessionId, QString()), {});
                m_phase = Phase::Idle;
                emitState(1);
            }
        },
        Qt::QueuedConnection);
}

void SimulatedEngine::refuseNextDial()
{
    m_refuseNextDial = true;
}
void SimulatedEngine::setTeardownTimeMs(int ms)
{
    m_teardownTimeMs = ms;
}
void SimulatedEngine::setDialTimeMs(int ms)
{
    m_dialTimeMs = ms;
}
void SimulatedEngine::setPacketRate(qint64 bytesPerSecond)
{
    m_packetRate = bytesPerSecond;
}
void SimulatedEngine::setPacketIntervalMs(int ms)
{
    m_packetIntervalMs = ms;
}

void SimulatedEngine::packetTick()
{
    if (m_phase != Phase::Up)
        return;
    const double bytes = double(m_packetRate.load()) * m_packetTimer->interval() / 1000.0 + m_carry;
    const qint64 whole = qint64(bytes);
    m_carry = bytes - double(whole);
    const qint64 sent = whole / 4;
    m_sent += sent;
    m_received += whole - sent;
    if (m_events)
        m_events->enginePacketsTransmitted(m_received, m_sent);
    // The rate may have changed; an idle tunnel has news only now and then.
    const qint64 next = reportIntervalMs();
    if (next != m_packetTimer->interval())
        m_packetTimer->setInterval(int(next));
}

qint64 SimulatedEngine::reportIntervalMs() const
{
    return PacketReportPacer::intervalMs(m_packetRate.load(), m_reportStepBytes,
                                         std::max(1, m_packetIntervalMs.load()), m_quietIntervalMs);
}

void SimulatedEngine::applyOnDemand(const AtomOnDemandConfiguration &configuration,
                                    std::function<void()> completion, ErrorBlock failed)
{
    m_alwaysOn = configuration.alwaysOnEnable();
    // Switching it on is a wish for the next dial; switching it off lets traffic out at once.
    if (!configuration.alwaysOnEnable())
        holdKillSwitch(false);
    m_onDemandRules = configuration.onDemandRulesEnabled();
    // The system takes a moment to save a VPN configuration.
    QTimer::singleShot(50, this, [completion = std::move(completion)] { completion(); });
}

void SimulatedEngine::fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed)
{
    AtomService::fetchInventory(m_nam, this, m_service, std::move(completion),
                                std::move(failed));
}
