// The strongSwan side of the helper as pure code: which IPsec data path the probe's findings
// choose, the daemon's settings, the VICI wire format and the connection a dial loads.
#include "ostrel-helper/helperprotocol.h"
#include "ostrel-helper/ipsecprobe.h"
#include "ostrel-helper/strongswanconfig.h"

#include <QTemporaryDir>
#include <QTest>

namespace SS = StrongSwanConfig;
using IpsecProbe::DataPath;

Q_DECLARE_METATYPE(DataPath)

namespace {

HelperProtocol::Connect ikeDial(HelperProtocol::Protocol protocol)
{
    HelperProtocol::Connect c;
    c.server = QStringLiteral("10.77.0.1");
    c.port = 500;
    c.protocol = protocol;
    c.serverName = QStringLiteral("ostrel-lab-ike");
    c.username = QStringLiteral("ostrel_demo");
    c.password = QStringLiteral("pw\"}\n{secret");
    c.caPem = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";
    return c;
}

QByteArray framed(const QByteArray &body)
{
    const quint32 n = quint32(body.size());
    return QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n) + body;
}

} // namespace

class TestStrongSwanConfig : public QObject
{
    Q_OBJECT

private slots:
    void dataPathChoice_data()
    {
        QTest::addColumn<bool>("charon");
        QTest::addColumn<bool>("libipsec");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<bool>("kernelEsp");
        QTest::addColumn<DataPath>("expected");
        QTest::newRow("kernel ESP wins") << true << true << true << true << DataPath::Kernel;
        QTest::newRow("kernel ESP without libipsec") << true << false << false << true << DataPath::Kernel;
        QTest::newRow("no ESP: user space") << true << true << true << false << DataPath::Userspace;
        QTest::newRow("no ESP, no TUN") << true << true << false << false << DataPath::Unavailable;
        QTest::newRow("no ESP, no libipsec") << true << false << true << false << DataPath::Unavailable;
        QTest::newRow("no strongSwan") << false << true << true << true << DataPath::Unavailable;
    }

    void dataPathChoice()
    {
        QFETCH(bool, charon);
        QFETCH(bool, libipsec);
        QFETCH(bool, tun);
        QFETCH(bool, kernelEsp);
        QFETCH(DataPath, expected);
        QCOMPARE(IpsecProbe::choose({charon, libipsec, tun, kernelEsp}), expected);
    }

