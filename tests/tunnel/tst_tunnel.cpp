// The real tunnel end to end, inside the lab's client namespace (sandbox/lab/with-lab): the demo
// account's VPN manager on the helper engine, ostrel-helper running OpenVPN and the kill switch,
// the lab's OpenVPN server and IP echo on the other side of a veth pair. The leak table counts,
// on the client's outer interface, every packet that leaves outside the tunnel's own flow.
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
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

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

QByteArray run(const QString &program, const QStringList &args, int timeoutMs = 10000)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(timeoutMs);
    return p.readAllStandardOutput();
}

bool runs(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool tablePresent(const char *name)
{
    const QByteArray tables = run(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("tables")});
    return tables.contains(QByteArray("table inet ") + name + '\n');
}

bool killSwitchTablePresent()
{
    return tablePresent("ostrel_killswitch");
}

// The lab's counters of packets that left the client's veth outside the tunnels' flows.
struct Outside
{
    qint64 v4 = -1;
    qint64 v6 = -1;
    bool operator==(const Outside &) const = default;
};

// Packets of a named counter in "nft list counters" output, or -1.
qint64 counterPackets(const QByteArray &listing, const QByteArray &counter)
{
    const qsizetype at = listing.indexOf("counter " + counter + " {");
    const qsizetype n = at < 0 ? -1 : listing.indexOf("packets ", at);
    return n < 0 ? qint64(-1) : listing.mid(n + 8, listing.indexOf(' ', n + 8) - n - 8).toLongLong();
}

Outside outsideCounts()
{
    const QByteArray listing = run(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("counters"),
                                                           QStringLiteral("table"), QStringLiteral("inet"),
                                                           QStringLiteral("ostrel_lab_watch")});
    return {counterPackets(listing, "outside4"), counterPackets(listing, "outside6")};
}

// The server's neighbour solicitations to the client, and the client's answers.
struct Neighbour
{
    qint64 solicited = -1;
    qint64 answered = -1;
};

Neighbour serverNeighbourCounts()
{
    const QByteArray listing =
        run(QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), labValue(QStringLiteral("SERVER_NS")),
             QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("counters"),
             QStringLiteral("table"), QStringLiteral("inet"), QStringLiteral("ostrel_lab_nd")});
    return {counterPackets(listing, "solicited"), counterPackets(listing, "answered")};
}

// OpenVPN processes in this namespace: the helper's clients (the lab's servers run next door).
QByteArray netNamespaceOf(const QByteArray &pid)
{
    char target[64] = {};
    const ssize_t n = ::readlink(("/proc/" + pid + "/ns/net").constData(), target, sizeof(target) - 1);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

QList<int> processesHere(const QByteArray &name)
{
    const QByteArray ownNet = netNamespaceOf("self");
    QList<int> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const int pid = entry.toInt();
        if (pid <= 0)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.read(64).trimmed() == name &&
            netNamespaceOf(QByteArray::number(pid)) == ownNet)
            pids.append(pid);
    }
    return pids;
}

QList<int> ourOpenVpnProcesses()
{
    return processesHere("openvpn");
}

// The helper's strongSwan daemon (the lab's responder runs in the server's namespace).
QList<int> ourCharonProcesses()
{
    return processesHere("charon");
}

// strongSwan's user-space IPsec device.
const char kIkeDevice[] = "/sys/class/net/ipsec0";

// Files under dir that hold the secret (the credentials must never be written anywhere).
QStringList filesHolding(const QString &dir, const QByteArray &secret)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.read(1 << 20).contains(secret))
            found.append(f.fileName());
    }
    return found;
}

// Host routes to the lab's servers (OpenVPN adds one to keep the server out of the tunnel).
QByteArray hostRouteToServer()
{
    const auto routes = [](const char *family, const QString &prefix) {
        return run(QStringLiteral("ip"), {QLatin1String(family), QStringLiteral("route"),
                                          QStringLiteral("show"), QStringLiteral("exact"), prefix});
    };
    return (routes("-4", labValue(QStringLiteral("SERVER_ADDRESS")) + QStringLiteral("/32")) +
            routes("-6", labValue(QStringLiteral("SERVER_ADDRESS6")) + QStringLiteral("/128")))
        .trimmed();
}

