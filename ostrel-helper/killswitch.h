#pragma once

#include <QByteArray>
#include <QString>

// The kill switch: an nftables table of our own whose output chain lets through only loopback,
// the tunnel interface and the VPN server's address and port. Replacing and removing the table
// are each one atomic nft transaction.
class KillSwitch
{
public:
    explicit KillSwitch(QString nftProgram);

    static constexpr char tableName[] = "ostrel_killswitch";

    // The nft script for a server (validated IP literal), port and "udp"/"tcp". Pure.
    static QByteArray rules(const QString &serverAddress, int port, const QString &protocol,
                            const QString &tunnelInterface);
    static QByteArray removal();

    bool apply(const QString &serverAddress, int port, const QString &protocol, QString *error);
    bool remove(QString *error);
    bool isActive() const { return m_active; }

private:
    bool run(const QByteArray &script, QString *error);

    QString m_nft;
    bool m_active = false;
};
