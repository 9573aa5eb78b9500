#include "ostrel-helper/helperserver.h"

#include "ostrel-helper/killswitch.h"
#include "ostrel-helper/openvpnconfig.h"
#include "ostrel-helper/tunnel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct HelperServer::Client
{
    QLocalSocket *socket = nullptr;
    QByteArray buffer;
    bool greeted = false;
    bool discarding = false; // skipping the rest of an oversized line
};

namespace {

void logLine(const QString &text)
{
    std::fprintf(stderr, "ostrel-helper: %s\n", qPrintable(text));
}

} // namespace

HelperServer::HelperServer(HelperOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_killSwitch = new KillSwitch(m_options.nft);
    m_tunnel =
        new Tunnel(m_options.openvpn, QDir(m_options.stateDir).filePath(QStringLiteral("tunnel")), this);
    connect(m_tunnel, &Tunnel::connected, this, [this] {
        applyDns();
        setState(3);
    });
    connect(m_tunnel, &Tunnel::bytesTransmitted, this,
            [this](qint64 rx, qint64 tx) { broadcast(HelperProtocol::encodeBytes(rx, tx)); });
    connect(m_tunnel, &Tunnel::dialFailed, this, &HelperServer::dialError);
    connect(m_tunnel, &Tunnel::dropped, this, [] { logLine(QStringLiteral("tunnel dropped")); });
    connect(m_tunnel, &Tunnel::stopped, this, &HelperServer::tunnelStopped);
}

