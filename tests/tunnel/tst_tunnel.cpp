// The real tunnel end to end, inside the lab's client namespace (sandbox/lab/with-lab): the demo
// account's VPN manager on the helper engine, ostrel-helper running OpenVPN and the kill switch,
// the lab's OpenVPN server and IP echo on the other side of a veth pair.
#include "atom/atomconfiguration.h"
#include "atom/atomcountry.h"
#include "atom/atomengine.h"
#include "atom/atommanager.h"
#include "atom/atomproperties.h"
#include "atom/helperengine.h"
#include "platform/settingskeys.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "support/liveplatform.h"
#include "support/sandboxprocess.h"
#include "vpn/atomsetup.h"
#include "vpn/vpnmanager.h"
#include "vpn/vpnstatelistener.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>

namespace {

const QString kDemoEmail = QStringLiteral("demo@ostrel.test");
const char kTunnelDevice[] = "/sys/class/net/ostrel0";
const QByteArray kHomeResolvConf = "nameserver 192.0.2.53\n";

class StateLog : public VPNStateListener
{
public:
    QStringList states;
    QList<int> dialErrorCodes;
    void onStateChange(const QString &name) override { states.append(name); }
    void onDialErrorWithError(const OstrelError &error, const Details &) override
    {
        dialErrorCodes.append(error.code);
    }
};

QString labDir()
{
    return qEnvironmentVariable("OSTREL_LAB_DIR");
}

QString labValue(const QString &key)
{
    const QSettings env(QDir(labDir()).filePath(QStringLiteral("lab.env")), QSettings::IniFormat);
    return env.value(key).toString();
}

bool runLab(const QString &command)
{
    QProcess lab;
    lab.setProcessChannelMode(QProcess::ForwardedChannels);
    lab.start(qEnvironmentVariable("OSTREL_LAB_SCRIPT"), {command, QStringLiteral("--dir"), labDir()});
    return lab.waitForFinished(20000) && lab.exitStatus() == QProcess::NormalExit && lab.exitCode() == 0;
}

bool killSwitchTablePresent()
{
    QProcess nft;
    nft.start(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("tables")});
    nft.waitForFinished(5000);
    return nft.readAllStandardOutput().contains("ostrel_killswitch");
}

} // namespace

class TestTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (labDir().isEmpty())
            QSKIP("Runs inside the tunnel lab only (sandbox/lab/with-lab).");
        m_sandbox = std::make_unique<SandboxProcess>(QStringList{},
                                                     QDir(labDir()).filePath(QStringLiteral("sandbox")));
        QVERIFY2(m_sandbox->start(), qPrintable(m_sandbox->errorString()));
        m_live = std::make_unique<LivePlatform>(*m_sandbox);

        // The helper points this file (standing in for /etc/resolv.conf) at the pushed resolver.
        m_resolvConf = QDir(labDir()).filePath(QStringLiteral("resolv.conf"));
        QFile resolv(m_resolvConf);
        QVERIFY(resolv.open(QIODevice::WriteOnly));
        resolv.write(kHomeResolvConf);
        resolv.close();
        m_socket = QDir(labDir()).filePath(QStringLiteral("helper.sock"));
        m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_helper.start(
            qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/ostrel-helper/ostrel-helper"),
            {QStringLiteral("--socket"), m_socket, QStringLiteral("--group"), QStringLiteral("0"),
             QStringLiteral("--state-dir"), QDir(labDir()).filePath(QStringLiteral("helper-state")),
             QStringLiteral("--resolv-conf"), m_resolvConf});
        QVERIFY(m_helper.waitForReadyRead(10000));
        QVERIFY(m_helper.readAllStandardOutput().startsWith("listening on"));
        QVERIFY(HelperEngine::helperAnswers(m_socket));
    }

    void cleanupTestCase()
    {
        if (m_helper.state() == QProcess::NotRunning)
            return;
        m_helper.terminate();
        QVERIFY(m_helper.waitForFinished(10000));
        QCOMPARE(m_helper.exitCode(), 0);
        QVERIFY(!killSwitchTablePresent());
        QVERIFY(!QFile::exists(QString::fromLatin1(kTunnelDevice)));
    }

    void init()
    {
        m_session = std::make_unique<SessionManager>(m_live->platform);
        m_subscriptions = std::make_unique<SubscriptionService>(m_session.get());
        AtomConfiguration config = AtomSetup::configuration(m_live->config, QStringLiteral("com.ostrel.vpn"));
        config.setHelperSocketPath(m_socket);
        config.setSimulatedEngineAllowed(false);
        m_atom = std::make_unique<AtomManager>(config, AtomManager::engineForLaunch(config));
        QVERIFY(qobject_cast<HelperEngine *>(m_atom->engine()));
        m_vpn = std::make_unique<VPNManager>(m_live->platform, m_session.get(), m_subscriptions.get(),
                                             [this] { return m_atom.get(); });
        m_log = StateLog();
        m_vpn->addStateListener(&m_log);
        m_live->defaults.setValue(SettingsKeys::KillSwitch, false);

        // The demo account: its VPN credentials and its trial, whose data counter shows the packets.
        const QJsonObject login = m_sandbox->login(kDemoEmail, QStringLiteral("OstrelDemo-2026"));
        QVERIFY(login.contains(QStringLiteral("accessToken")));
        m_session->saveLoginSession(login);
        bool refreshed = false;
        m_session->refreshVpnCredentials([&refreshed] { refreshed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed, 20000); // a loaded machine hashes slowly
        bool fetched = false;
        m_subscriptions->fetchCurrent(
            [&fetched](const std::optional<OstrelSubscription> &) { fetched = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fetched, 20000);
        bool bound = false;
        m_vpn->initializeWithCompletion([&bound](bool ok) { bound = ok; });
        QVERIFY(bound);
        m_vpn->configureCredentials(
            VPNCredentials::initWithUsername(m_session->getVpnUsername(), m_session->getVpnPassword()));
        m_live->defaults.remove(VPNManager::trialDataKey(kDemoEmail));
    }

    void cleanup()
    {
        if (m_vpn && m_vpn->getCurrentStatus() == VPNManager::Connected) {
            m_vpn->disconnect();
            QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Disconnected, 15000);
        }
        m_vpn.reset();
        m_atom.reset();
        m_subscriptions.reset();
        m_session.reset();
    }

    void dialsCountsAndDisconnects_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("tunnelAddressKey");
        QTest::newRow("udp") << "UDP"
                             << "UDP_TUNNEL_ADDRESS";
        QTest::newRow("tcp") << "TCP"
                             << "TCP_TUNNEL_ADDRESS";
    }

    void dialsCountsAndDisconnects()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, tunnelAddressKey);
        const QString home = labValue(QStringLiteral("CLIENT_ADDRESS"));
        QCOMPARE(echo(), home);

        dial(protocol);
        QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Connected, 20000);
        QVERIFY(QFile::exists(QString::fromLatin1(kTunnelDevice)));
        QCOMPARE(echo(), labValue(tunnelAddressKey));
        QVERIFY(resolvConf().contains("nameserver " + labValue(tunnelAddressKey).toLatin1() + '\n'));
        // OpenVPN's byte counts reach the manager: the trial counter grows.
        QTRY_VERIFY_WITH_TIMEOUT(m_vpn->trialDataUsed() > 0, 10000);

        m_vpn->disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Disconnected, 15000);
        QVERIFY(m_live->defaults.doubleForKey(VPNManager::trialDataKey(kDemoEmail)) > 0);
        QCOMPARE(m_log.states, (QStringList{"CONNECTING", "CONNECTED", "DISCONNECTING", "DISCONNECTED"}));
        QVERIFY(m_log.dialErrorCodes.isEmpty());
        QVERIFY(!QFile::exists(QString::fromLatin1(kTunnelDevice)));
        QVERIFY(!killSwitchTablePresent());
        QCOMPARE(resolvConf(), kHomeResolvConf);
        QCOMPARE(echo(), home);
    }

    void wrongCredentialsEndInTheDialError()
    {
        m_vpn->configureCredentials(VPNCredentials::initWithUsername(m_session->getVpnUsername(),
                                                                     QStringLiteral("not-the-password")));
        dial(QStringLiteral("UDP"));
        QTRY_COMPARE_WITH_TIMEOUT(m_log.dialErrorCodes.size(), 1, 20000);
        QCOMPARE(m_log.dialErrorCodes.first(), int(AtomError::InvalidCredentials));
        QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Disconnected, 10000);
        QCOMPARE(m_log.states, (QStringList{"CONNECTING", "ERROR", "DISCONNECTED"}));
        QVERIFY(!m_vpn->wantsConnection());
        QVERIFY(!QFile::exists(QString::fromLatin1(kTunnelDevice)));
    }

    // The server goes away mid-session: the kill switch keeps everything but the tunnel blocked,
    // the manager redials 2 seconds after the drop, and a user's disconnect opens the way again.
    void serverLossWithKillSwitchRedialsWithoutLeaking()
    {
        m_live->defaults.setValue(SettingsKeys::KillSwitch, true);
        const QString home = labValue(QStringLiteral("CLIENT_ADDRESS"));
        const QString tunnel = labValue(QStringLiteral("UDP_TUNNEL_ADDRESS"));

        dial(QStringLiteral("UDP"));
        QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Connected, 20000);
        QVERIFY(killSwitchTablePresent());
        QCOMPARE(echo(), tunnel);

        QVERIFY(runLab(QStringLiteral("stop-server")));
        QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Disconnected, 20000);
        QVERIFY(m_vpn->wantsConnection());
        QVERIFY(!QFile::exists(QString::fromLatin1(kTunnelDevice)));
        QVERIFY(killSwitchTablePresent());
        QCOMPARE(echo(), QString()); // blocked: no leak while the tunnel is down

        QVERIFY(runLab(QStringLiteral("start-server")));
        QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Connected, 20000);
        QCOMPARE(m_log.states,
                 (QStringList{"CONNECTING", "CONNECTED", "DISCONNECTED", "CONNECTING", "CONNECTED"}));
        QCOMPARE(m_vpn->autoReconnectAttempts(), 0);
        QCOMPARE(echo(), tunnel);

        m_vpn->disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Disconnected, 15000);
        QVERIFY(!killSwitchTablePresent());
        QCOMPARE(echo(), home);
    }

private:
    void dial(const QString &protocol)
    {
        AtomCity city(QStringLiteral("Frankfurt"));
        city.setCountry(QStringLiteral("DE"));
        m_vpn->connectWithProperties(AtomProperties::initWithCity(city, AtomProtocol(protocol, protocol)));
    }

    QByteArray resolvConf() const
    {
        QFile f(m_resolvConf);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The lab echo's answer, or "" when the request fails.
    QString echo()
    {
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(labValue(QStringLiteral("ECHO_URL"))));
        request.setTransferTimeout(3000);
        QNetworkReply *reply = nam.get(request);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const QString answer = reply->error() == QNetworkReply::NoError
                                   ? QString::fromLatin1(reply->readAll()).trimmed()
                                   : QString();
        delete reply;
        return answer;
    }

    std::unique_ptr<SandboxProcess> m_sandbox;
    std::unique_ptr<LivePlatform> m_live;
    QProcess m_helper;
    QString m_socket;
    QString m_resolvConf;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<SubscriptionService> m_subscriptions;
    std::unique_ptr<AtomManager> m_atom;
    std::unique_ptr<VPNManager> m_vpn;
    StateLog m_log;
};

QTEST_GUILESS_MAIN(TestTunnel)
#include "tst_tunnel.moc"
