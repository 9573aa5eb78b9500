#include "ostrel-helper/openvpnconfig.h"

#include "ostrel-helper/helperprotocol.h"

#include <QHostAddress>

namespace OpenVpnConfig {

QByteArray clientConfig(const HelperProtocol::Connect &request, const Files &files)
{
    QByteArray c;
    const auto add = [&c](const QString &l) { c += l.toUtf8() + '\n'; };
    add(QStringLiteral("client"));
    add(QStringLiteral("dev %1").arg(QLatin1String(interfaceName)));
    add(QStringLiteral("dev-type tun"));
    add(request.protocol == HelperProtocol::Protocol::Tcp ? QStringLiteral("proto tcp-client")
                                                          : QStringLiteral("proto udp"));
    add(QStringLiteral("remote %1 %2").arg(request.server).arg(request.port));
    add(QStringLiteral("nobind"));
    add(QStringLiteral("persist-key"));
    add(QStringLiteral("remote-cert-tls server"));
    add(QStringLiteral("ca \"%1\"").arg(files.ca));
    add(QStringLiteral("auth-user-pass \"%1\"").arg(files.auth));
    add(QStringLiteral("auth-nocache"));
    // An authentication failure ends the process; a drop is reported and the app decides to redial.
    add(QStringLiteral("auth-retry none"));
    add(QStringLiteral("connect-retry-max 1"));
    add(QStringLiteral("server-poll-timeout 10"));
    add(QStringLiteral("hand-window 20"));
    add(QStringLiteral("management \"%1\" unix").arg(files.management));
    add(QStringLiteral("management-hold"));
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
