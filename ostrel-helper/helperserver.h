#pragma once

#include "ostrel-helper/helperprotocol.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include <sys/types.h>

class KillSwitch;
class QLocalServer;
class QLocalSocket;
class Tunnel;

struct HelperOptions
{
    QString socketPath;
    gid_t group = 0;  // members of this group may connect; root always may
    QString stateDir; // private working folder for the tunnel
    QString openvpn = QStringLiteral("/usr/sbin/openvpn");
    QString nft = QStringLiteral("/usr/sbin/nft");
    QString resolvConf; // empty: leave DNS alone; else the file to point at the pushed resolvers
};

// The helper's socket: checks each client's peer credentials, reads the line protocol, runs one
// tunnel at a time and keeps the kill switch. Everything runs on the main thread.
class HelperServer : public QObject
{
    Q_OBJECT
public:
    explicit HelperServer(HelperOptions options, QObject *parent = nullptr);
    ~HelperServer() override;

    bool listen(QString *error);
    // Clean stop: tunnel down, kill switch removed, socket gone. Blocks briefly.
    void shutdown();

    // Whether a peer with these credentials may talk to the helper.
    static bool peerAllowed(uid_t uid, gid_t gid, gid_t allowedGroup);

private:
    struct Client;

    void acceptClients();
    void readClient(Client *client);
    void handleLine(Client *client, const QByteArray &line);
    void handleConnect(Client *client, const HelperProtocol::Connect &request);
    void handleDisconnect();
    void handleKillSwitch(Client *client, bool enabled);
    void clientGone(Client *client);
    void setState(int state);
    void broadcast(const QByteArray &line);
    void send(Client *client, const QByteArray &line);
    void dialError(int code, const QString &message);
    bool applyKillSwitch(QString *error);
    void removeKillSwitch();
    void tunnelStopped();
    void applyDns();
    void restoreDns();

    HelperOptions m_options;
    QLocalServer *m_server = nullptr;
    Tunnel *m_tunnel = nullptr;
    KillSwitch *m_killSwitch = nullptr;
    QList<Client *> m_clients;
    Client *m_owner = nullptr; // who dialled the running tunnel
    int m_state = 1;           // the SDK's states: 1 disconnected .. 5 disconnecting
    bool m_killSwitchWanted = false;
    bool m_killSwitchApplied = false;
    bool m_userDisconnect = false;
    bool m_dialFailed = false;
    QString m_serverAddress;
    int m_serverPort = 0;
    QString m_serverProtocol;
    std::optional<QByteArray> m_savedResolvConf; // the file as it was before the tunnel
};
