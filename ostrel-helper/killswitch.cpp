#include "ostrel-helper/killswitch.h"

#include "ostrel-helper/openvpnconfig.h"

#include <QHostAddress>
#include <QProcess>

KillSwitch::KillSwitch(QString nftProgram) : m_nft(std::move(nftProgram)) {}

QByteArray KillSwitch::rules(const QString &serverAddress, int port, const QString &protocol,
                             const QString &tunnelInterface)
{
    const bool v6 = QHostAddress(serverAddress).protocol() == QAbstractSocket::IPv6Protocol;
    // "add" then "delete" makes the replacement work whether or not the table exists yet.
    QByteArray s;
    s += "add table inet " + QByteArray(tableName) + "\n";
    s += "delete table inet " + QByteArray(tableName) + "\n";
    s += "table inet " + QByteArray(tableName) + " {\n";
    s += "  chain output {\n";
    s += "    type filter hook output priority 0; policy drop;\n";
    s += "    oifname \"lo\" accept\n";
    s += "    oifname \"" + tunnelInterface.toLatin1() + "\" accept\n";
    s += "    " + QByteArray(v6 ? "ip6" : "ip") + " daddr " + serverAddress.toLatin1() + " " +
         protocol.toLatin1() + " dport " + QByteArray::number(port) + " accept\n";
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

bool KillSwitch::apply(const QString &serverAddress, int port, const QString &protocol, QString *error)
{
    return run(rules(serverAddress, port, protocol, QLatin1String(OpenVpnConfig::interfaceName)), error);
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

QByteArray KillSwitch::guardRules(const QString &tunnelInterface)
{
    QByteArray s = removalOf(guardTableName);
    s += "table inet " + QByteArray(guardTableName) + " {\n";
    for (const char *hook : {"output", "forward"}) {
        s += "  chain " + QByteArray(hook) + " {\n";
        s += "    type filter hook " + QByteArray(hook) + " priority 0; policy accept;\n";
        s += "    meta nfproto != ipv6 accept\n";
        s += "    oifname \"lo\" accept\n";
        s += "    oifname \"" + tunnelInterface.toLatin1() + "\" accept\n";
        s += "    drop\n";
        s += "  }\n";
    }
    s += "}\n";
    return s;
}

bool KillSwitch::applyTunnelGuard(QString *error)
{
    return run(guardRules(QLatin1String(OpenVpnConfig::interfaceName)), error);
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
