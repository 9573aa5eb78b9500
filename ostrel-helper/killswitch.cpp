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

QByteArray KillSwitch::removal()
{
    return "add table inet " + QByteArray(tableName) + "\ndelete table inet " + QByteArray(tableName) + "\n";
}

bool KillSwitch::apply(const QString &serverAddress, int port, const QString &protocol, QString *error)
{
    if (!run(rules(serverAddress, port, protocol, QLatin1String(OpenVpnConfig::interfaceName)), error))
        return false;
    m_active = true;
    return true;
}

bool KillSwitch::remove(QString *error)
{
    if (!run(removal(), error))
        return false;
    m_active = false;
    return true;
}

bool KillSwitch::run(const QByteArray &script, QString *error)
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
