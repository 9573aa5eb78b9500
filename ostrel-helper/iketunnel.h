#pragma once

#include "ostrel-helper/helperprotocol.h"
#include "ostrel-helper/ipsecprobe.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QLocalSocket;
class QProcess;
class QTimer;

// One strongSwan daemon (charon) of the helper's own and the single connection of a dial. start()
// writes the private folder (0700: settings only, no secret), runs charon with that folder as its
// /run, then over VICI loads the connection and the user's password (from memory), initiates and
// follows the SA events. Same signals as the OpenVPN tunnel; stopped() always comes last, once
// charon is gone and the folder removed.
class IkeTunnel : public QObject
{
    Q_OBJECT
public:
    IkeTunnel(QString charonProgram, QString workDir, IpsecProbe::DataPath path, QObject *parent = nullptr);
    ~IkeTunnel() override;

    // What an earlier helper left: its charon (found by the pid file in the folder, checked
    // against /proc) and the folder. Called once at start.
    static void reapLeftover(const QString &workDir, const QString &ipProgram);
    void setDataPath(IpsecProbe::DataPath path) { m_path = path; }
    IpsecProbe::DataPath dataPath() const { return m_path; }

    bool start(const HelperProtocol::Connect &request, QString *error);
    void stop();
    bool isRunning() const { return m_process != nullptr; }
    bool isConnected() const { return m_connected; }
    QStringList dnsServers() const { return m_dnsServers; }
    // The user-space path's TUN device: charon's own, once it runs ("ipsec0" until then, or when
    // another strongSwan took that name first, the next free one).
    QString interfaceName() const;

    static constexpr int dialTimeoutMs = 30000;

signals:
    void connected();
    void bytesTransmitted(qint64 received, qint64 sent);
    void dialFailed(int code, const QString &message);
    void dropped();
    void stopped();

private:
    void tryVici();
    void readControl();
    void readInitiate();
    void handleEvent(const QByteArray &name, const QVariantMap &message);
    void request(const QByteArray &command, const QVariantMap &message = {});
    void fail(int code, const QString &message);
    void processFinished();
    void forgetCredentials();
    void pollBytes();

    QString m_charon;
    QString m_workDir;
    IpsecProbe::DataPath m_path;
    HelperProtocol::Connect m_request; // password kept only until it is loaded into charon
    QProcess *m_process = nullptr;
    QLocalSocket *m_control = nullptr;  // commands and SA events
    QLocalSocket *m_initiate = nullptr; // the initiate command, which blocks until the SA is up
    QByteArray m_controlBuffer;
    QByteArray m_initiateBuffer;
    QList<QByteArray> m_pending; // commands awaiting their answers, in order
    QTimer *m_viciRetry = nullptr;
    QTimer *m_dialTimer = nullptr;
    QTimer *m_bytesTimer = nullptr;
    QByteArray m_logBuffer;
    QStringList m_dnsServers;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_reported = false;
    bool m_authFailed = false;
    QString m_interface;
};
