#pragma once

#include "atom/atomtunneldevice.h"
#include "ostrel-helper/helperprotocol.h"
#include "ostrel-helper/killswitch.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include <sys/types.h>

class IkeTunnel;
class QHostInfo;
class QLocalServer;
class QLocalSocket;
class QTimer;
class Tunnel;

struct HelperOptions
{
    QString socketPath;
    gid_t group = 0;  // members of this group may connect; root always may
    QString stateDir; // private folder: the tunnel's files and what must survive a crash
    QString openvpn = QStringLiteral("/usr/sbin/openvpn");
    QString nft = QStringLiteral("/usr/sbin/nft");
    QString ip = QStringLiteral("/usr/sbin/ip");
    QString charon = QStringLiteral("/usr/lib/ipsec/charon"); // strongSwan's daemon, for IKEv2 and IPSec
    QString ipsecPluginDir = QStringLiteral("/usr/lib/ipsec/plugins");
    QString resolvConf; // empty: leave DNS alone; else the file to point at the pushed resolvers
};

// The helper's socket: checks each client's peer credentials, reads the line protocol, runs one
// tunnel at a time and keeps the kill switch. Everything runs on the main thread.
class HelperServer : public QObject
{
    Q_OBJECT
public:
    // A flood of connections must not use up the helper's descriptors.
    static constexpr int maxClientsPerUid = 32;
    static constexpr int maxClients = 256;
    // Answers a client has not read yet; past this it is dropped.
    static constexpr qint64 maxUnsentBytes = 1024 * 1024;
    static constexpr int resolveTimeoutMs = 10000;

    explicit HelperServer(HelperOptions options, QObject *parent = nullptr);
    ~HelperServer() override;

    // Reconciles with what an earlier run left behind, then listens.
    bool listen(QString *error);
    // Clean stop: tunnel down, kill switch removed, socket gone. Blocks briefly.
    void shutdown();

    // Whether a peer with these credentials may talk to the helper.
    static bool peerAllowed(uid_t uid, gid_t gid, gid_t allowedGroup);

private:
    struct Client;

    void reconcile();
    void acceptClients();
    void refuse(QLocalSocket *socket, const QString &code, const QString &message);
    void readClient(Client *client);
    void handleLine(Client *client, const QByteArray &line);
    void handleConnect(Client *client, const HelperProtocol::Connect &request);
    void hostResolved(const QHostInfo &info);
    void cancelLookup();
    void startDial(HelperProtocol::Connect dial);
    void handleDisconnect(Client *client);
    bool tunnelRunning() const;
    void followTunnelDevice();
    void stopTunnel();
    KillSwitch::TunnelPath tunnelPath() const;
    void handleKillSwitch(Client *client, bool enabled);
    bool mayControl(const Client *client) const;
    bool owned() const;
    void setOwner(uid_t uid);
    void releaseOwnerIfIdle();
    void clientGone(Client *client);
    void setState(int state);
    void broadcast(const QByteArray &line);
    void send(Client *client, const QByteArray &line);
    void dialError(int code, const QString &message);
    bool applyKillSwitch(QString *error);
    void removeKillSwitch();
    void setKillSwitchActive(bool active);
    void tunnelStopped();
    void applyDns();
    void restoreDns();
    QString statePath(const char *name) const;
    QString openvpnPath() const; // "dco" or "userspace"

    HelperOptions m_options;
    QLocalServer *m_server = nullptr;
    Tunnel *m_tunnel = nullptr; // OpenVPN
    IkeTunnel *m_ike = nullptr; // strongSwan
    KillSwitch *m_killSwitch = nullptr;
    QList<Client *> m_clients;
    Client *m_dialler = nullptr;  // the connection that dialled the running tunnel
    std::optional<uid_t> m_owner; // whose tunnel and kill switch these are
    bool m_ownerUnknown = false;  // a table left by a crash whose owner was not recorded
    int m_state = 1;              // the SDK's states: 1 disconnected .. 5 disconnecting
    bool m_killSwitchWanted = false;
    std::optional<uid_t> m_wishedBy; // who last asked for the kill switch on or off
    bool m_killSwitchActive = false; // the table is in the ruleset
    bool m_userDisconnect = false;
    bool m_shutDown = false;
    int m_lookupId = -1; // a host name being resolved for a dial
    QTimer *m_lookupTimer = nullptr;
    HelperProtocol::Connect m_pendingDial;
    QString m_serverAddress;
    int m_serverPort = 0;
    QString m_serverProtocol;
    QString m_tunnelInterface = QLatin1String(AtomTunnelDevice::interfaceName); // the running (or last) tunnel's device
    bool m_kernelIpsec = false; // its packets leave through the kernel's IPsec policies
};