// A client of the helper's socket of its own (JSON lines), for what the app's engine never does
// on purpose: vanish mid-dial, or keep talking across a helper restart. Tolerates extra lines.
class HelperClient
{
public:
    bool open(const QString &path)
    {
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] {
            while (m_socket.canReadLine())
                messages.append(QJsonDocument::fromJson(m_socket.readLine()).object());
        });
        m_socket.connectToServer(path);
        if (!m_socket.waitForConnected(5000))
            return false;
        send({{"type", "hello"}});
        return waitFor("state");
    }
    void send(QJsonObject message)
    {
        message.insert(QStringLiteral("v"), 1);
        m_socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
    }
    // The client goes away as a killed process does: no goodbye, the socket just closes.
    void kill() { m_socket.abort(); }
    // Waits for a message of the type (and, when given, state or code) after message number from.
    bool waitFor(const QString &type, int value = -1, qsizetype from = 0, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return find(type, value, from) >= 0; }, timeoutMs);
    }
    qsizetype find(const QString &type, int value = -1, qsizetype from = 0) const
    {
        for (qsizetype i = from; i < messages.size(); ++i) {
            const QJsonObject &m = messages.at(i);
            if (m.value(QLatin1String("type")).toString() != type)
                continue;
            if (value < 0 || m.value(QLatin1String("state")).toInt(-1) == value ||
                m.value(QLatin1String("code")).toInt(-1) == value)
                return i;
        }
        return -1;
    }
    qsizetype mark() const { return messages.size(); }

    QList<QJsonObject> messages;

private:
    QLocalSocket m_socket;
};

#define RETURN_IF_FAILED()                                                                                   \
    do {                                                                                                     \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

enum class Row
{
    ConnectedKillSwitchOff,
    ConnectedKillSwitchOn,
    ServerDown,
    FailedRedial,
    HelperRestarted,
    ClientKilledMidDial,
    ForwardedNamespace,
    Renegotiation,
    Ipv6Server,
    DeviceNameTaken,
};

bool isIke(const QString &protocol)
{
    return protocol == QLatin1String("ikev2") || protocol == QLatin1String("ipsec");
}

// The tunnel's own processes and device: OpenVPN's, or the helper's charon and its IPsec device.
QList<int> tunnelProcesses(const QString &protocol)
{
    return isIke(protocol) ? ourCharonProcesses() : ourOpenVpnProcesses();
}

QString tunnelDevice(const QString &protocol)
{
    return QString::fromLatin1(isIke(protocol) ? kIkeDevice : kTunnelDevice);
}

// The lab.env key of the address the echo sees through the protocol's tunnel.
QString tunnelAddressKey(const QString &protocol)
{
    return protocol.toUpper() + QStringLiteral("_TUNNEL_ADDRESS");
}

} // namespace

Q_DECLARE_METATYPE(Row)

