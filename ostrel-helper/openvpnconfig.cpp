#include "ostrel-helper/openvpnconfig.h"

#include "ostrel-helper/helperprotocol.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace OpenVpnConfig {

QStringList acceptedPushOptions()
{
    // Addresses, routes and the resolvers; keepalive; what 2.6 negotiates for the data channel.
    // Nothing that runs a program, names a file, sets the environment or turns on compression;
    // no "explicit-exit-notify" either: OpenVPN would wait that many seconds at each disconnect.
    return {QStringLiteral("ifconfig "),       QStringLiteral("ifconfig-ipv6 "),
            QStringLiteral("route "),          QStringLiteral("route-ipv6 "),
            QStringLiteral("route-gateway "),  QStringLiteral("redirect-gateway "),
            QStringLiteral("topology "),       QStringLiteral("dhcp-option DNS "),
            QStringLiteral("block-ipv6"),      QStringLiteral("ping "),
            QStringLiteral("ping-restart "),   QStringLiteral("peer-id "),
            QStringLiteral("cipher "),         QStringLiteral("tun-mtu "),
            QStringLiteral("key-derivation "), QStringLiteral("protocol-flags "),
            QStringLiteral("auth-token "),     QStringLiteral("auth-token-user ")};
}

QByteArray clientConfig(const HelperProtocol::Connect &request, const Files &files)
{
    QByteArray c;
    const auto add = [&c](const QString &l) { c += l.toUtf8() + '\n'; };
    add(QStringLiteral("client"));
    add(QStringLiteral("dev %1").arg(QLatin1String(interfaceName)));
    add(QStringLiteral("dev-type tun"));
    add(request.protocol == HelperProtocol::Protocol::Tcp ? QStringLiteral("proto tcp-client")
                                                          : QStringLiteral("proto udp"));
    add(QStringLiteral("remote %1 %2").arg(normalizedAddress(request.server)).arg(request.port));
    add(QStringLiteral("nobind"));
    // The user-space data path: larger socket buffers and device queue ride out bursts instead of
    // dropping them (which TCP inside reads as congestion); AEAD ciphers only, no compression.
    add(QStringLiteral("data-ciphers AES-256-GCM:CHACHA20-POLY1305:AES-128-GCM"));
    add(QStringLiteral("sndbuf %1").arg(socketBufferBytes));
    add(QStringLiteral("rcvbuf %1").arg(socketBufferBytes));
    add(QStringLiteral("txqueuelen 1000"));
    add(QStringLiteral("allow-compression no"));
    if (!files.dataChannelOffload)
        add(QStringLiteral("disable-dco"));
    // Writes to the UDP socket without polling first: safe on Linux, one system call less a packet.
    if (request.protocol != HelperProtocol::Protocol::Tcp)
        add(QStringLiteral("fast-io"));
    // The kill switch lets through only packets with this mark: OpenVPN's own.
    add(QStringLiteral("mark %1").arg(socketMark));
    add(QStringLiteral("remote-cert-tls server"));
    add(QStringLiteral("ca \"%1\"").arg(files.ca));
    // No file: OpenVPN asks over the management interface at every negotiation, and forgets
    // the answer at once, so the network-facing process never holds the password for long.
    add(QStringLiteral("auth-user-pass"));
    add(QStringLiteral("auth-nocache"));
    add(QStringLiteral("management-query-passwords"));
    // An authentication failure ends the process; a drop is reported and the app decides to redial.
    add(QStringLiteral("auth-retry none"));
    add(QStringLiteral("connect-retry-max 1"));
    add(QStringLiteral("server-poll-timeout 10"));
    add(QStringLiteral("hand-window 20"));
    add(QStringLiteral("management \"%1\" unix").arg(files.management));
    add(QStringLiteral("management-hold"));
    if (!files.pid.isEmpty())
        add(QStringLiteral("writepid \"%1\"").arg(files.pid));
    // Once the device, routes and socket are set up, OpenVPN needs no privileges; the tun device
    // and the keys stay open across its own restarts since it could not reopen them.
    if (!files.user.isEmpty()) {
        add(QStringLiteral("user %1").arg(files.user));
        if (!files.group.isEmpty())
            add(QStringLiteral("group %1").arg(files.group));
        add(QStringLiteral("persist-tun"));
    }
    add(QStringLiteral("persist-key"));
    // First match wins; whatever matched no accept line is dropped by the last one.
    for (const QString &prefix : acceptedPushOptions())
        add(QStringLiteral("pull-filter accept \"%1\"").arg(prefix));
    add(QStringLiteral("pull-filter ignore \"\""));
    // No user scripts: routes and addresses are set by OpenVPN itself.
    add(QStringLiteral("script-security 1"));
    add(QStringLiteral("verb 3"));
    return c;
}

QStringList arguments(const QString &configPath)
{
    return {QStringLiteral("--config"), configPath};
}

QByteArray authFile(const HelperProtocol::Connect &request)
{
    return request.username.toUtf8() + '\n' + request.password.toUtf8() + '\n';
}

QByteArray managementQuoted(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out = "\"";
    for (const char ch : utf8) {
        if (ch == '\n' || ch == '\r' || ch == '\0')
            return {};
        if (ch == '\\' || ch == '"')
            out += '\\';
        out += ch;
    }
    return out + '"';
}

