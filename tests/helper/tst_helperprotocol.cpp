// The helper's parser and config writer: what a client sends is either refused or ends up only
// where it belongs (the config's own directives, the 0600 credentials file), never as an option.
#include "ostrel-helper/helperprotocol.h"
#include "ostrel-helper/killswitch.h"
#include "ostrel-helper/openvpnconfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QByteArray kCa =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQk9HVVM=\n-----END CERTIFICATE-----\n";

QJsonObject validConnect()
{
    return QJsonObject{{"v", 1},
                       {"type", "connect"},
                       {"server", "10.77.0.1"},
                       {"port", 1194},
                       {"protocol", "udp"},
                       {"username", "ostrel_demo"},
                       {"password", "Sandbox-Vpn-Demo-2026"},
                       {"ca", QString::fromLatin1(kCa)},
                       {"killSwitch", true}};
}

QJsonObject ikeConnect(const char *protocol)
{
    QJsonObject o = validConnect();
    o.insert(QStringLiteral("protocol"), QLatin1String(protocol));
    o.insert(QStringLiteral("port"), 500);
    o.insert(QStringLiteral("serverName"), QStringLiteral("ostrel-lab-ike"));
    return o;
}

QByteArray line(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

HelperProtocol::Connect dialOf(HelperProtocol::Protocol protocol)
{
    HelperProtocol::Connect c;
    c.server = QStringLiteral("vpn-1.example.net");
    c.port = 443;
    c.protocol = protocol;
    if (HelperProtocol::isIke(protocol))
        c.serverName = QStringLiteral("ostrel-lab-ike");
    c.username = QStringLiteral("demo user \u00e9");
    c.password = QStringLiteral("p\"w\\ {x}");
    c.caPem = kCa + kCa;
    return c;
}

} // namespace

Q_DECLARE_METATYPE(HelperProtocol::Request)
Q_DECLARE_METATYPE(HelperProtocol::HelperMessage)

class TestHelperProtocol : public QObject
{
    Q_OBJECT

private slots:
    void validConnectIsRead()
    {
        const auto parsed = HelperProtocol::parseRequest(line(validConnect()));
        const auto *request = std::get_if<HelperProtocol::Request>(&parsed);
        QVERIFY(request);
        const auto *c = std::get_if<HelperProtocol::Connect>(request);
        QVERIFY(c);
        QCOMPARE(c->server, QStringLiteral("10.77.0.1"));
        QCOMPARE(c->port, 1194);
        QCOMPARE(c->protocol, HelperProtocol::Protocol::Udp);
        QCOMPARE(c->password, QStringLiteral("Sandbox-Vpn-Demo-2026"));
        QVERIFY(c->killSwitch);
    }