    // A daemon missing one of the plugins a dial loads is no daemon at all.
    void missingPluginMakesStrongSwanUnavailable()
    {
        QTemporaryDir plugins;
        QVERIFY(plugins.isValid());
        const QStringList needed = IpsecProbe::basePlugins();
        for (const QString &p : needed.mid(1)) {
            QFile f(plugins.filePath(QStringLiteral("libstrongswan-%1.so").arg(p)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString charon = QStringLiteral("/bin/true");
        QVERIFY(!IpsecProbe::look(charon, plugins.path(), QStringLiteral("/bin/false")).charon);
        QFile first(plugins.filePath(QStringLiteral("libstrongswan-%1.so").arg(needed.first())));
        QVERIFY(first.open(QIODevice::WriteOnly));
        QVERIFY(IpsecProbe::look(charon, plugins.path(), QStringLiteral("/bin/false")).charon);
    }

    void settingsFollowTheDataPath()
    {
        const QByteArray user = SS::strongswanConf(DataPath::Userspace, 0x6f73);
        const qsizetype libipsec = user.indexOf("kernel-libipsec");
        QVERIFY(libipsec > 0);
        // charon installs SAs through the first kernel interface it loads.
        QVERIFY(libipsec < user.indexOf(" kernel-netlink"));
        QVERIFY(user.contains("fwmark = 0x6f73\n"));
        QVERIFY(user.contains("fwmark = !0x6f73\n"));
        QVERIFY(user.contains("socket = unix:///run/charon.vici\n"));
        QVERIFY(!SS::strongswanConf(DataPath::Kernel, 0x6f73).contains("libipsec"));
    }

    void viciMessageRoundTrip()
    {
        const QVariantMap message{
            {QStringLiteral("version"), QByteArray("2")},
            {QStringLiteral("vips"), QVariantList{QByteArray("0.0.0.0"), QByteArray("::")}},
            {QStringLiteral("local"), QVariantMap{{QStringLiteral("auth"), QByteArray("eap-mschapv2")},
                                                  {QStringLiteral("inner"), QVariantMap{{QStringLiteral("k"),
                                                                                         QByteArray("")}}}}}};
        QCOMPARE(SS::decodeMessage(SS::encodeMessage(message)), std::optional<QVariantMap>(message));
    }

    void viciPackets_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("type");
        const QByteArray response = framed(QByteArray(1, char(SS::CmdResponse)) +
                                           SS::encodeMessage({{QStringLiteral("success"), QByteArray("yes")}}));
        QTest::newRow("response") << response << true << false << int(SS::CmdResponse);
        QTest::newRow("response cut short") << response.left(response.size() - 1) << false << false << -1;
        QTest::newRow("length only") << response.left(3) << false << false << -1;
        QTest::newRow("event") << framed(QByteArray(1, char(SS::Event)) + char(7) + "list-sa") << true << false
                               << int(SS::Event);
        QTest::newRow("confirm") << framed(QByteArray(1, char(SS::EventConfirm))) << true << false
                                 << int(SS::EventConfirm);
        QTest::newRow("event name past the end")
            << framed(QByteArray(1, char(SS::Event)) + char(40) + "x") << false << true << -1;
        QTest::newRow("unknown packet type") << framed(QByteArray(1, char(9))) << false << true << -1;
        QTest::newRow("zero length") << QByteArray(4, '\0') << false << true << -1;
        QTest::newRow("value past the end")
            << framed(QByteArray(1, char(SS::CmdResponse)) + char(3) + char(1) + "k" + char(0) + char(9) + "ab")
            << false << true << -1;
        QTest::newRow("section never closed")
            << framed(QByteArray(1, char(SS::CmdResponse)) + char(1) + char(1) + "s") << false << true << -1;
    }

    void viciPackets()
    {
        QFETCH(QByteArray, stream);
        QFETCH(bool, complete);
        QFETCH(bool, error);
        QFETCH(int, type);
        // What follows a whole packet stays for the next one.
        const QByteArray rest = complete ? QByteArray("tail") : QByteArray();
        QByteArray buffer = stream + rest;
        bool failed = false;
        const auto packet = SS::takePacket(&buffer, &failed);
        QCOMPARE(failed, error);
        QCOMPARE(packet.has_value(), complete);
        if (complete) {
            QCOMPARE(int(packet->type), type);
            QCOMPARE(buffer, rest);
        } else {
            QCOMPARE(buffer, stream);
        }
    }

    void connectionOfADial_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<DataPath>("path");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("localAuth");
        QTest::addColumn<QByteArray>("secretType");
        QTest::addColumn<QByteArray>("encap");
        QTest::newRow("ikev2, user space") << int(HelperProtocol::Protocol::Ikev2) << DataPath::Userspace
                                           << QByteArray("2") << QByteArray("eap-mschapv2") << QByteArray("EAP")
                                           << QByteArray("yes");
        QTest::newRow("ikev2, kernel") << int(HelperProtocol::Protocol::Ikev2) << DataPath::Kernel
                                       << QByteArray("2") << QByteArray("eap-mschapv2") << QByteArray("EAP")
                                       << QByteArray("no");
        QTest::newRow("ipsec, user space") << int(HelperProtocol::Protocol::Ipsec) << DataPath::Userspace
                                           << QByteArray("1") << QByteArray("xauth") << QByteArray("XAUTH")
                                           << QByteArray("yes");
    }

    void connectionOfADial()
    {
        QFETCH(int, protocol);
        QFETCH(DataPath, path);
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, localAuth);
        QFETCH(QByteArray, secretType);
        QFETCH(QByteArray, encap);
        const HelperProtocol::Connect dial = ikeDial(HelperProtocol::Protocol(protocol));
        const QVariantMap conn = SS::connection(dial, path).value(QStringLiteral("ostrel")).toMap();
        QCOMPARE(conn.value(QStringLiteral("version")).toByteArray(), version);
        QCOMPARE(conn.value(QStringLiteral("encap")).toByteArray(), encap);
        QCOMPARE(conn.value(QStringLiteral("local")).toMap().value(QStringLiteral("auth")).toByteArray(), localAuth);
        const QVariantMap remote = conn.value(QStringLiteral("remote")).toMap();
        // The server proves the dial's name with a certificate of the dial's CA, and nothing else.
        QCOMPARE(remote.value(QStringLiteral("auth")).toByteArray(), QByteArray("pubkey"));
        QCOMPARE(remote.value(QStringLiteral("id")).toByteArray(), QByteArray("ostrel-lab-ike"));
        QCOMPARE(remote.value(QStringLiteral("cacerts")).toList(), QVariantList{dial.caPem});
        const QVariantMap child =
            conn.value(QStringLiteral("children")).toMap().value(QStringLiteral("ostrel")).toMap();
        QCOMPARE(child.value(QStringLiteral("remote_ts")).toList(),
                 (QVariantList{QByteArray("0.0.0.0/0"), QByteArray("::/0")}));
        // The password travels only in its own message, as one value, never in the connection.
        QVERIFY(!SS::encodeMessage(SS::connection(dial, path)).contains(dial.password.toUtf8()));
        const QVariantMap secret = SS::sharedSecret(dial);
        QCOMPARE(secret.value(QStringLiteral("type")).toByteArray(), secretType);
        QCOMPARE(secret.value(QStringLiteral("data")).toByteArray(), dial.password.toUtf8());
        QCOMPARE(SS::decodeMessage(SS::encodeMessage(secret)), std::optional<QVariantMap>(secret));
    }