QByteArray credentialsReply(const QString &username, const QString &password)
{
    const QByteArray user = managementQuoted(username);
    const QByteArray pass = managementQuoted(password);
    if (user.isEmpty() || pass.isEmpty())
        return {};
    const QByteArray userLine = "username \"Auth\" " + user + '\n';
    const QByteArray passLine = "password \"Auth\" " + pass + '\n';
    if (userLine.size() > maxManagementCommandBytes || passLine.size() > maxManagementCommandBytes)
        return {};
    return userLine + passLine;
}

QByteArray redactedLogLine(const QByteArray &line)
{
    static constexpr char echoed[] = "MANAGEMENT: CMD 'username ";
    const qsizetype at = line.indexOf(echoed);
    if (at < 0)
        return line;
    return line.left(at + qsizetype(sizeof(echoed)) - 1) + "[...]'";
}

QString normalizedAddress(const QString &address)
{
    const QHostAddress a(address);
    if (a.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address;
}

QStringList hostRouteRemoval(const QByteArray &logLine, const QString &server)
{
    // "... net_route_v4_add: 10.77.0.1/32 via 10.77.0.254 dev [NULL] table 0 metric -1"
    const bool v6 = logLine.contains("net_route_v6_add: ");
    const qsizetype at = logLine.indexOf(v6 ? "net_route_v6_add: " : "net_route_v4_add: ");
    if (at < 0)
        return {};
    const QList<QByteArray> words = logLine.mid(at + 18).trimmed().split(' ');
    const QString host = normalizedAddress(server) + (v6 ? QStringLiteral("/128") : QStringLiteral("/32"));
    if (words.size() < 3 || QString::fromLatin1(words.at(0)) != host || words.at(1) != "via" ||
        QHostAddress(QString::fromLatin1(words.at(2))).isNull())
        return {};
    QStringList args;
    if (v6)
        args << QStringLiteral("-6");
    args << QStringLiteral("route") << QStringLiteral("del") << host << QStringLiteral("via")
         << QString::fromLatin1(words.at(2));
    // A device name is only taken when it looks like one; "[NULL]" means none was given.
    static const QRegularExpression device(QStringLiteral("^[A-Za-z0-9_.@-]{1,15}$"));
    if (words.size() >= 5 && words.at(3) == "dev" &&
        device.match(QString::fromLatin1(words.at(4))).hasMatch())
        args << QStringLiteral("dev") << QString::fromLatin1(words.at(4));
    return args;
}

ManagementEvent parseManagementLine(const QByteArray &raw)
{
    QByteArray line = raw;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    ManagementEvent e;
    if (line.startsWith(">STATE:")) {
        // >STATE:time,NAME,detail,local ip,remote ip,...
        const QList<QByteArray> f = line.mid(7).split(',');
        e.kind = ManagementEvent::State;
        e.text = f.size() > 1 ? QString::fromLatin1(f.at(1)) : QString();
        e.detail = f.size() > 2 ? QString::fromLatin1(f.at(2)) : QString();
    } else if (line.startsWith(">BYTECOUNT:")) {
        const QList<QByteArray> f = line.mid(11).split(',');
        bool okIn = false, okOut = false;
        if (f.size() == 2) {
            e.received = f.at(0).toLongLong(&okIn);
            e.sent = f.at(1).toLongLong(&okOut);
        }
        if (okIn && okOut)
            e.kind = ManagementEvent::ByteCount;
    } else if (line.startsWith(">PASSWORD:Verification Failed")) {
        e.kind = ManagementEvent::AuthFailed;
    } else if (line.startsWith(">PASSWORD:Need 'Auth' ")) {
        e.kind = ManagementEvent::NeedCredentials;
    } else if (line.startsWith(">HOLD:")) {
        e.kind = ManagementEvent::Hold;
    } else if (line.startsWith(">FATAL:")) {
        e.kind = ManagementEvent::Fatal;
        e.text = QString::fromUtf8(line.mid(7));
    }
    return e;
}

QStringList pushedDnsServers(const QByteArray &logLine)
{
    const qsizetype at = logLine.indexOf("PUSH_REPLY,");
    if (at < 0)
        return {};
    QByteArray options = logLine.mid(at + 11);
    if (const qsizetype end = options.indexOf('\''); end >= 0)
        options.truncate(end);
    QStringList servers;
    for (const QByteArray &option : options.split(',')) {
        const QList<QByteArray> words = option.trimmed().split(' ');
        if (words.size() == 3 && words.at(0) == "dhcp-option" && words.at(1) == "DNS") {
            const QString address = QString::fromLatin1(words.at(2));
            if (!QHostAddress(address).isNull() && !servers.contains(address))
                servers.append(address);
        }
    }
    return servers;
}

QByteArray resolvConf(const QStringList &servers)
{
    QByteArray out = "# Written by ostrel-helper while the VPN is connected; restored afterwards.\n";
    for (const QString &server : servers)
        out += "nameserver " + server.toLatin1() + '\n';
    return out;
}

} // namespace OpenVpnConfig