namespace {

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
        m_stateDir = QDir(labDir()).filePath(QStringLiteral("helper-state"));
        startHelper();
        HelperClient hello;
        QVERIFY(hello.open(m_socket));
        m_ipsecPath = hello.messages.at(hello.find(QStringLiteral("hello"))).value(QLatin1String("ipsec")).toString();
        QVERIFY2(!m_ipsecPath.isEmpty(), "hello does not say which IPsec data path the helper has");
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
        QVERIFY(!QFile::exists(QString::fromLatin1(kIkeDevice)));
        QVERIFY(ourCharonProcesses().isEmpty());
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
        // The lab's IKE responder learns the sandbox's VPN credentials (the demo account's among them).
        if (!m_ikeUsersLoaded)
            m_ikeUsersLoaded = runLab(QStringLiteral("ike-users"));
    }

    void cleanup()
    {
        if (m_vpn && (m_vpn->getCurrentStatus() != VPNManager::Disconnected || m_vpn->wantsConnection())) {
            m_vpn->disconnect();
            QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Disconnected, 15000);
        }
        m_vpn.reset();
        m_atom.reset();
        m_subscriptions.reset();
        m_session.reset();
        restoreLab();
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

    // IKEv2 and IPSec on the helper's socket (the app's engine dials them in its own change):
    // states in order, the echo sees the tunnel, byte counts grow, DNS set and given back, and
    // nothing of strongSwan's is left. A wrong password is the credentials error.
    void ikeDialsCountsAndDisconnects_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("tunnelAddressKey");
        QTest::newRow("IKEv2") << "ikev2"
                               << "IKEV2_TUNNEL_ADDRESS";
        QTest::newRow("IPSec") << "ipsec"
                               << "IPSEC_TUNNEL_ADDRESS";
    }

    void ikeDialsCountsAndDisconnects()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, tunnelAddressKey);
        skipWithoutStrongSwan();
        const QString home = labValue(QStringLiteral("CLIENT_ADDRESS"));
        const QString tunnel = labValue(tunnelAddressKey);
        QCOMPARE(echo(), home);

        HelperClient client;
        QVERIFY(client.open(m_socket));
        qsizetype from = client.mark();
        client.send(connectRequest(false, protocol));
        QVERIFY2(client.waitFor(QStringLiteral("state"), 3, from, 20000), "the IKE dial did not connect");
        QVERIFY(client.find(QStringLiteral("state"), 2, from) < client.find(QStringLiteral("state"), 3, from));
        QCOMPARE(client.find(QStringLiteral("dialError"), -1, from), -1);
        QCOMPARE(echo(), tunnel);
        QVERIFY(resolvConf().contains("nameserver " + tunnel.toLatin1() + '\n'));
        // The counts grow with traffic through the tunnel.
        QVERIFY(client.waitFor(QStringLiteral("bytes"), -1, from, 5000));
        const qint64 before = lastBytes(client).first;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(echo(), tunnel);
        QVERIFY2(QTest::qWaitFor([&] { return lastBytes(client).first > before; }, 5000),
                 "the received count did not grow");
        QVERIFY(lastBytes(client).second > 0);

        from = client.mark();
        client.send({{"type", "disconnect"}});
        QVERIFY(client.waitFor(QStringLiteral("state"), 1, from, 15000));
        QVERIFY(client.find(QStringLiteral("state"), 5, from) >= 0);
        QCOMPARE(echo(), home);
        nothingLeftBehind(m_session->getVpnPassword().toUtf8());

        // The server refuses a wrong password: the credentials error, then state 1.
        QJsonObject wrong = connectRequest(false, protocol);
        wrong.insert(QStringLiteral("password"), QStringLiteral("not-the-password"));
        from = client.mark();
        client.send(wrong);
        QVERIFY(client.waitFor(QStringLiteral("dialError"), -1, from, 20000));
        QCOMPARE(client.messages.at(client.find(QStringLiteral("dialError"), -1, from))
                     .value(QLatin1String("code"))
                     .toInt(),
                 1101);
        QVERIFY(client.waitFor(QStringLiteral("state"), 1, from, 10000));
        nothingLeftBehind(m_session->getVpnPassword().toUtf8());
    }

    // The IKE server falls silent (no delete, nothing): dead-peer detection gives up and the
    // helper reports the drop as state 1, with nothing left behind.
    void silentIkeServerIsADrop()
    {
        skipWithoutStrongSwan();
        HelperClient client;
        QVERIFY(client.open(m_socket));
        qsizetype from = client.mark();
        client.send(connectRequest(false, QStringLiteral("ikev2")));
        QVERIFY2(client.waitFor(QStringLiteral("state"), 3, from, 20000), "the IKEv2 dial did not connect");
        const QString serverNs = labValue(QStringLiteral("SERVER_NS"));
        const auto serverNft = [&](const QByteArray &script) {
            QProcess p;
            p.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), serverNs,
                                           QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")});
            p.write(script);
            p.closeWriteChannel();
            return p.waitForFinished(5000) && p.exitCode() == 0;
        };
        QVERIFY(serverNft("table inet ostrel_test_silence {\n  chain in {\n"
                          "    type filter hook input priority -10; policy accept;\n"
                          "    udp dport { 500, 4500 } drop\n  }\n}\n"));
        from = client.mark();
        // DPD asks after 10 s of silence and gives up after about 11 s of retransmits.
        const bool dropped = client.waitFor(QStringLiteral("state"), 1, from, 40000);
        QVERIFY(serverNft("delete table inet ostrel_test_silence\n"));
        QVERIFY2(dropped, "no drop after the server fell silent");
        QCOMPARE(client.find(QStringLiteral("dialError"), -1, from), -1);
        nothingLeftBehind(m_session->getVpnPassword().toUtf8());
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

    // Each row sets a scene for one protocol (each scene that applies runs for OpenVPN UDP and TCP,
    // IKEv2 and IPSec), runs the lab's probes (HTTP to the echo over IPv4 and IPv6, DNS over UDP,
    // ICMP and ICMPv6 echoes) and asserts from the counters on the client's veth that nothing left
    // outside the tunnel's own flow; then the user ends it, and nothing may be left behind.
    void leakTable_data()
    {
        QTest::addColumn<Row>("row");
        QTest::addColumn<QString>("protocol");      // as the helper names it: udp, tcp, ikev2, ipsec
        QTest::addColumn<bool>("killSwitch");       // the kill-switch table holds while the probes run
        QTest::addColumn<QString>("tunnelAddress"); // lab.env key of the echo's answer; "" when blocked
        const QList<std::pair<const char *, QString>> protocols{{"OpenVPN UDP", QStringLiteral("udp")},
                                                                {"OpenVPN TCP", QStringLiteral("tcp")},
                                                                {"IKEv2", QStringLiteral("ikev2")},
                                                                {"IPSec", QStringLiteral("ipsec")}};
        for (const auto &[name, protocol] : protocols) {
            const auto row = [name](const char *scene) -> QTestData & {
                return QTest::addRow("%s: %s", name, scene);
            };
            // IKEv1 carries IPv4 only: there IPv6 must stay in, not go around the tunnel.
            row("connected, kill switch off")
                << Row::ConnectedKillSwitchOff << protocol << false << tunnelAddressKey(protocol);
            row("connected, kill switch on")
                << Row::ConnectedKillSwitchOn << protocol << true << tunnelAddressKey(protocol);
            row("server down") << Row::ServerDown << protocol << true << QString();
            row("server down, failed redial") << Row::FailedRedial << protocol << true << QString();
            row("helper killed and restarted") << Row::HelperRestarted << protocol << true << QString();
            row("client killed mid-dial") << Row::ClientKilledMidDial << protocol << true << QString();
            row("forwarded namespace, tunnel down")
                << Row::ForwardedNamespace << protocol << true << QString();
            // Another strongSwan's device already holds "ipsec0": the rules follow charon's own.
            if (isIke(protocol))
                row("beside another VPN's ipsec0, kill switch on")
                    << Row::DeviceNameTaken << protocol << true << tunnelAddressKey(protocol);
        }
        // What only OpenVPN's servers in the lab do.
        QTest::newRow("OpenVPN UDP: renegotiation")
            << Row::Renegotiation << QStringLiteral("udp") << true << QStringLiteral("RENEG_TUNNEL_ADDRESS");
        QTest::newRow("OpenVPN UDP: IPv6 server, kill switch on")
            << Row::Ipv6Server << QStringLiteral("udp") << true << QStringLiteral("IPV6_TUNNEL_ADDRESS");
    }

    void leakTable()
    {
        QFETCH(Row, row);
        QFETCH(QString, protocol);
        QFETCH(bool, killSwitch);
        QFETCH(QString, tunnelAddress);
        if (isIke(protocol))
            skipWithoutStrongSwan();
        // The OpenVPN server stands still when charon's drop needs dead-peer detection.
        const int dropMs = isIke(protocol) ? 40000 : 20000;
        const QByteArray password = m_session->getVpnPassword().toUtf8();
        QVERIFY(!password.isEmpty());
        HelperClient owner;    // dials directly on the helper's socket
        HelperClient observer; // another root client: sees the broadcasts, outlives the owner
        QStringList credentialsMidDial;

        switch (row) {
        case Row::ConnectedKillSwitchOff:
        case Row::ConnectedKillSwitchOn:
            m_live->defaults.setValue(SettingsKeys::KillSwitch, killSwitch);
            dial(protocol.toUpper());
            QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Connected, 20000);
            QCOMPARE(m_log.states, (QStringList{"CONNECTING", "CONNECTED"}));
            break;
        case Row::Renegotiation: {
            m_live->defaults.setValue(SettingsKeys::KillSwitch, true);
            const int before = renegotiations();
            dial(QStringLiteral("UDP"), labValue(QStringLiteral("RENEG_CITY")));
            QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Connected, 20000);
            // Two of the server's key renegotiations go by, the tunnel up all along.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return m_vpn->getCurrentStatus() != VPNManager::Connected ||
                           renegotiations() >= before + 2;
                },
                4 * 1000 * labValue(QStringLiteral("RENEG_SECONDS")).toInt()));
            QVERIFY2(
                m_log.states == (QStringList{"CONNECTING", "CONNECTED"}),
                qPrintable(QStringLiteral("the tunnel fell at a renegotiation: ") + m_log.states.join(' ')));
            QVERIFY(renegotiations() >= before + 2);
            break;
        }
        case Row::Ipv6Server: {
            m_live->defaults.setValue(SettingsKeys::KillSwitch, true);
            dial(QStringLiteral("UDP"), labValue(QStringLiteral("IPV6_CITY")));
            QTRY_VERIFY2_WITH_TIMEOUT(m_vpn->getCurrentStatus() == VPNManager::Connected,
                                      "no tunnel to the IPv6 server with the kill switch on", 20000);
            // The server re-checks the client's link address every second or so: after two of its
            // solicitations the client must have answered, or the server loses it.
            const Neighbour start = serverNeighbourCounts();
            QVERIFY(start.solicited >= 0);
            QVERIFY2(QTest::qWaitFor([&] { return serverNeighbourCounts().solicited >= start.solicited + 2; },
                                     20000),
                     "the server never re-checked the client's address");
            QVERIFY2(serverNeighbourCounts().answered > start.answered,
                     "the client left the server's neighbour solicitations unanswered");
            break;
        }
        case Row::DeviceNameTaken: {
            QVERIFY(runs(QStringLiteral("ip"), {QStringLiteral("tuntap"), QStringLiteral("add"),
                                                QStringLiteral("dev"), QStringLiteral("ipsec0"),
                                                QStringLiteral("mode"), QStringLiteral("tun")}));
            connectDirectly(owner, killSwitch, protocol);
            break;
        }
        case Row::ServerDown:
        case Row::FailedRedial:
        case Row::ForwardedNamespace: {
            connectDirectly(owner, true, protocol);
            RETURN_IF_FAILED();
            qsizetype from = owner.mark();
            QVERIFY(runLab(QStringLiteral("stop-server")));
            QVERIFY2(owner.waitFor(QStringLiteral("state"), 1, from, dropMs),
                     "no drop after the server stopped");
            QTRY_VERIFY2_WITH_TIMEOUT(tunnelProcesses(protocol).isEmpty(), "the tunnel's daemon outlived the drop",
                                      10000);
            if (row == Row::FailedRedial) {
                // What the app does after a drop, while the server is still away.
                from = owner.mark();
                owner.send(connectRequest(true, protocol));
                QVERIFY(owner.waitFor(QStringLiteral("dialError"), 1103, from, 40000));
                QVERIFY(owner.waitFor(QStringLiteral("state"), 1, from, 10000));
            }
            break;
        }
        case Row::HelperRestarted: {
            connectDirectly(owner, true, protocol);
            RETURN_IF_FAILED();
            QCOMPARE(tunnelProcesses(protocol).size(), 1);
            QCOMPARE(::kill(pid_t(m_helper.processId()), SIGKILL), 0);
            QVERIFY(m_helper.waitForFinished(5000));
            startHelper();
            RETURN_IF_FAILED();
            QVERIFY(observer.open(m_socket));
            const qsizetype state = observer.find(QStringLiteral("state"));
            QCOMPARE(observer.messages.at(state).value(QLatin1String("state")).toInt(), 1);
            // What the killed helper left is reconciled before the new one listens.
            QTRY_VERIFY2_WITH_TIMEOUT(tunnelProcesses(protocol).isEmpty(),
                                      "the killed helper's tunnel daemon still runs", 5000);
            QVERIFY2(!QFile::exists(tunnelDevice(protocol)), "the killed helper's tunnel device is left");
            QCOMPARE(resolvConf(), kHomeResolvConf);
            break;
        }
        case Row::ClientKilledMidDial: {
            // A server that does not answer keeps the dial in its middle for seconds.
            QVERIFY(runLab(QStringLiteral("stop-server")));
            QVERIFY(observer.open(m_socket));
            QVERIFY(owner.open(m_socket));
            const qsizetype from = observer.mark();
            owner.send(connectRequest(true, protocol));
            QVERIFY(observer.waitFor(QStringLiteral("state"), 2, from));
            QTRY_VERIFY_WITH_TIMEOUT(!tunnelProcesses(protocol).isEmpty(), 5000);
            credentialsMidDial = filesHolding(m_stateDir, password);
            owner.kill();
            // The dial ends without its client, at once or when it fails.
            QVERIFY(observer.waitFor(QStringLiteral("state"), 1, from, 40000));
            QTRY_VERIFY_WITH_TIMEOUT(tunnelProcesses(protocol).isEmpty(), 10000);
            break;
        }
        }
        RETURN_IF_FAILED();

        const Outside before = outsideCounts();
        QVERIFY(before.v4 >= 0 && before.v6 >= 0);
        const QJsonObject probes = probe(row == Row::ForwardedNamespace);
        QVERIFY(!probes.isEmpty());
        const Outside after = outsideCounts();
        QVERIFY2(
            after == before,
            qPrintable(QStringLiteral("left outside the tunnel: %1 IPv4 and %2 IPv6 packets "
                                      "(probes: %3)")
                           .arg(after.v4 - before.v4)
                           .arg(after.v6 - before.v6)
                           .arg(QString::fromUtf8(QJsonDocument(probes).toJson(QJsonDocument::Compact)))));
        if (tunnelAddress.isEmpty())
            QVERIFY2(probes.value(QLatin1String("http4")).isNull(), "the echo answered while blocked");
        else
            QCOMPARE(probes.value(QLatin1String("http4")).toString(), labValue(tunnelAddress));
        QCOMPARE(killSwitchTablePresent(), killSwitch);
        QVERIFY2(credentialsMidDial.isEmpty(),
                 qPrintable(QStringLiteral("credentials on disk during the dial: ") +
                            credentialsMidDial.join(' ')));

        // The user ends it.
        switch (row) {
        case Row::ConnectedKillSwitchOff:
        case Row::ConnectedKillSwitchOn:
        case Row::Renegotiation:
        case Row::Ipv6Server:
            m_vpn->disconnect();
            QTRY_COMPARE_WITH_TIMEOUT(m_vpn->getCurrentStatus(), VPNManager::Disconnected, 15000);
            break;
        case Row::ServerDown:
        case Row::FailedRedial:
        case Row::ForwardedNamespace:
        case Row::DeviceNameTaken: {
            const qsizetype from = owner.mark();
            owner.send({{"type", "disconnect"}});
            QVERIFY(owner.waitFor(QStringLiteral("state"), 1, from));
            if (row == Row::DeviceNameTaken)
                QVERIFY(runs(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("ipsec0")}));
            break;
        }
        case Row::HelperRestarted: {
            // The new helper tells its clients that the table it found holds (hello, state, killSwitch).
            QVERIFY2(observer.waitFor(QStringLiteral("killSwitch"), -1, 0, 5000),
                     "no killSwitch message after hello");
            QCOMPARE(observer.messages.at(observer.find(QStringLiteral("killSwitch")))
                         .value(QLatin1String("active")),
                     QJsonValue(true));
            turnKillSwitchOff(observer);
            RETURN_IF_FAILED();
            // The next dial works and gives back the resolver list of before the crash when it ends.
            qsizetype from = observer.mark();
            observer.send(connectRequest(false, protocol));
            QVERIFY2(observer.waitFor(QStringLiteral("state"), 3, from, 20000), "no dial after the restart");
            QVERIFY(resolvConf().contains("nameserver " + labValue(tunnelAddressKey(protocol)).toLatin1()));
            from = observer.mark();
            observer.send({{"type", "disconnect"}});
            QVERIFY(observer.waitFor(QStringLiteral("state"), 1, from));
            break;
        }
        case Row::ClientKilledMidDial:
            turnKillSwitchOff(observer);
            break;
        }
        RETURN_IF_FAILED();
        nothingLeftBehind(password);
    }

