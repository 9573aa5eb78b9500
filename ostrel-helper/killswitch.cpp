#include "ostrel-helper/killswitch.h"

#include "ostrel-helper/openvpnconfig.h"

#include <QHostAddress>
#include <QProcess>

KillSwitch::KillSwitch(QString nftProgram) : m_nft(std::move(nftProgram)) {}

namespace {

// What the link needs to keep working for IPv6: neighbour discovery and router messages. A hop
// limit of 255 means the packet never left the link, so nothing else can pass as one of these.
QByteArray neighbourDiscovery()
{
    return "    ip6 hoplimit 255 icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
           "nd-neighbor-advert } accept\n";
}

QByteArray mark()
{
    return "meta mark " + QByteArray::number(OpenVpnConfig::socketMark);
}

// Packets the kernel will encrypt (output) or has decrypted (input, forward) under an IPsec policy.
QByteArray ipsecPolicy(bool kernelIpsec)
{
    return kernelIpsec ? QByteArray("    rt ipsec exists accept\n    meta ipsec exists accept\n") : QByteArray();
}

} // namespace

QByteArray KillSwitch::rules(const QString &serverAddress, int port, const QString &protocol,
                             const TunnelPath &tunnel)
{
    const QString server = OpenVpnConfig::normalizedAddress(serverAddress);
    const bool v6 = QHostAddress(server).protocol() == QAbstractSocket::IPv6Protocol;
    const QByteArray tun = '"' + tunnel.interface.toLatin1() + '"';
    const QByteArray daddr = QByteArray(v6 ? "ip6" : "ip") + " daddr " + server.toLatin1();
    const bool ike = protocol == QLatin1String("ikev2") || protocol == QLatin1String("ipsec");
    // "add" then "delete" makes the replacement work whether or not the table exists yet.
    QByteArray s;
    s += "add table inet " + QByteArray(tableName) + "\n";
    s += "delete table inet " + QByteArray(tableName) + "\n";
    s += "table inet " + QByteArray(tableName) + " {\n";
    s += "  chain output {\n";
    s += "    type filter hook output priority 0; policy drop;\n";
    s += "    oifname \"lo\" accept\n";
    s += "    oifname " + tun + " accept\n";
    s += ipsecPolicy(tunnel.kernelIpsec);
    // Only the tunnel daemon's own socket carries the mark: no other process reaches the server.
    if (ike) {
        QByteArray ports = "500, 4500";
        if (port != 500 && port != 4500)
            ports += ", " + QByteArray::number(port);
        s += "    " + mark() + " " + daddr + " udp dport { " + ports + " } accept\n";
        // The kernel's ESP packets come from no socket, so they carry no mark.
        if (tunnel.kernelIpsec)
            s += "    " + daddr + " meta l4proto esp accept\n";
    } else {
        s += "    " + mark() + " " + daddr + " " + protocol.toLatin1() + " dport " + QByteArray::number(port) +
             " accept\n";
    }
    s += neighbourDiscovery();
    s += "  }\n";
    // Whatever this machine routes for others (containers, VMs) goes through the tunnel or nowhere.
    s += "  chain forward {\n";
    s += "    type filter hook forward priority 0; policy drop;\n";
    s += "    oifname " + tun + " accept\n";
    s += "    iifname " + tun + " accept\n";
    s += ipsecPolicy(tunnel.kernelIpsec);
    s += "  }\n";
    s += "}\n";
    return s;
}

namespace {

QByteArray removalOf(const char *table)
{
    return "add table inet " + QByteArray(table) + "\ndelete table inet " + QByteArray(table) + "\n";
}

} // namespace

QByteArray KillSwitch::removal()
{
    return removalOf(tableName);
}

bool KillSwitch::apply(const QString &serverAddress, int port, const QString &protocol,
                       const TunnelPath &tunnel, QString *error)
{
    return run(rules(serverAddress, port, protocol, tunnel), error);
}

bool KillSwitch::remove(QString *error)
{
    return run(removal(), error);
}

bool KillSwitch::present() const
{
    QProcess nft;
    nft.start(m_nft, {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"),
                      QLatin1String(tableName)});
    return nft.waitForFinished(10000) && nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0;
}

QByteArray KillSwitch::guardRules(const TunnelPath &tunnel)
{
    // IPv4 is left to the tunnel's routes; IPv6 would otherwise leave beside a tunnel without it.
    const QByteArray tun = '"' + tunnel.interface.toLatin1() + '"';
    QByteArray s = removalOf(guardTableName);
    s += "table inet " + QByteArray(guardTableName) + " {\n";
    s += "  chain output {\n";
    s += "    type filter hook output priority 0; policy accept;\n";
    s += "    meta nfproto != ipv6 accept\n";
    s += "    oifname \"lo\" accept\n";
    s += "    oifname " + tun + " accept\n";
    s += "    " + mark() + " accept\n";
    s += ipsecPolicy(tunnel.kernelIpsec);
    s += neighbourDiscovery();
    s += "    drop\n";
    s += "  }\n";
    s += "  chain forward {\n";
    s += "    type filter hook forward priority 0; policy accept;\n";
    s += "    meta nfproto != ipv6 accept\n";
    s += "    oifname " + tun + " accept\n";
    s += "    iifname " + tun + " accept\n";
    s += ipsecPolicy(tunnel.kernelIpsec);
    s += "    drop\n";
    s += "  }\n";
    s += "}\n";
    return s;
}

bool KillSwitch::applyTunnelGuard(QString *error, const TunnelPath &tunnel)
{
    return run(guardRules(tunnel), error);
}

bool KillSwitch::removeTunnelGuard(QString *error)
{
    return run(removalOf(guardTableName), error);
}

bool KillSwitch::run(const QByteArray &script, QString *error) const
{
    QProcess nft;
    nft.setProgram(m_nft);
    nft.setArguments({QStringLiteral("-f"), QStringLiteral("-")});
    nft.start();
    if (!nft.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start %1").arg(m_nft);
        return false;
    }
    nft.write(script);
    nft.closeWriteChannel();
    if (!nft.waitForFinished(10000) || nft.exitStatus() != QProcess::NormalExit || nft.exitCode() != 0) {
        *error =
            QStringLiteral("nft failed: %1").arg(QString::fromUtf8(nft.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}
