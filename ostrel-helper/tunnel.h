#pragma once

#include "ostrel-helper/helperprotocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalSocket;
class QProcess;
class QTimer;

// One OpenVPN client process and its management connection. start() writes a private folder
// (0700) with the config and the server CA, runs OpenVPN with nothing but "--config <file>",
// releases its hold and answers its credential queries from memory (never a file). OpenVPN drops
// its privileges once set up and may not be able to remove the host route it added to the
// server, so that route is removed here when it ends. Signals come on the helper's thread; stopped() always comes last, once the process is
// gone and the folder removed.
class Tunnel : public QObject
{
    Q_OBJECT
public:
    // Dial error codes shared with the app's SDK.
    enum DialError
    {
        InvalidCredentials = 1101,
        ConnectionRefused = 1103,
        ConnectionInterrupted = 1104,
    };

    Tunnel(QString openvpnProgram, QString workDir, QObject *parent = nullptr);
    ~Tunnel() override;

    // What an earlier helper left behind (it crashed or was killed): its OpenVPN, the tunnel
    // device, the host route to its server and the folder. Called once at start.
    static void reapLeftover(const QString &workDir, const QString &ipProgram);
    void setIpProgram(QString program) { m_ip = std::move(program); }
    // Whether the kernel can make an ovpn-dco device (tried in a network namespace of its own).
    static bool kernelOffersDco(const QString &ipProgram);
    void setDataChannelOffload(bool on) { m_offload = on; }
    bool dataChannelOffload() const { return m_offload; }

    bool start(const HelperProtocol::Connect &request, QString *error);
    void stop();
    bool isRunning() const;
    bool isConnected() const { return m_connected; }
    // Resolvers the server pushed for this run (known once connected).
    QStringList dnsServers() const { return m_dnsServers; }

    static constexpr int dialTimeoutMs = 30000;

signals:
    void connected();
    void bytesTransmitted(qint64 received, qint64 sent);
    void dialFailed(int code, const QString &message);
    void dropped();
    void stopped();

private:
    void tryManagement();
    void readManagement();
    void handleLine(const QByteArray &line);
    void fail(int code, const QString &message);
    void processFinished();
    void removeFiles();
    void removeHostRoute();
    void forgetCredentials();

    QString m_openvpn;
    QString m_workDir;
    QString m_ip = QStringLiteral("/usr/sbin/ip");
    QString m_managementPath;
    QString m_server;
    QString m_username; // kept only while the tunnel runs: OpenVPN asks at every negotiation
    QString m_password;
    QStringList m_hostRouteRemoval; // "ip" arguments, once OpenVPN logged the route it added
    QProcess *m_process = nullptr;
    QLocalSocket *m_management = nullptr;
    QTimer *m_managementRetry = nullptr;
    QTimer *m_dialTimer = nullptr;
    QByteArray m_logBuffer;
    QStringList m_dnsServers;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_reported = false; // a failure or a drop was signalled for this run
    bool m_authFailed = false;
    bool m_offload = false;
};