HelperServer::~HelperServer()
{
    shutdown();
    delete m_killSwitch;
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

void HelperServer::shutdown()
{
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(m_options.socketPath);
        delete m_server;
        m_server = nullptr;
    }
    if (m_tunnel && m_tunnel->isRunning()) {
        m_userDisconnect = true;
        m_tunnel->stop();
        for (int i = 0; i < 100 && m_tunnel->isRunning(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    restoreDns();
    removeKillSwitch();
    for (Client *c : std::as_const(m_clients)) {
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
        delete c;
    }
    m_clients.clear();
    m_owner = nullptr;
}

void HelperServer::acceptClients()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        struct ucred cred = {};
        socklen_t len = sizeof(cred);
        const bool known =
            getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        if (!known || !peerAllowed(cred.uid, cred.gid, m_options.group)) {
            logLine(QStringLiteral("refused a client (uid %1)").arg(known ? qint64(cred.uid) : -1));
            socket->write(HelperProtocol::encodeError(
                {QStringLiteral("forbidden"), {}, QStringLiteral("not a member of the helper's group")}));
            socket->flush();
            socket->disconnectFromServer();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        auto *client = new Client;
        client->socket = socket;
        m_clients.append(client);
        connect(socket, &QLocalSocket::readyRead, this, [this, client] { readClient(client); });
        connect(socket, &QLocalSocket::disconnected, this, [this, client] { clientGone(client); });
    }
}

void HelperServer::readClient(Client *client)
{
    client->buffer += client->socket->readAll();
    for (;;) {
        const qsizetype nl = client->buffer.indexOf('\n');
        if (nl < 0) {
            if (client->buffer.size() > HelperProtocol::maxLineBytes) {
                // Answer once, then drop everything up to the next newline.
                if (!client->discarding)
                    send(client, HelperProtocol::encodeError(
                                     {QStringLiteral("too-large"), {}, QStringLiteral("message too large")}));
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
        if (!m_clients.contains(client))
            return;
    }
}

void HelperServer::handleLine(Client *client, const QByteArray &line)
{
    const auto parsed = HelperProtocol::parseRequest(line);
    if (const auto *error = std::get_if<HelperProtocol::Error>(&parsed)) {
        send(client, HelperProtocol::encodeError(*error));
        return;
    }
    const auto &request = std::get<HelperProtocol::Request>(parsed);
    if (std::holds_alternative<HelperProtocol::Hello>(request)) {
        client->greeted = true;
        send(client, HelperProtocol::encodeHello());
        send(client, HelperProtocol::encodeState(m_state));
        return;
    }
    if (!client->greeted) {
        send(client, HelperProtocol::encodeError(
                         {QStringLiteral("out-of-order"), {}, QStringLiteral("say hello first")}));
        return;
    }
    if (const auto *c = std::get_if<HelperProtocol::Connect>(&request))
        handleConnect(client, *c);
    else if (std::holds_alternative<HelperProtocol::Disconnect>(request))
        handleDisconnect();
    else if (const auto *k = std::get_if<HelperProtocol::KillSwitch>(&request))
        handleKillSwitch(client, k->enabled);
    else if (std::holds_alternative<HelperProtocol::Status>(request))
        send(client, HelperProtocol::encodeState(m_state));
}

void HelperServer::handleConnect(Client *client, const HelperProtocol::Connect &request)
{
    if (m_tunnel->isRunning()) {
        send(client,
             HelperProtocol::encodeError(
                 {QStringLiteral("out-of-order"), {}, QStringLiteral("a tunnel is already running")}));
        return;
    }
    HelperProtocol::Connect dial = request;
    // The kill switch needs the server's address; a host name is resolved once, here.
    if (QHostAddress(dial.server).isNull()) {
        const QHostInfo info = QHostInfo::fromName(dial.server);
        if (info.addresses().isEmpty()) {
            m_owner = client;
            setState(2);
            dialError(Tunnel::ConnectionRefused,
                      QStringLiteral("The VPN server's name could not be resolved."));
            tunnelStopped();
            return;
        }
        dial.server = info.addresses().constFirst().toString();
    }
    m_owner = client;
    m_userDisconnect = false;
    m_dialFailed = false;
    m_killSwitchWanted = dial.killSwitch;
    m_serverAddress = dial.server;
    m_serverPort = dial.port;
    m_serverProtocol = HelperProtocol::protocolName(dial.protocol);
    logLine(QStringLiteral("dialling %1 port %2 (%3)%4")
                .arg(dial.server)
                .arg(dial.port)
                .arg(m_serverProtocol, dial.killSwitch ? QStringLiteral(", kill switch on") : QString()));
    setState(2);
    QString error;
    if (m_killSwitchWanted && !applyKillSwitch(&error)) {
        logLine(error);
        dialError(Tunnel::ConnectionRefused, QStringLiteral("The kill switch could not be set up."));
        tunnelStopped();
        return;
    }
    if (!m_tunnel->start(dial, &error)) {
        logLine(error);
        dialError(Tunnel::ConnectionRefused, QStringLiteral("The VPN connection could not be started."));
        tunnelStopped();
    }
}

void HelperServer::handleDisconnect()
{
    m_userDisconnect = true;
    m_killSwitchWanted = false;
    if (m_tunnel->isRunning()) {
        setState(5);
        m_tunnel->stop();
        return;
    }
    removeKillSwitch();
    broadcast(HelperProtocol::encodeState(m_state));
}

void HelperServer::handleKillSwitch(Client *client, bool enabled)
{
    m_killSwitchWanted = enabled;
    QString error;
    if (!enabled) {
        removeKillSwitch();
    } else if (m_tunnel->isRunning() && !applyKillSwitch(&error)) {
        logLine(error);
        send(client,
             HelperProtocol::encodeError(
                 {QStringLiteral("failed"), {}, QStringLiteral("The kill switch could not be set up.")}));
        return;
    }
    send(client, HelperProtocol::encodeOk(QStringLiteral("killSwitch")));
}

void HelperServer::clientGone(Client *client)
{
    m_clients.removeAll(client);
    client->socket->deleteLater();
    if (m_owner == client) {
        m_owner = nullptr;
        // An app that quits or crashes with the kill switch off leaves nothing behind; with it on,
        // the tunnel and its rules stay until someone disconnects.
        if (!m_killSwitchWanted && m_tunnel->isRunning()) {
            m_userDisconnect = true;
            setState(5);
            m_tunnel->stop();
        }
    }
    delete client;
}

void HelperServer::dialError(int code, const QString &message)
{
    m_dialFailed = true;
    logLine(QStringLiteral("dial failed: %1").arg(message));
    broadcast(HelperProtocol::encodeDialError(code, message));
}

void HelperServer::applyDns()
{
    const QStringList servers = m_tunnel->dnsServers();
    if (m_options.resolvConf.isEmpty() || servers.isEmpty())
        return;
    QFile f(m_options.resolvConf);
    if (!m_savedResolvConf) {
        if (!f.open(QIODevice::ReadOnly)) {
            logLine(QStringLiteral("cannot read %1; DNS left alone").arg(m_options.resolvConf));
            return;
        }
        m_savedResolvConf = f.readAll();
        f.close();
    }
    // Rewritten in place: the file may be a bind mount or a link that a rename would replace.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(OpenVpnConfig::resolvConf(servers)) < 0)
        logLine(QStringLiteral("cannot write %1").arg(m_options.resolvConf));
}

void HelperServer::restoreDns()
{
    if (!m_savedResolvConf)
        return;
    QFile f(m_options.resolvConf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(*m_savedResolvConf) < 0) {
        logLine(QStringLiteral("cannot restore %1").arg(m_options.resolvConf));
        return;
    }
    m_savedResolvConf.reset();
}

void HelperServer::tunnelStopped()
{
    restoreDns();
    // A user's disconnect or a failed dial ends the wish for a tunnel, and with it the kill switch;
    // a drop keeps the rules so nothing leaks until the app redials or the user gives up.
    if (m_userDisconnect || m_dialFailed) {
        m_killSwitchWanted = false;
        removeKillSwitch();
    }
    setState(1);
}

bool HelperServer::applyKillSwitch(QString *error)
{
    if (!m_killSwitch->apply(m_serverAddress, m_serverPort, m_serverProtocol, error))
        return false;
    m_killSwitchApplied = true;
    return true;
}

void HelperServer::removeKillSwitch()
{
    QString error;
    if (m_killSwitchApplied && !m_killSwitch->remove(&error))
        logLine(error);
    else
        m_killSwitchApplied = false;
}

void HelperServer::setState(int state)
{
    m_state = state;
    broadcast(HelperProtocol::encodeState(state));
}

void HelperServer::broadcast(const QByteArray &line)
{
    for (Client *c : std::as_const(m_clients))
        if (c->greeted)
            send(c, line);
}

void HelperServer::send(Client *client, const QByteArray &line)
{
    client->socket->write(line);
}
