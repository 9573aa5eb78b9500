#pragma once

#include <QByteArray>
#include <QString>

// The kill switch: an nftables table of our own whose output chain lets through only loopback,
// the tunnel interface, OpenVPN's own (marked) packets to the VPN server's address and port, and
// IPv6 neighbour discovery; its forward chain only what goes to or comes from the tunnel.
// Replacing and removing the table are each one atomic nft transaction.
class KillSwitch
{
public:
    explicit KillSwitch(QString nftProgram);

    static constexpr char tableName[] = "ostrel_killswitch";

    // Where the tunnel's own traffic leaves: a device (OpenVPN's, or strongSwan's user-space
    // IPsec), or the kernel's IPsec policies.
    struct TunnelPath
    {
        QString interface;
        bool kernelIpsec = false;
    };

    // The nft script for a server (validated IP literal; a v4-mapped IPv6 one counts as IPv4), port
    // and "udp"/"tcp" (OpenVPN) or "ikev2"/"ipsec" (IKE on UDP 500 and 4500, and the given port;
    // ESP too on the kernel path). Pure.
    static QByteArray rules(const QString &serverAddress, int port, const QString &protocol,
                            const TunnelPath &tunnel);
    static QByteArray rules(const QString &serverAddress, int port, const QString &protocol,
                            const QString &tunnelInterface)
    {
        return rules(serverAddress, port, protocol, TunnelPath{tunnelInterface});
    }
    static QByteArray removal();

    static constexpr char guardTableName[] = "ostrel_guard";

    bool apply(const QString &serverAddress, int port, const QString &protocol, const TunnelPath &tunnel,
               QString *error);
    // Removes the table if the ruleset has it, whoever put it there; succeeds when it is absent.
    bool remove(QString *error);
    // Whether the ruleset holds the table now (asks nft, so a table left by an earlier run counts).
    bool present() const;

    // While a tunnel dials or runs, kill switch or not: IPv6 leaves only through the tunnel.
    static QByteArray guardRules(const TunnelPath &tunnel);
    static QByteArray guardRules(const QString &tunnelInterface) { return guardRules(TunnelPath{tunnelInterface}); }
    bool applyTunnelGuard(QString *error, const TunnelPath &tunnel);
    bool removeTunnelGuard(QString *error);

private:
    bool run(const QByteArray &script, QString *error) const;

    QString m_nft;
};