    // IKE dials carry the server's name for the certificate check; OpenVPN dials ignore it.
    void ikeConnectIsRead_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("serverName");
        QTest::newRow("ikev2") << line(ikeConnect("ikev2")) << int(HelperProtocol::Protocol::Ikev2)
                               << "ostrel-lab-ike";
        QTest::newRow("ipsec") << line(ikeConnect("ipsec")) << int(HelperProtocol::Protocol::Ipsec)
                               << "ostrel-lab-ike";
        QJsonObject openvpn = ikeConnect("udp");
        openvpn.insert(QStringLiteral("serverName"), QStringLiteral("-- not checked"));
        QTest::newRow("udp with a name") << line(openvpn) << int(HelperProtocol::Protocol::Udp) << "";
    }

    void ikeConnectIsRead()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, protocol);
        QFETCH(QString, serverName);
        const auto parsed = HelperProtocol::parseRequest(input);
        const auto *request = std::get_if<HelperProtocol::Request>(&parsed);
        QVERIFY(request);
        const auto *c = std::get_if<HelperProtocol::Connect>(request);
        QVERIFY(c);
        QCOMPARE(int(c->protocol), protocol);
        QCOMPARE(c->serverName, serverName);
        QCOMPARE(c->port, 500);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("field");

        const auto with = [](const char *key, const QJsonValue &value) {
            QJsonObject o = validConnect();
            if (value.isUndefined())
                o.remove(QLatin1String(key));
            else
                o.insert(QLatin1String(key), value);
            return line(o);
        };
        QTest::newRow("not json") << QByteArray("connect 10.0.0.1\n") << "malformed"
                                  << "";
        QTest::newRow("array") << QByteArray("[1,2]\n") << "malformed"
                               << "";
        QTest::newRow("truncated") << line(validConnect()).left(40) << "malformed"
                                   << "";
        QTest::newRow("no version") << QByteArray("{\"type\":\"hello\"}\n") << "unsupported-version"
                                    << "";
        QTest::newRow("version 2") << QByteArray("{\"v\":2,\"type\":\"hello\"}\n") << "unsupported-version"
                                   << "";
        QTest::newRow("unknown type") << QByteArray("{\"v\":1,\"type\":\"exec\"}\n") << "unknown-type"
                                      << "";
        QTest::newRow("oversized") << QByteArray(HelperProtocol::maxLineBytes + 1, ' ') << "too-large"
                                   << "";

        QTest::newRow("server shell") << with("server", "10.0.0.1;reboot") << "invalid-field"
                                      << "server";
        QTest::newRow("server subst") << with("server", "$(touch /tmp/x)") << "invalid-field"
                                      << "server";
        // A label may not end in a line break: the rest would start a line of the tunnel's config.
        QTest::newRow("server line break in a label") << with("server", "vpn\n.up.example") << "invalid-field"
                                                      << "server";
        QTest::newRow("server line break at the end") << with("server", "vpn.example.com\n") << "invalid-field"
                                                      << "server";
        QTest::newRow("server address then NUL") << with("server", QStringLiteral("10.77.0.1") + QChar(0) + "x")
                                                 << "invalid-field" << "server";
        QTest::newRow("server option") << with("server", "--up") << "invalid-field"
                                       << "server";
        QTest::newRow("server leading dash") << with("server", "-vpn.example.com") << "invalid-field"
                                             << "server";
        QTest::newRow("server space") << with("server", "10.0.0.1 1194 --up /bin/sh") << "invalid-field"
                                      << "server";
        QTest::newRow("server newline") << with("server", "vpn.example.com\nup /bin/sh") << "invalid-field"
                                        << "server";
        QTest::newRow("server quote") << with("server", "vpn\".example.com") << "invalid-field"
                                      << "server";
        QTest::newRow("server numeric junk") << with("server", "10.0.0.300") << "invalid-field"
                                             << "server";
        QTest::newRow("server missing") << with("server", QJsonValue::Undefined) << "invalid-field"
                                        << "server";
        QTest::newRow("port text") << with("port", "1194") << "invalid-field"
                                   << "port";
        QTest::newRow("port zero") << with("port", 0) << "invalid-field"
                                   << "port";
        QTest::newRow("port large") << with("port", 70000) << "invalid-field"
                                    << "port";
        QTest::newRow("port beyond any integer") << with("port", 1.1e95) << "invalid-field"
                                                 << "port";
        QTest::newRow("port fraction") << with("port", 1194.5) << "invalid-field"
                                       << "port";
        QTest::newRow("protocol other") << with("protocol", "udp6") << "invalid-field"
                                        << "protocol";
        QTest::newRow("protocol option") << with("protocol", "udp --up /bin/sh") << "invalid-field"
                                         << "protocol";
        QTest::newRow("username newline") << with("username", "demo\nup /bin/sh") << "invalid-field"
                                          << "username";
        QTest::newRow("username empty") << with("username", "") << "invalid-field"
                                        << "username";
        QTest::newRow("password cr") << with("password", "pw\rx") << "invalid-field"
                                     << "password";
        QTest::newRow("password nul") << with("password", QString(QChar(0))) << "invalid-field"
                                      << "password";
        QTest::newRow("password number") << with("password", 1234) << "invalid-field"
                                         << "password";
        // Lengths count UTF-8 bytes: 1,024 three-byte characters are 3,072 bytes.
        QTest::newRow("password of 1024 three-byte characters")
            << with("password", QString(1024, QChar(0x20AC))) << "invalid-field"
            << "password";
        QTest::newRow("username of 129 two-byte characters")
            << with("username", QString(129, QChar(0xE9))) << "invalid-field"
            << "username";
        QTest::newRow("ca not pem") << with("ca", "hello") << "invalid-field"
                                    << "ca";
        QTest::newRow("ca with directive")
            << with("ca", QString::fromLatin1(kCa) + QStringLiteral("up /bin/sh\n")) << "invalid-field"
            << "ca";
        QTest::newRow("ca inline end tag")
            << with("ca", QStringLiteral("-----BEGIN CERTIFICATE-----\n</ca>\n-----END CERTIFICATE-----\n"))
            << "invalid-field"
            << "ca";
        QTest::newRow("kill switch text") << with("killSwitch", "yes") << "invalid-field"
                                          << "killSwitch";
        const auto ike = [](const QJsonValue &name) {
            QJsonObject o = ikeConnect("ikev2");
            if (name.isUndefined())
                o.remove(QLatin1String("serverName"));
            else
                o.insert(QLatin1String("serverName"), name);
            return line(o);
        };
        QTest::newRow("ike without server name") << ike(QJsonValue::Undefined) << "invalid-field"
                                                 << "serverName";
        QTest::newRow("ike server name is an address") << ike("10.77.0.1") << "invalid-field"
                                                       << "serverName";
        QTest::newRow("ike server name with a quote") << ike("lab\"; secret") << "invalid-field"
                                                      << "serverName";
        QTest::newRow("ike server name with a brace") << ike("lab}") << "invalid-field"
                                                      << "serverName";
        QTest::newRow("ike server name not text") << ike(7) << "invalid-field"
                                                  << "serverName";
        QTest::newRow("kill switch request without flag")
            << QByteArray("{\"v\":1,\"type\":\"killSwitch\"}\n") << "invalid-field"
            << "enabled";
    }

    void refused()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, code);
        QFETCH(QString, field);
        const auto parsed = HelperProtocol::parseRequest(input);
        const auto *error = std::get_if<HelperProtocol::Error>(&parsed);
        QVERIFY2(error, "accepted");
        QCOMPARE(error->code, code);
        QCOMPARE(error->field, field);
    }

    // What the engine writes, the helper reads back as the same request, on one line.
    void requestRoundTrip_data()
    {
        namespace HP = HelperProtocol;
        QTest::addColumn<HP::Request>("request");
        QTest::newRow("hello") << HP::Request(HP::Hello{});
        QTest::newRow("disconnect") << HP::Request(HP::Disconnect{});
        QTest::newRow("status") << HP::Request(HP::Status{});
        QTest::newRow("kill switch on") << HP::Request(HP::KillSwitch{true});
        QTest::newRow("kill switch off") << HP::Request(HP::KillSwitch{false});
        QTest::newRow("connect udp") << HP::Request(dialOf(HP::Protocol::Udp));
        HP::Connect tcp = dialOf(HP::Protocol::Tcp);
        tcp.server = QStringLiteral("2001:db8::1");
        tcp.port = 65535;
        tcp.killSwitch = true;
        QTest::newRow("connect tcp, kill switch") << HP::Request(tcp);
        QTest::newRow("connect ikev2") << HP::Request(dialOf(HP::Protocol::Ikev2));
        QTest::newRow("connect ipsec") << HP::Request(dialOf(HP::Protocol::Ipsec));
    }

    void requestRoundTrip()
    {
        QFETCH(HelperProtocol::Request, request);
        const QByteArray line = HelperProtocol::encodeRequest(request);
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(line.endsWith('\n'));
        const auto parsed = HelperProtocol::parseRequest(line);
        const auto *back = std::get_if<HelperProtocol::Request>(&parsed);
        QVERIFY2(back, line.constData());
        QVERIFY2(*back == request, line.constData());
    }

    // The helper's lines as they are on the wire, read by the app's side; older helpers leave out
    // some fields.
    void helperMessagesRead_data()
    {
        namespace HP = HelperProtocol;
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<HP::HelperMessage>("message");
        QTest::newRow("hello") << QByteArray(R"({"v":1,"type":"hello","ipsec":"userspace"})")
                               << HP::HelperMessage(HP::Greeting{QStringLiteral("userspace")});
        QTest::newRow("hello of an older helper") << QByteArray(R"({"v":1,"type":"hello"})" "\n")
                                                  << HP::HelperMessage(HP::Greeting{});
        QTest::newRow("state") << QByteArray(R"({"state":5,"type":"state","v":1})" "\n")
                               << HP::HelperMessage(HP::StateReport{HP::TunnelState::Disconnecting});
        QTest::newRow("bytes beyond 32 bits")
            << QByteArray(R"({"v":1,"type":"bytes","received":8589934592,"sent":0})")
            << HP::HelperMessage(HP::ByteCount{8589934592LL, 0});
        QTest::newRow("dial error") << QByteArray(R"({"v":1,"type":"dialError","code":1101,"message":"no"})")
                                    << HP::HelperMessage(HP::DialError{1101, QStringLiteral("no")});
        QTest::newRow("dial error without a code") << QByteArray(R"({"v":1,"type":"dialError","message":"x"})")
                                                   << HP::HelperMessage(HP::DialError{0, QStringLiteral("x")});
        QTest::newRow("kill switch") << QByteArray(R"({"v":1,"type":"killSwitch","active":true})")
                                     << HP::HelperMessage(HP::KillSwitchReport{true});
        QTest::newRow("ok") << QByteArray(R"({"v":1,"type":"ok","request":"killSwitch"})")
                            << HP::HelperMessage(HP::Ok{QStringLiteral("killSwitch")});
        QTest::newRow("error") << QByteArray(R"({"v":1,"type":"error","code":"invalid-field","field":"port","message":"m"})")
                               << HP::HelperMessage(HP::Error{"invalid-field", "port", "m"});
    }

    void helperMessagesRead()
    {
        QFETCH(QByteArray, line);
        QFETCH(HelperProtocol::HelperMessage, message);
        const auto parsed = HelperProtocol::parseHelperMessage(line);
        const auto *got = std::get_if<HelperProtocol::HelperMessage>(&parsed);
        QVERIFY2(got, "refused");
        QVERIFY(*got == message);
        // ... and the helper writes each of them so that it reads back the same.
        const auto again = HelperProtocol::parseHelperMessage(HelperProtocol::encodeMessage(message));
        const auto *back = std::get_if<HelperProtocol::HelperMessage>(&again);
        QVERIFY2(back, HelperProtocol::encodeMessage(message).constData());
        QVERIFY2(*back == message, HelperProtocol::encodeMessage(message).constData());
    }

    void helperMessagesRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("field");
        QTest::newRow("not json") << QByteArray("state 3\n") << "malformed" << "";
        QTest::newRow("no version") << QByteArray(R"({"type":"state","state":3})") << "unsupported-version" << "";
        QTest::newRow("unknown type") << QByteArray(R"({"v":1,"type":"reboot"})") << "unknown-type" << "";
        QTest::newRow("state the helper never sends") << QByteArray(R"({"v":1,"type":"state","state":4})")
                                                      << "invalid-field" << "state";
        QTest::newRow("state out of range") << QByteArray(R"({"v":1,"type":"state","state":7})")
                                            << "invalid-field" << "state";
        QTest::newRow("state as text") << QByteArray(R"({"v":1,"type":"state","state":"3"})")
                                       << "invalid-field" << "state";
        QTest::newRow("bytes negative") << QByteArray(R"({"v":1,"type":"bytes","received":-1,"sent":0})")
                                        << "invalid-field" << "received";
        QTest::newRow("bytes fraction") << QByteArray(R"({"v":1,"type":"bytes","received":1,"sent":0.5})")
                                        << "invalid-field" << "sent";
        // Beyond any 64-bit integer: converting it would be undefined.
        QTest::newRow("bytes huge") << QByteArray(R"({"v":1,"type":"bytes","received":1e300,"sent":0})")
                                    << "invalid-field" << "received";
        QTest::newRow("bytes missing") << QByteArray(R"({"v":1,"type":"bytes","received":1})")
                                       << "invalid-field" << "sent";
        QTest::newRow("dial error code text") << QByteArray(R"({"v":1,"type":"dialError","code":"1101"})")
                                              << "invalid-field" << "code";
        QTest::newRow("kill switch without flag") << QByteArray(R"({"v":1,"type":"killSwitch"})")
                                                  << "invalid-field" << "active";
        QTest::newRow("error without code") << QByteArray(R"({"v":1,"type":"error","message":"m"})")
                                            << "invalid-field" << "code";
    }

    void helperMessagesRefused()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, code);
        QFETCH(QString, field);
        const auto parsed = HelperProtocol::parseHelperMessage(line);
        const auto *error = std::get_if<HelperProtocol::Error>(&parsed);
        QVERIFY2(error, "accepted");
        QCOMPARE(error->code, code);
        QCOMPARE(error->field, field);
    }

    // The limit is a byte count, so the largest accepted text depends on how wide its characters are.
    void credentialLengthInBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x91"); // 4 bytes, 2 UTF-16 units
        QTest::newRow("1024 ascii") << QString(1024, QLatin1Char('a')) << true;
        QTest::newRow("1025 ascii") << QString(1025, QLatin1Char('a')) << false;
        QTest::newRow("341 euro signs, 1023 bytes") << QString(341, QChar(0x20AC)) << true;
        QTest::newRow("342 euro signs, 1026 bytes") << QString(342, QChar(0x20AC)) << false;
        QTest::newRow("256 emoji, 1024 bytes") << emoji.repeated(256) << true;
        QTest::newRow("257 emoji, 1028 bytes") << emoji.repeated(257) << false;
    }

    void credentialLengthInBytes()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(HelperProtocol::isValidCredentialText(text, 1024), valid);
    }

    void serverForms_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ipv4") << "10.77.0.1" << true;
        QTest::newRow("ipv6") << "2001:db8::1" << true;
        QTest::newRow("host") << "de-frankfurt-01.vpn.example.com" << true;
        QTest::newRow("single label") << "localhost" << true;
        QTest::newRow("trailing dash label") << "de-.example.com" << false;
        QTest::newRow("empty label") << "de..example.com" << false;
        QTest::newRow("underscore") << "de_1.example.com" << false;
        QTest::newRow("too long label") << QString(64, QLatin1Char('a')) + QStringLiteral(".com") << false;
    }

    void serverForms()
    {
        QFETCH(QString, server);
        QFETCH(bool, valid);
        QCOMPARE(HelperProtocol::isValidServer(server), valid);
    }

    // Whatever the credentials hold, they only reach the credentials file; the command line is
    // only our config, and the config has only our directives.
    void credentialsNeverBecomeDirectives()
    {
        QJsonObject o = validConnect();
        o.insert(QStringLiteral("username"), QStringLiteral("--up /bin/sh"));
        o.insert(QStringLiteral("password"), QStringLiteral("$(touch /tmp/pwned) ; --script-security 3"));
        o.insert(QStringLiteral("protocol"), QStringLiteral("tcp"));
        const auto parsed = HelperProtocol::parseRequest(line(o));
        const auto &c = std::get<HelperProtocol::Connect>(std::get<HelperProtocol::Request>(parsed));

        OpenVpnConfig::Files files{QStringLiteral("/run/ostrel/state/tunnel/ca.pem"),
                                   QStringLiteral("/run/ostrel/state/tunnel/auth"),
                                   QStringLiteral("/run/ostrel/state/tunnel/management.sock")};
        const QByteArray config = OpenVpnConfig::clientConfig(c, files);
        QVERIFY(!config.contains("/bin/sh"));
        QVERIFY(!config.contains("pwned"));
        QVERIFY(config.contains("remote 10.77.0.1 1194\n"));
        QVERIFY(config.contains("proto tcp-client\n"));
        QVERIFY(config.contains("script-security 1\n"));
        QVERIFY(!config.contains("script-security 2") && !config.contains("script-security 3"));
        QCOMPARE(OpenVpnConfig::arguments(QStringLiteral("/x/client.conf")),
                 (QStringList{QStringLiteral("--config"), QStringLiteral("/x/client.conf")}));
        QCOMPARE(OpenVpnConfig::authFile(c),
                 QByteArray("--up /bin/sh\n$(touch /tmp/pwned) ; --script-security 3\n"));
    }

    void managementLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("received");
        using E = OpenVpnConfig::ManagementEvent;
        QTest::newRow("connected")
            << QByteArray(">STATE:1700000000,CONNECTED,SUCCESS,10.78.0.2,10.77.0.1,1194,,\r\n")
            << int(E::State) << "CONNECTED" << qint64(0);
        QTest::newRow("reconnecting")
            << QByteArray(">STATE:1700000000,RECONNECTING,server-pushed-connection-reset,,,,,\n")
            << int(E::State) << "RECONNECTING" << qint64(0);
        QTest::newRow("bytes") << QByteArray(">BYTECOUNT:12345,678\n") << int(E::ByteCount) << ""
                               << qint64(12345);
        QTest::newRow("bytes garbage")
            << QByteArray(">BYTECOUNT:12x,678\n") << int(E::Other) << "" << qint64(0);
        QTest::newRow("auth failed") << QByteArray(">PASSWORD:Verification Failed: 'Auth'\n")
                                     << int(E::AuthFailed) << "" << qint64(0);
        QTest::newRow("hold") << QByteArray(">HOLD:Waiting for hold release:0\n") << int(E::Hold) << ""
                              << qint64(0);
        QTest::newRow("log") << QByteArray(">LOG:1700000000,I,hello\n") << int(E::Other) << "" << qint64(0);
    }

    void managementLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(qint64, received);
        const auto e = OpenVpnConfig::parseManagementLine(line);
        QCOMPARE(int(e.kind), kind);
        QCOMPARE(e.text, text);
        QCOMPARE(e.received, received);
    }

    void pushedDns_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("servers");
        QTest::newRow("two") << QByteArray(
                                    "2026-12-18 PUSH: Received control message: 'PUSH_REPLY,redirect-gateway "
                                    "def1,dhcp-option DNS 10.78.0.1,dhcp-option DNS 2001:db8::53,ping 2'")
                             << QStringList{"10.78.0.1", "2001:db8::53"};
        QTest::newRow("none pushed") << QByteArray("PUSH: Received control message: 'PUSH_REPLY,ping 2'")
                                     << QStringList();
        QTest::newRow("not an address")
            << QByteArray("PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.0.0.1;reboot'")
            << QStringList();
        QTest::newRow("other line") << QByteArray("dhcp-option DNS 10.0.0.1") << QStringList();
    }

    void pushedDns()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, servers);
        QCOMPARE(OpenVpnConfig::pushedDnsServers(line), servers);
    }

    void killSwitchRules()
    {
        const QByteArray v4 = KillSwitch::rules(QStringLiteral("10.77.0.1"), 1194, QStringLiteral("udp"),
                                                QStringLiteral("ostrel0"));
        QVERIFY(v4.contains("policy drop;"));
        QVERIFY(v4.contains("oifname \"lo\" accept"));
        QVERIFY(v4.contains("oifname \"ostrel0\" accept"));
        QVERIFY(v4.contains("ip daddr 10.77.0.1 udp dport 1194 accept"));
        const QByteArray v6 = KillSwitch::rules(QStringLiteral("2001:db8::1"), 443, QStringLiteral("tcp"),
                                                QStringLiteral("ostrel0"));
        QVERIFY(v6.contains("ip6 daddr 2001:db8::1 tcp dport 443 accept"));
    }
};

QTEST_GUILESS_MAIN(TestHelperProtocol)
#include "tst_helperprotocol.moc"
