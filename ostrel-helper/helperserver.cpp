#include "ostrel-helper/helperserver.h"

#include "ostrel-helper/iketunnel.h"
#include "ostrel-helper/ipsecprobe.h"
#include "ostrel-helper/killswitch.h"
#include "ostrel-helper/openvpnconfig.h"
#include "ostrel-helper/privatefile.h"
#include "ostrel-helper/strongswanconfig.h"
#include "ostrel-helper/tunnel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct HelperServer::Client
{
    QLocalSocket *socket = nullptr;
    uid_t uid = 0;
    QByteArray buffer;
    bool greeted = false;
    bool discarding = false; // skipping the rest of an oversized line
    bool dropped = false;    // on its way out: it stopped reading its answers
};

namespace {

void logLine(const QString &text)
{
    std::fprintf(stderr, "ostrel-helper: %s\n", qPrintable(text));
}

HelperProtocol::Error failure(const char *code, const QString &message)
{
    return {QLatin1String(code), {}, message};
}

QByteArray readFile(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

// Rewritten in place: the file may be a bind mount or a link that a rename would replace.
bool overwrite(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
}

} // namespace

HelperServer::HelperServer(HelperOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_killSwitch = new KillSwitch(m_options.nft);
    m_tunnel = new Tunnel(m_options.openvpn, statePath("tunnel"), this);
    m_tunnel->setIpProgram(m_options.ip);
    m_ike = new IkeTunnel(m_options.charon, statePath("ike"), IpsecProbe::DataPath::Unavailable, this);
    // Both drivers report alike; only one runs at a time.
    const auto wire = [this](auto *tunnel) {
        using T = std::remove_pointer_t<decltype(tunnel)>;
        connect(tunnel, &T::connected, this, [this] {
            followTunnelDevice();
            applyDns();
            setState(3);
        });
        connect(tunnel, &T::bytesTransmitted, this, [this](qint64 rx, qint64 tx) {
            // Someone else's traffic figures are theirs: only the owner's connections and root see them.
            const QByteArray line = HelperProtocol::encodeMessage(HelperProtocol::ByteCount{rx, tx});
            for (Client *c : QList<Client *>(m_clients))
                if (c->greeted && (c->uid == 0 || (m_owner && c->uid == *m_owner)))
                    send(c, line);
        });
        connect(tunnel, &T::dialFailed, this, &HelperServer::dialError);
        connect(tunnel, &T::dropped, this, [] { logLine(QStringLiteral("tunnel dropped")); });
        connect(tunnel, &T::stopped, this, &HelperServer::tunnelStopped);
    };
    wire(m_tunnel);
    wire(m_ike);
    m_lookupTimer = new QTimer(this);
    m_lookupTimer->setSingleShot(true);
    connect(m_lookupTimer, &QTimer::timeout, this, [this] {
        cancelLookup();
        dialError(Tunnel::ConnectionRefused,
                  QStringLiteral("The VPN server's name could not be resolved in time."));
        tunnelStopped();
    });
}

HelperServer::~HelperServer()
{
    shutdown();
    delete m_killSwitch;
}

QString HelperServer::openvpnPath() const
{
    return m_tunnel->dataChannelOffload() ? QStringLiteral("dco") : QStringLiteral("userspace");
}

QString HelperServer::statePath(const char *name) const
{
    return QDir(m_options.stateDir).filePath(QLatin1String(name));
}

bool HelperServer::peerAllowed(uid_t uid, gid_t gid, gid_t allowedGroup)
{
    if (uid == 0 || gid == allowedGroup)
        return true;
    struct passwd pw;
    struct passwd *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[size_t(i)] == allowedGroup)
            return true;
    return false;
}