    void byteCountsAddUpTheChildren()
    {
        const QVariantMap child1{{QStringLiteral("bytes-in"), QByteArray("100")},
                                 {QStringLiteral("bytes-out"), QByteArray("40")}};
        const QVariantMap child2{{QStringLiteral("bytes-in"), QByteArray("5")},
                                 {QStringLiteral("bytes-out"), QByteArray("2")}};
        const QVariantMap event{
            {QStringLiteral("ostrel"),
             QVariantMap{{QStringLiteral("child-sas"),
                          QVariantMap{{QStringLiteral("ostrel-1"), child1}, {QStringLiteral("ostrel-2"), child2}}}}}};
        const auto counts = SS::byteCounts(event);
        QVERIFY(counts);
        QCOMPARE(counts->received, 105);
        QCOMPARE(counts->sent, 42);
        QVERIFY(!SS::byteCounts({{QStringLiteral("other"), QVariantMap()}}));
    }

    void tunDeviceFromFdinfo_data()
    {
        QTest::addColumn<QByteArray>("fdinfo");
        QTest::addColumn<QString>("device");
        QTest::newRow("tun") << QByteArray("pos:\t0\nflags:\t02004002\nmnt_id:\t25\nino:\t1044\niff:\tipsec1\n")
                             << "ipsec1";
        QTest::newRow("not a tun") << QByteArray("pos:\t0\nflags:\t02\n") << "";
        QTest::newRow("name too long") << QByteArray("iff:\tabcdefghijklmnop\n") << "";
        QTest::newRow("name with a quote") << QByteArray("iff:\tipsec\"0\n") << "";
    }

    void tunDeviceFromFdinfo()
    {
        QFETCH(QByteArray, fdinfo);
        QFETCH(QString, device);
        QCOMPARE(SS::tunInterfaceOf(fdinfo), device);
    }

    void logAndResolverLines()
    {
        QVERIFY(SS::isAuthenticationFailure("received AUTHENTICATION_FAILED notify error"));
        QVERIFY(SS::isAuthenticationFailure("received AUTHENTICATION_FAILED error notify"));
        QVERIFY(SS::isAuthenticationFailure(
            "11[IKE] EAP-MS-CHAPv2 failed with error ERROR_AUTHENTICATION_FAILURE: '(null)'"));
        QVERIFY(!SS::isAuthenticationFailure("giving up after 4 retransmits"));
        QCOMPARE(SS::resolvers("nameserver fd78:4::1   # by strongSwan\nnameserver 10.78.4.1   # by strongSwan\n"
                               "nameserver evil.example\nsearch x\n"),
                 (QStringList{"fd78:4::1", "10.78.4.1"}));
        QCOMPARE(SS::redactedLogLine("EAP identity 'ostrel_demo' ok", QStringLiteral("ostrel_demo")),
                 QByteArray("EAP identity '[user]' ok"));
    }
};

QTEST_GUILESS_MAIN(TestStrongSwanConfig)
#include "tst_strongswanconfig.moc"