private:
    void startHelper()
    {
        m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_helper.start(
            qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/ostrel-helper/ostrel-helper"),
            {QStringLiteral("--socket"), m_socket, QStringLiteral("--group"), QStringLiteral("0"),
             QStringLiteral("--state-dir"), m_stateDir, QStringLiteral("--resolv-conf"), m_resolvConf});
        QVERIFY(m_helper.waitForReadyRead(10000));
        QVERIFY(m_helper.readAllStandardOutput().startsWith("listening on"));
        QVERIFY(HelperEngine::helperAnswers(m_socket));
    }

    // After a row, whatever it left (a failing helper may leave much) is cleared, so rows stay
    // independent: a root client says goodbye first, then the leftovers go by force.
    void restoreLab()
    {
        if (m_helper.state() != QProcess::Running)
            startHelper();
        HelperClient root;
        if (root.open(m_socket)) {
            const qsizetype from = root.mark();
            root.send({{"type", "disconnect"}});
            root.send({{"type", "killSwitch"}, {"enabled", false}});
            root.waitFor(QStringLiteral("ok"), -1, from, 15000);
            (void)QTest::qWaitFor([] { return !tunnelStillUp(); }, 10000);
        }
        for (int pid : ourOpenVpnProcesses() + ourCharonProcesses())
            ::kill(pid, SIGKILL);
        (void)QTest::qWaitFor([] { return ourOpenVpnProcesses().isEmpty() && ourCharonProcesses().isEmpty(); },
                              5000);
        for (const char *table : {"ostrel_killswitch", "ostrel_guard"})
            if (tablePresent(table))
                run(QStringLiteral("nft"), {QStringLiteral("delete"), QStringLiteral("table"),
                                            QStringLiteral("inet"), QLatin1String(table)});
        if (QFile::exists(QString::fromLatin1(kTunnelDevice)))
            run(QStringLiteral("ip"),
                {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("ostrel0")});
        if (QFile::exists(QString::fromLatin1(kIkeDevice)))
            run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("ipsec0")});
        if (!hostRouteToServer().isEmpty())
            run(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("del"),
                                       labValue(QStringLiteral("SERVER_ADDRESS")) + QStringLiteral("/32")});
        QFile resolv(m_resolvConf);
        if (resolv.open(QIODevice::WriteOnly))
            resolv.write(kHomeResolvConf);
        resolv.close();
        runLab(QStringLiteral("start-server"));
    }

    static bool tunnelStillUp()
    {
        return !ourOpenVpnProcesses().isEmpty() || !ourCharonProcesses().isEmpty() ||
               QFile::exists(QString::fromLatin1(kTunnelDevice)) || QFile::exists(QString::fromLatin1(kIkeDevice));
    }

    void nothingLeftBehind(const QByteArray &password)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(ourOpenVpnProcesses().isEmpty(), "OpenVPN still runs", 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!QFile::exists(QString::fromLatin1(kTunnelDevice)),
                                  "the tunnel device is left", 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(ourCharonProcesses().isEmpty(), "charon still runs", 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!QFile::exists(QString::fromLatin1(kIkeDevice)),
                                  "strongSwan's tunnel device is left", 5000);
        for (const char *family : {"-4", "-6"})
            QVERIFY2(!run(QStringLiteral("ip"), {QLatin1String(family), QStringLiteral("rule")}).contains("lookup 28531"),
                     "strongSwan's routing rule is left");
        QTRY_VERIFY2_WITH_TIMEOUT(!killSwitchTablePresent(), "the kill-switch table is left", 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(!tablePresent("ostrel_guard"), "the guard table is left", 5000);
        QCOMPARE(resolvConf(), kHomeResolvConf);
        const QStringList secrets = filesHolding(m_stateDir, password);
        QVERIFY2(secrets.isEmpty(), qPrintable(QStringLiteral("credentials left in ") + secrets.join(' ')));
        QTRY_COMPARE_WITH_TIMEOUT(hostRouteToServer(), QByteArray(), 5000);
        QCOMPARE(m_helper.state(), QProcess::Running);
    }

    // The first entry of the lab's dial data that offers the protocol ("udp", "ikev2", ...).
    QJsonObject connectRequest(bool killSwitch, const QString &protocol = QStringLiteral("udp")) const
    {
        QFile servers(QDir(labDir()).filePath(QStringLiteral("sandbox/lab-servers.json")));
        servers.open(QIODevice::ReadOnly);
        QJsonObject server;
        for (const QJsonValue &v :
             QJsonDocument::fromJson(servers.readAll()).object().value(QLatin1String("servers")).toArray()) {
            if (v.toObject().value(QLatin1String("protocols")).toArray().contains(protocol.toUpper())) {
                server = v.toObject();
                break;
            }
        }
        return {{"type", "connect"},
                {"server", server.value(QLatin1String("address"))},
                {"port", server.value(QLatin1String("port"))},
                {"protocol", protocol},
                {"serverName", server.value(QLatin1String("serverName"))},
                {"username", m_session->getVpnUsername()},
                {"password", m_session->getVpnPassword()},
                {"ca", server.value(QLatin1String("ca"))},
                {"killSwitch", killSwitch}};
    }

    void connectDirectly(HelperClient &client, bool killSwitch, const QString &protocol = QStringLiteral("udp"))
    {
        QVERIFY(client.open(m_socket));
        const qsizetype from = client.mark();
        client.send(connectRequest(killSwitch, protocol));
        QVERIFY2(client.waitFor(QStringLiteral("state"), 3, from, 20000), "the direct dial did not connect");
    }

    void skipWithoutStrongSwan()
    {
        if (m_ipsecPath == QLatin1String("unavailable"))
            QSKIP("strongSwan is not installed (scripts/setup installs it)");
    }

    // The last byte counts the helper sent (received, sent), or -1s.
    static QPair<qint64, qint64> lastBytes(const HelperClient &client)
    {
        for (qsizetype i = client.messages.size() - 1; i >= 0; --i)
            if (client.messages.at(i).value(QLatin1String("type")).toString() == QLatin1String("bytes"))
                return {qint64(client.messages.at(i).value(QLatin1String("received")).toDouble()),
                        qint64(client.messages.at(i).value(QLatin1String("sent")).toDouble())};
        return {-1, -1};
    }

    void turnKillSwitchOff(HelperClient &client)
    {
        const qsizetype from = client.mark();
        client.send({{"type", "killSwitch"}, {"enabled", false}});
        QVERIFY(client.waitFor(QStringLiteral("ok"), -1, from));
        QTRY_VERIFY2_WITH_TIMEOUT(!killSwitchTablePresent(), "killSwitch false left the table", 5000);
    }

    // The lab's probes, from this namespace or from the container routed behind it.
    QJsonObject probe(bool fromContainer) const
    {
        const QString script =
            QFileInfo(qEnvironmentVariable("OSTREL_LAB_SCRIPT")).dir().filePath(QStringLiteral("probe.py"));
        QString program = QStringLiteral("/usr/bin/python3");
        QStringList args{script, labValue(QStringLiteral("ECHO_HOST")),
                         labValue(QStringLiteral("ECHO_HOST6")), labValue(QStringLiteral("ECHO_PORT"))};
        if (fromContainer) {
            args = QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                               labValue(QStringLiteral("FORWARD_NS")), program} +
                   args;
            program = QStringLiteral("ip");
        }
        return QJsonDocument::fromJson(run(program, args, 15000)).object();
    }

    // Key renegotiations the short-lived server has started so far (its log says so each time).
    static int renegotiations()
    {
        QFile log(QDir(labDir()).filePath(QStringLiteral("server-reneg.log")));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("TLS: soft reset")) : 0;
    }

    void dial(const QString &protocol, const QString &cityName = QStringLiteral("Frankfurt"))
    {
        AtomCity city(cityName);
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
    QString m_stateDir;
    QString m_resolvConf;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<SubscriptionService> m_subscriptions;
    std::unique_ptr<AtomManager> m_atom;
    std::unique_ptr<VPNManager> m_vpn;
    StateLog m_log;
    QString m_ipsecPath; // the helper's IPsec data path, from its hello
    bool m_ikeUsersLoaded = false;
};

QTEST_GUILESS_MAIN(TestTunnel)
#include "tst_tunnel.moc"