bool HelperServer::listen(QString *error)
{
    const QString dir = QFileInfo(m_options.socketPath).absolutePath();
    if (!QDir().mkpath(dir) || !QDir().mkpath(m_options.stateDir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    ::chmod(QFile::encodeName(m_options.stateDir).constData(), 0700);
    const IpsecProbe::Findings findings =
        IpsecProbe::look(m_options.charon, m_options.ipsecPluginDir, m_options.ip);
    m_ike->setDataPath(IpsecProbe::choose(findings));
    logLine(QStringLiteral("IPsec data path: %1 (kernel ESP %2, libipsec %3)")
                .arg(IpsecProbe::name(m_ike->dataPath()),
                     findings.kernelEsp ? QStringLiteral("yes") : QStringLiteral("no"),
                     findings.libipsecPlugin && findings.tunDevice ? QStringLiteral("yes") : QStringLiteral("no")));
    m_tunnel->setDataChannelOffload(Tunnel::kernelOffersDco(m_options.ip));
    logLine(QStringLiteral("OpenVPN data path: %1").arg(openvpnPath()));
    // Before any client can ask for anything, the helper knows what is really there.
    reconcile();
    QLocalServer::removeServer(m_options.socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    if (!m_server->listen(m_options.socketPath)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(m_options.socketPath, m_server->errorString());
        return false;
    }
    const QByteArray path = QFile::encodeName(m_options.socketPath);
    if (::chown(path.constData(), 0, m_options.group) != 0 || ::chmod(path.constData(), 0660) != 0) {
        *error = QStringLiteral("cannot hand %1 to its group").arg(m_options.socketPath);
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &HelperServer::acceptClients);
    return true;
}

void HelperServer::reconcile()
{
    // An earlier run that crashed may have left its OpenVPN, the tun device, the guard table and a
    // rewritten resolver file: none of them belongs to a tunnel any more.
    Tunnel::reapLeftover(statePath("tunnel"), m_options.ip);
    IkeTunnel::reapLeftover(statePath("ike"), m_options.ip);
    restoreDns();
    QString error;
    if (!m_killSwitch->removeTunnelGuard(&error))
        logLine(error);
    // A kill switch table stays where it is (fail closed) until its owner lets it go.
    m_killSwitchActive = m_killSwitch->present();
    m_killSwitchWanted = m_killSwitchActive;
    if (!m_killSwitchActive) {
        QFile::remove(statePath("owner"));
        return;
    }
    bool ok = false;
    const QByteArray recorded = readFile(statePath("owner"), &ok).trimmed();
    const uint uid = recorded.toUInt(&ok);
    if (ok)
        m_owner = uid_t(uid);
    m_ownerUnknown = !ok;
    logLine(ok ? QStringLiteral("kept the kill switch left by an earlier run (uid %1)").arg(uid)
               : QStringLiteral("kept the kill switch left by an earlier run (owner unknown)"));
}

void HelperServer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_options.socketPath);
        delete m_server;
        m_server = nullptr;
    }
    cancelLookup();
    if (m_tunnel && tunnelRunning()) {
        m_userDisconnect = true;
        stopTunnel();
        for (int i = 0; i < 100 && tunnelRunning(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    restoreDns();
    QString error;
    if (!m_killSwitch->removeTunnelGuard(&error))
        logLine(error);
    removeKillSwitch();
    if (!m_killSwitchActive)
        QFile::remove(statePath("owner"));
    for (Client *c : std::as_const(m_clients)) {
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
        delete c;
    }
    m_clients.clear();
    m_dialler = nullptr;
}

void HelperServer::refuse(QLocalSocket *socket, const QString &code, const QString &message)
{
    socket->write(HelperProtocol::encodeMessage(HelperProtocol::Error{code, {}, message}));
    socket->flush();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromServer();
}

void HelperServer::acceptClients()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        struct ucred cred = {};
        socklen_t len = sizeof(cred);
        const bool known =
            getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        // Counted first, so a flood is told what it is rather than getting a misleading answer.
        const auto mine = std::count_if(m_clients.cbegin(), m_clients.cend(),
                                        [&](const Client *c) { return c->uid == cred.uid; });
        if (m_clients.size() >= maxClients || mine >= maxClientsPerUid) {
            logLine(QStringLiteral("refused a client over the connection limit (uid %1)").arg(cred.uid));
            refuse(socket, QStringLiteral("too-many-clients"), QStringLiteral("too many connections"));
            continue;
        }
        if (!known || !peerAllowed(cred.uid, cred.gid, m_options.group)) {
            logLine(QStringLiteral("refused a client (uid %1)").arg(known ? qint64(cred.uid) : -1));
            refuse(socket, QStringLiteral("forbidden"), QStringLiteral("not a member of the helper's group"));
            continue;
        }
        auto *client = new Client;
        client->socket = socket;
        client->uid = cred.uid;
        m_clients.append(client);
        connect(socket, &QLocalSocket::readyRead, this, [this, client] { readClient(client); });
        connect(socket, &QLocalSocket::disconnected, this, [this, client] { clientGone(client); });
    }
}

void HelperServer::readClient(Client *client)
{
    if (client->dropped)
        return;
    client->buffer += client->socket->readAll();
    for (;;) {
        const qsizetype nl = client->buffer.indexOf('\n');
        if (nl < 0) {
            if (client->buffer.size() > HelperProtocol::maxLineBytes) {
                // Answer once, then drop everything up to the next newline.
                if (!client->discarding)
                    send(client, HelperProtocol::encodeMessage(
                                     failure("too-large", QStringLiteral("message too large"))));
                client->discarding = true;
                client->buffer.clear();
            }
            return;
        }
        const QByteArray line = client->buffer.left(nl + 1);
        client->buffer.remove(0, nl + 1);
        if (std::exchange(client->discarding, false))
            continue;
        handleLine(client, line);
        if (!m_clients.contains(client) || client->dropped)
            return;
    }
}

void HelperServer::handleLine(Client *client, const QByteArray &line)
{
    const auto parsed = HelperProtocol::parseRequest(line);
    if (const auto *error = std::get_if<HelperProtocol::Error>(&parsed)) {
        send(client, HelperProtocol::encodeMessage(*error));
        return;
    }
    const auto &request = std::get<HelperProtocol::Request>(parsed);
    if (std::holds_alternative<HelperProtocol::Hello>(request)) {
        client->greeted = true;
        send(client, HelperProtocol::encodeMessage(HelperProtocol::Greeting{IpsecProbe::name(m_ike->dataPath()), openvpnPath()}));
        send(client, HelperProtocol::encodeMessage(HelperProtocol::StateReport{HelperProtocol::TunnelState(m_state)}));
        send(client, HelperProtocol::encodeMessage(HelperProtocol::KillSwitchReport{m_killSwitchActive}));
        return;
    }
    if (!client->greeted) {
        send(client, HelperProtocol::encodeMessage(failure("out-of-order", QStringLiteral("say hello first"))));
        return;
    }
    if (const auto *c = std::get_if<HelperProtocol::Connect>(&request))
        handleConnect(client, *c);
    else if (std::holds_alternative<HelperProtocol::Disconnect>(request))
        handleDisconnect(client);
    else if (const auto *k = std::get_if<HelperProtocol::KillSwitch>(&request))
        handleKillSwitch(client, k->enabled);
    else if (std::holds_alternative<HelperProtocol::Status>(request))
        send(client, HelperProtocol::encodeMessage(HelperProtocol::StateReport{HelperProtocol::TunnelState(m_state)}));
}

bool HelperServer::owned() const
{
    return tunnelRunning() || m_lookupId >= 0 || m_killSwitchActive;
}

bool HelperServer::mayControl(const Client *client) const
{
    // A table whose owner was never recorded is lifted by any member rather than stranding the
    // machine offline until root steps in.
    return client->uid == 0 || !owned() || m_ownerUnknown || (m_owner && *m_owner == client->uid);
}

void HelperServer::setOwner(uid_t uid)
{
    m_owner = uid;
    m_ownerUnknown = false;
    // Recorded before any rule exists, so a crash never leaves a table nobody is known to own.
    const QString path = statePath("owner");
    const QString temporary = path + QStringLiteral(".new");
    QFile::remove(temporary);
    if (!PrivateFile::write(temporary, QByteArray::number(uint(uid)) + '\n', PrivateFile::Mode::CreateOnly) ||
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        logLine(QStringLiteral("cannot record the tunnel's owner in %1").arg(path));
}

void HelperServer::releaseOwnerIfIdle()
{
    if (owned())
        return;
    m_owner.reset();
    m_ownerUnknown = false;
    QFile::remove(statePath("owner"));
}

void HelperServer::handleConnect(Client *client, const HelperProtocol::Connect &request)
{
    if (tunnelRunning() || m_lookupId >= 0) {
        send(client, HelperProtocol::encodeMessage(
                         failure("out-of-order", QStringLiteral("a tunnel is already running"))));
        return;
    }
    // A dial would take over someone else's kill switch and, with it, the right to lift it.
    if (!mayControl(client)) {
        send(client, HelperProtocol::encodeMessage(
                         failure("not-owner", QStringLiteral("another user's kill switch is in place"))));
        return;
    }
    m_dialler = client;
    m_userDisconnect = false;
    setOwner(client->uid);
    setState(2);
    if (!QHostAddress(request.server).isNull()) {
        startDial(request);
        return;
    }
    // The kill switch needs the server's address. The lookup runs off the event loop, so other
    // clients are answered meanwhile, and is given up after a while.
    m_pendingDial = request;
    m_lookupTimer->start(resolveTimeoutMs);
    m_lookupId = QHostInfo::lookupHost(request.server, this, &HelperServer::hostResolved);
}

void HelperServer::hostResolved(const QHostInfo &info)
{
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    m_lookupTimer->stop();
    HelperProtocol::Connect dial = std::exchange(m_pendingDial, {});
    if (info.addresses().isEmpty()) {
        dialError(Tunnel::ConnectionRefused, QStringLiteral("The VPN server's name could not be resolved."));
        tunnelStopped();
        return;
    }
    dial.server = info.addresses().constFirst().toString();
    startDial(dial);
}

void HelperServer::cancelLookup()
{
    if (m_lookupId < 0)
        return;
    QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_lookupTimer->stop();
    m_pendingDial = {};
}

void HelperServer::startDial(HelperProtocol::Connect dial)
{
    // A kill switch in place stays on for the next dial, whatever that dial asks for; so does one
    // the dialling user asked for while nothing ran.
    m_killSwitchWanted =
        dial.killSwitch || m_killSwitchActive || (m_killSwitchWanted && m_wishedBy == m_owner);
    m_serverAddress = dial.server;
    m_serverPort = dial.port;
    m_serverProtocol = HelperProtocol::protocolName(dial.protocol);
    logLine(QStringLiteral("dialling %1 port %2 (%3)%4")
                .arg(dial.server)
                .arg(dial.port)
                .arg(m_serverProtocol, m_killSwitchWanted ? QStringLiteral(", kill switch on") : QString()));
    QString error;
    const bool ike = HelperProtocol::isIke(dial.protocol);
    if (ike && m_ike->dataPath() == IpsecProbe::DataPath::Unavailable) {
        dialError(Tunnel::ConnectionRefused,
                  QStringLiteral("IKEv2 and IPSec need strongSwan, which is not installed."));
        tunnelStopped();
        return;
    }
    m_tunnelInterface = ike ? m_ike->interfaceName() : QLatin1String(OpenVpnConfig::interfaceName);
    m_kernelIpsec = ike && m_ike->dataPath() == IpsecProbe::DataPath::Kernel;
    if (!m_killSwitch->applyTunnelGuard(&error, tunnelPath())) {
        logLine(error);
        dialError(Tunnel::ConnectionRefused,
                  QStringLiteral("The tunnel's firewall rules could not be set up."));
        tunnelStopped();
        return;
    }
    if (m_killSwitchWanted && !applyKillSwitch(&error)) {
        logLine(error);
        dialError(Tunnel::ConnectionRefused, QStringLiteral("The kill switch could not be set up."));
        tunnelStopped();
        return;
    }
    if (!(ike ? m_ike->start(dial, &error) : m_tunnel->start(dial, &error))) {
        logLine(error);
        dialError(Tunnel::ConnectionRefused, QStringLiteral("The VPN connection could not be started."));
        tunnelStopped();
    }
}

void HelperServer::followTunnelDevice()
{
    // strongSwan's device is known for sure only once charon runs; the rules follow it.
    if (!m_ike->isRunning() || m_ike->interfaceName() == m_tunnelInterface)
        return;
    m_tunnelInterface = m_ike->interfaceName();
    logLine(QStringLiteral("tunnel device is %1").arg(m_tunnelInterface));
    QString error;
    if (!m_killSwitch->applyTunnelGuard(&error, tunnelPath()) ||
        (m_killSwitchActive && !applyKillSwitch(&error)))
        logLine(error);
}

bool HelperServer::tunnelRunning() const
{
    return m_tunnel->isRunning() || m_ike->isRunning();
}

void HelperServer::stopTunnel()
{
    m_tunnel->stop();
    m_ike->stop();
}

KillSwitch::TunnelPath HelperServer::tunnelPath() const
{
    return {m_tunnelInterface, m_kernelIpsec};
}

void HelperServer::handleDisconnect(Client *client)
{
    if (!mayControl(client)) {
        send(client, HelperProtocol::encodeMessage(
                         failure("not-owner", QStringLiteral("the tunnel belongs to another user"))));
        return;
    }
    m_userDisconnect = true;
    m_killSwitchWanted = false;
    if (m_lookupId >= 0) {
        cancelLookup();
        tunnelStopped();
        return;
    }
    if (tunnelRunning()) {
        setState(5);
        stopTunnel();
        return;
    }
    removeKillSwitch();
    releaseOwnerIfIdle();
    broadcast(HelperProtocol::encodeMessage(HelperProtocol::StateReport{HelperProtocol::TunnelState(m_state)}));
}

void HelperServer::handleKillSwitch(Client *client, bool enabled)
{
    if (!mayControl(client)) {
        send(client, HelperProtocol::encodeMessage(
                         failure("not-owner", QStringLiteral("the kill switch belongs to another user"))));
        return;
    }
    m_killSwitchWanted = enabled;
    m_wishedBy = client->uid;
    if (m_lookupId >= 0)
        m_pendingDial.killSwitch = enabled;
    QString error;
    if (!enabled) {
        removeKillSwitch();
        releaseOwnerIfIdle();
    } else if (tunnelRunning() && !applyKillSwitch(&error)) {
        logLine(error);
        send(client, HelperProtocol::encodeMessage(
                         failure("failed", QStringLiteral("The kill switch could not be set up."))));
        return;
    }
    send(client, HelperProtocol::encodeMessage(HelperProtocol::Ok{QStringLiteral("killSwitch")}));
}

void HelperServer::clientGone(Client *client)
{
    m_clients.removeAll(client);
    client->socket->deleteLater();
    if (m_dialler == client) {
        m_dialler = nullptr;
        // An app that quits or crashes with the kill switch off leaves nothing behind, even in the
        // middle of a dial; with it on, the tunnel and its rules stay until someone disconnects.
        if (!m_killSwitchWanted && !m_killSwitchActive) {
            m_userDisconnect = true;
            if (m_lookupId >= 0) {
                cancelLookup();
                tunnelStopped();
            } else if (tunnelRunning()) {
                setState(5);
                stopTunnel();
            }
        }
    }
    delete client;
}

void HelperServer::dialError(int code, const QString &message)
{
    logLine(QStringLiteral("dial failed: %1").arg(message));
    broadcast(HelperProtocol::encodeMessage(HelperProtocol::DialError{code, message}));
}

void HelperServer::applyDns()
{
    const QStringList servers = m_ike->isRunning() ? m_ike->dnsServers() : m_tunnel->dnsServers();
    if (m_options.resolvConf.isEmpty() || servers.isEmpty())
        return;
    // The user's own list is kept in a file written once: a copy that exists is never replaced,
    // so a crash between rewrite and restore cannot make the rewritten list the "original".
    const QString original = statePath("resolv.conf.orig");
    if (!QFile::exists(original)) {
        bool ok = false;
        const QByteArray current = readFile(m_options.resolvConf, &ok);
        if (!ok) {
            logLine(QStringLiteral("cannot read %1; DNS left alone").arg(m_options.resolvConf));
            return;
        }
        if (!PrivateFile::write(original, current, PrivateFile::Mode::CreateOnly) && errno != EEXIST) {
            logLine(QStringLiteral("cannot keep a copy of %1; DNS left alone").arg(m_options.resolvConf));
            return;
        }
    }
    if (!overwrite(m_options.resolvConf, OpenVpnConfig::resolvConf(servers)))
        logLine(QStringLiteral("cannot write %1").arg(m_options.resolvConf));
}

void HelperServer::restoreDns()
{
    const QString original = statePath("resolv.conf.orig");
    if (m_options.resolvConf.isEmpty() || !QFile::exists(original))
        return;
    bool ok = false;
    const QByteArray saved = readFile(original, &ok);
    if (!ok || !overwrite(m_options.resolvConf, saved)) {
        logLine(QStringLiteral("cannot restore %1").arg(m_options.resolvConf));
        return;
    }
    QFile::remove(original);
}

void HelperServer::tunnelStopped()
{
    restoreDns();
    QString error;
    if (!m_killSwitch->removeTunnelGuard(&error))
        logLine(error);
    // Only the owner's disconnect (or the app going away with the kill switch off) ends the kill
    // switch; a failed dial, a failed redial and a drop keep it, so nothing leaks meanwhile.
    if (m_userDisconnect) {
        m_killSwitchWanted = false;
        removeKillSwitch();
    }
    m_dialler = nullptr;
    setState(1);
    releaseOwnerIfIdle();
}

bool HelperServer::applyKillSwitch(QString *error)
{
    if (!m_killSwitch->apply(m_serverAddress, m_serverPort, m_serverProtocol, tunnelPath(), error))
        return false;
    setKillSwitchActive(true);
    return true;
}

void HelperServer::removeKillSwitch()
{
    // Whatever this run remembers, the ruleset is what counts.
    QString error;
    if (m_killSwitch->remove(&error)) {
        setKillSwitchActive(false);
        return;
    }
    logLine(error);
    setKillSwitchActive(m_killSwitch->present());
}

void HelperServer::setKillSwitchActive(bool active)
{
    if (m_killSwitchActive == active)
        return;
    m_killSwitchActive = active;
    broadcast(HelperProtocol::encodeMessage(HelperProtocol::KillSwitchReport{active}));
}

void HelperServer::setState(int state)
{
    m_state = state;
    broadcast(HelperProtocol::encodeMessage(HelperProtocol::StateReport{HelperProtocol::TunnelState(state)}));
}

void HelperServer::broadcast(const QByteArray &line)
{
    for (Client *c : QList<Client *>(m_clients))
        if (c->greeted)
            send(c, line);
}

void HelperServer::send(Client *client, const QByteArray &line)
{
    if (client->dropped)
        return;
    client->socket->write(line);
    if (client->socket->bytesToWrite() <= maxUnsentBytes)
        return;
    // It stopped reading: its answers would pile up in memory for ever.
    client->dropped = true;
    logLine(QStringLiteral("dropped a client (uid %1) that does not read its answers").arg(client->uid));
    QMetaObject::invokeMethod(client->socket, &QLocalSocket::abort, Qt::QueuedConnection);
}
