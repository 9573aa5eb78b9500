// What the helper tells OpenVPN and reads back from it: the config (no credentials, a socket mark,
// dropped privileges, only the pushed options the tunnel needs), the credential answers on the
// management interface, and the host route it leaves to the server.
#include "ostrel-helper/helperprotocol.h"
#include "ostrel-helper/openvpnconfig.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// A complete request that the tests share. It is returned by value, so a test can change its copy
// without touching the others.
HelperProtocol::Connect request()
{
    HelperProtocol::Connect c;
    c.server = QStringLiteral("10.77.0.1");
    c.port = 1194;
    c.username = QStringLiteral("ostrel_demo");
    c.password = QStringLiteral("Sandbox-Vpn-Demo-2026");
    return c;
}

// User and group are not set here; privilegesAreDropped() fills them in for its rows.
OpenVpnConfig::Files files()
{
    OpenVpnConfig::Files f;
    f.ca = QStringLiteral("/run/ostrel/state/tunnel/ca.pem");
    f.management = QStringLiteral("/run/ostrel/state/tunnel/management.sock");
    f.pid = QStringLiteral("/run/ostrel/state/tunnel/openvpn.pid");
    return f;
}

// Lets the tests compare whole lines. A line "auth-user-pass /some/file" would not count as
// "auth-user-pass", where a search in the full text would find it.
QList<QByteArray> lines(const QByteArray &config)
{
    return config.split('\n');
}

// OpenVPN's rule for pull-filter: the first line whose text starts the pushed option decides;
// an option no line matches is accepted.
bool pushedOptionKept(const QByteArray &config, const QByteArray &option)
{
    // Captures the action and the quoted prefix. It is static so that the pattern is compiled once
    // and not for each row.
    static const QRegularExpression filter(QStringLiteral("^pull-filter (accept|ignore|reject) \"(.*)\"$"));
    // The order of the config's lines is part of what is tested: a broad ignore placed above an
    // accept would win.
    for (const QByteArray &line : lines(config)) {
        const auto m = filter.match(QString::fromUtf8(line));
        // The comparison is by characters, not by words. A filter "route" would also accept
        // "routex 1", while "route " with its space does not. Both ignore and reject count as not
        // kept.
        if (m.hasMatch() && option.startsWith(m.captured(2).toUtf8()))
            return m.captured(1) == QLatin1String("accept");
    }
    // So an option that must be refused needs a line that matches it; leaving it out of the
    // accepted ones is not enough.
    return true;
}

} // namespace

// The tests pass text to OpenVpnConfig's functions and compare what comes back, without starting
// OpenVPN. A slot ending in _data supplies the rows for the slot of the same name, and no state is
// kept between them.
class TestOpenVpnConfig : public QObject
{
    Q_OBJECT

private slots:
    void configCarriesNoCredentials()
    {
        HelperProtocol::Connect c = request();
        // A password that cannot occur in the config by chance. The search below leaves out the
        // question mark, so it would still find the password if that character were written
        // differently.
        c.password = QStringLiteral("pw-in-the-config?");
        const QByteArray config = OpenVpnConfig::clientConfig(c, files());
        const QList<QByteArray> l = lines(config);
        // Searches the raw text and not whole lines, so a credential inside a comment or an
        // argument is found as well.
        QVERIFY(!config.contains("pw-in-the-config") && !config.contains("ostrel_demo"));
        // "auth-user-pass" with no file: OpenVPN asks over the management interface.
        QVERIFY(l.contains("auth-user-pass"));
        // Without this line OpenVPN would ask for the credentials on its console and not through
        // the management socket.
        QVERIFY(l.contains("management-query-passwords"));
        QVERIFY(l.contains("management \"/run/ostrel/state/tunnel/management.sock\" unix"));
        QVERIFY(l.contains("writepid \"/run/ostrel/state/tunnel/openvpn.pid\""));
        // The same constant marks the packets in the kill switch tests. If the config lost it,
        // OpenVPN's own packets to the server would be dropped by those rules.
        QVERIFY(l.contains("mark " + QByteArray::number(OpenVpnConfig::socketMark)));
    }

    // "present" holds whole lines that must be in the config; "absent" holds line starts that must
    // not occur.
    void privilegesAreDropped_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QByteArrayList>("present");
        QTest::addColumn<QByteArrayList>("absent");
        // After the drop to nobody, OpenVPN could no longer reopen the tunnel device or read
        // root's key files on a restart. The two persist lines keep them open, so they belong with
        // the user line.
        QTest::newRow("debian") << "nobody"
                                << "nogroup"
                                << QByteArrayList{"user nobody", "group nogroup", "persist-tun",
                                                  "persist-key"}
                                << QByteArrayList{};
        // A missing group drops only the group line; the change of user still takes place.
        QTest::newRow("no such group")
            << "nobody"
            << "" << QByteArrayList{"user nobody", "persist-tun", "persist-key"} << QByteArrayList{"group "};
        // Without an unprivileged account OpenVPN keeps root; no half-configured drop.
        QTest::newRow("no account") << ""
                                    << "" << QByteArrayList{"persist-key"}
                                    << QByteArrayList{"user ", "group ", "persist-tun"};
    }

    void privilegesAreDropped()
    {
        QFETCH(QString, user);
        QFETCH(QString, group);
        QFETCH(QByteArrayList, present);
        QFETCH(QByteArrayList, absent);
        OpenVpnConfig::Files f = files();
        f.user = user;
        f.group = group;
        const QByteArray config = OpenVpnConfig::clientConfig(request(), f);
        for (const QByteArray &line : present)
            QVERIFY2(lines(config).contains(line), line.constData());
        // Compared by prefix, because a line with any value after "user " or "group " would be
        // wrong.
        for (const QByteArray &start : absent)
            for (const QByteArray &line : lines(config))
                QVERIFY2(!line.startsWith(start), line.constData());
    }

    // The option's text also serves as the row's name, so a failure shows at once which option was
    // judged wrongly.
    void pushedOptions_data()
    {
        QTest::addColumn<QByteArray>("option");
        QTest::addColumn<bool>("kept");
        // What the lab's OpenVPN 2.6 server pushes, and what a tunnel needs.
        for (const char *o :
             {"redirect-gateway def1", "dhcp-option DNS 10.78.0.1", "route-gateway 10.78.0.1",
              "topology subnet", "ping 2", "ping-restart 10", "ifconfig 10.78.0.2 255.255.255.0", "peer-id 0",
              "cipher AES-256-GCM", "protocol-flags cc-exit tls-ekm dyn-tls-crypt", "key-derivation tls-ekm",
              "tun-mtu 1500", "route 10.0.0.0 255.0.0.0", "ifconfig-ipv6 fd00::2/64 fd00::1",
              "route-ipv6 2000::/3", "block-ipv6", "auth-token SESS_ID_AT_x"})
            QTest::newRow(o) << QByteArray(o) << true;
        // Anything that sets the environment, talks to the user, changes timers it should not,
        // or that only a script would use; and look-alikes of accepted prefixes.
        for (const char *o :
             {"setenv-safe FOO bar", "setenv opt block-outside-dns", "echo hello", "inactive 30",
              "ping-exit 5", "dhcp-option DOMAIN evil.test", "dhcp-option DNS6 2001:db8::53",
              "dns server 1 address 10.78.0.1", "route-delay 1", "route-metric 1", "comp-lzo yes",
              "compress lz4", "persist-tun", "session-timeout 5", "sndbuf 1", "ip-win32 dynamic", "routex 1",
              "explicit-exit-notify 3"}) // it would hold every disconnect for 3 s
            QTest::newRow(o) << QByteArray(o) << false;
    }

    // Builds the real config and applies its pull-filter lines as OpenVPN would, so wording and
    // order are checked together and the rows need not change if the filters are arranged
    // differently.
    void pushedOptions()
    {
        QFETCH(QByteArray, option);
        QFETCH(bool, kept);
        QCOMPARE(pushedOptionKept(OpenVpnConfig::clientConfig(request(), files()), option), kept);
    }

    void credentialsReply_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("reply"); // empty: refused
        // The reply is two commands, one per line. Each names the "Auth" realm and puts its value
        // in quotes.
        QTest::newRow("plain") << "ostrel_demo"
                               << "Sandbox-Vpn-Demo-2026"
                               << QByteArray("username \"Auth\" \"ostrel_demo\"\n"
                                             "password \"Auth\" \"Sandbox-Vpn-Demo-2026\"\n");
        QTest::newRow("quotes and backslashes")
            << "a\"b"
            << "c\\\"d\\"
            << QByteArray("username \"Auth\" \"a\\\"b\"\npassword \"Auth\" \"c\\\\\\\"d\\\\\"\n");
        QTest::newRow("spaces and a command look-alike")
            << "demo user"
            << "x\" \nhold release"
            << QByteArray(); // a line break would end the command: refused, never sent
        // Spaces at either end belong to the credential and must not be trimmed.
        QTest::newRow("spaces") << " demo user "
                                << "p w"
                                << QByteArray("username \"Auth\" \" demo user \"\n"
                                              "password \"Auth\" \"p w\"\n");
        // Values go out as UTF-8: the ü is written here as its two bytes, c3 bc.
        QTest::newRow("non-ascii") << QString::fromUtf8("jürgen") << QString::fromUtf8("пароль✓")
                                   << "username \"Auth\" \"" + QByteArray("j\xc3\xbcrgen") +
                                          "\"\npassword \"Auth\" \"" + QString::fromUtf8("пароль✓").toUtf8() +
                                          "\"\n";
        // A carriage return is refused like a line feed, and the whole reply with it, although the
        // user name is fine.
        QTest::newRow("carriage return") << "demo"
                                         << "a\rb" << QByteArray();
        // OpenVPN cuts a management command at 256 bytes and runs the rest as a command of its own.
        const int room =
            OpenVpnConfig::maxManagementCommandBytes - int(sizeof("password \"Auth\" \"\"\n") - 1);
        // The fixed part of the password line is 19 bytes, newline included. With a limit of 256,
        // room would be 237, and this row fills the line to the last byte.
        QTest::newRow("longest password")
            << "demo" << QString(room, QLatin1Char('p'))
            << "username \"Auth\" \"demo\"\npassword \"Auth\" \"" + QByteArray(room, 'p') + "\"\n";
        // One byte over gives an empty reply, not a shortened password that the server would
        // reject.
        QTest::newRow("one byte more") << "demo" << QString(room + 1, QLatin1Char('p')) << QByteArray();
        // The limit applies after escaping. With room at 237 these are 119 quotes, short enough as
        // typed but 238 bytes once each has its backslash.
        QTest::newRow("escapes count") << "demo" << QString(room / 2 + 1, QLatin1Char('"')) << QByteArray();
        // "username" is as long as "password", so the same room applies to the user name's line.
        QTest::newRow("long user name") << QString(room + 1, QLatin1Char('u')) << "pw" << QByteArray();
    }

    void credentialsReply()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, reply);
        // A null and an empty QByteArray compare equal, so a refusal may return either.
        QCOMPARE(OpenVpnConfig::credentialsReply(username, password), reply);
    }

    void managementLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        // Stored as int, which QTest can hold and print without knowing the enum.
        QTest::addColumn<int>("kind");
        using E = OpenVpnConfig::ManagementEvent;
        // The rows keep the \r\n that ends a line on the management interface, so the parser has
        // to cope with it.
        QTest::newRow("asks for credentials")
            << QByteArray(">PASSWORD:Need 'Auth' username/password\r\n") << int(E::NeedCredentials);
        // The realm is the same as in the request above; the words before it tell a rejected login
        // from a new question.
        QTest::newRow("refused") << QByteArray(">PASSWORD:Verification Failed: 'Auth'\r\n")
                                 << int(E::AuthFailed);
        // Only the user name and password are ours to give.
        QTest::newRow("key passphrase")
            << QByteArray(">PASSWORD:Need 'Private Key' password\r\n") << int(E::Other);
    }

    void managementLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, kind);
        QCOMPARE(int(OpenVpnConfig::parseManagementLine(line).kind), kind);
    }

    void logLinesDoNotShowTheUserName()
    {
        // All of the value goes, its quotes and non-ASCII letters included, while the closing
        // quote of the CMD text stays.
        QCOMPARE(OpenVpnConfig::redactedLogLine(
                     "2026-12-18 08:42:49 MANAGEMENT: CMD 'username \"Auth\" \"jürgen\"'"),
                 QByteArray("2026-12-18 08:42:49 MANAGEMENT: CMD 'username [...]'"));
        // A line whose value is already hidden must come back byte for byte.
        const QByteArray other = "2026-12-18 08:42:49 MANAGEMENT: CMD 'password [...]'";
        QCOMPARE(OpenVpnConfig::redactedLogLine(other), other);
    }

    void normalizedAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("mapped") << "::ffff:10.77.0.1"
                                << "10.77.0.1";
        // The same address in hex groups: 0a4d is 10 and 77, 0001 is 0 and 1. The result must not
        // depend on how the mapped address was written.
        QTest::newRow("mapped, hex") << "::ffff:a4d:1"
                                     << "10.77.0.1";
        QTest::newRow("ipv4") << "10.77.0.1"
                              << "10.77.0.1";
        QTest::newRow("ipv6") << "2001:db8::1"
                              << "2001:db8::1";
        // Ends in the same 32 bits but lacks the ffff group, so it is a different IPv6 address and
        // must not turn into an IPv4 one.
        QTest::newRow("compatible, not mapped") << "::10.77.0.1"
                                                << "::10.77.0.1";
    }

    void normalizedAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, normalized);
        QCOMPARE(OpenVpnConfig::normalizedAddress(address), normalized);
    }

    // "line" is a line of OpenVPN's log and "args" the arguments for the ip command that undoes
    // the route. An empty list means there is nothing to remove.
    void hostRouteRemoval_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("args");
        // The log's time stamp stands before the message, so the parser cannot expect the message
        // at the start of the line.
        QTest::newRow("v4") << QByteArray(
                                   "2026-12-18 08:41:58 net_route_v4_add: 10.77.0.1/32 via 10.77.0.1 dev "
                                   "vc27795 table 0 metric -1")
                            << "10.77.0.1" << QStringList{"route",     "del", "10.77.0.1/32", "via",
                                                          "10.77.0.1", "dev", "vc27795"};
        // OpenVPN prints [NULL] when it gave no device. That must not end up as a device name, so
        // "dev" is left out altogether.
        QTest::newRow("no device")
            << QByteArray("net_route_v4_add: 10.77.0.1/32 via 192.168.1.1 dev [NULL] table 0 metric -1")
            << "10.77.0.1" << QStringList{"route", "del", "10.77.0.1/32", "via", "192.168.1.1"};
        // An IPv6 host route has a /128 prefix, and ip needs -6 ahead of "route".
        QTest::newRow("v6") << QByteArray(
                                   "net_route_v6_add: 2001:db8::1/128 via fe80::1 dev eth0 table 0 metric -1")
                            << "2001:db8::1" << QStringList{"-6",  "route",   "del", "2001:db8::1/128",
                                                            "via", "fe80::1", "dev", "eth0"};
        // The log shows the plain IPv4 form, so the server's address has to be normalized before
        // the two are compared.
        QTest::newRow("mapped server")
            << QByteArray("net_route_v4_add: 10.77.0.1/32 via 10.77.0.1 dev [NULL] table 0 metric -1")
            << "::ffff:10.77.0.1" << QStringList{"route", "del", "10.77.0.1/32", "via", "10.77.0.1"};
        // The tunnel's own routes go with its device; another host's route is not ours.
        QTest::newRow("redirect route")
            << QByteArray("net_route_v4_add: 0.0.0.0/1 via 10.78.0.1 dev [NULL] table 0 metric -1")
            << "10.77.0.1" << QStringList();
        QTest::newRow("other host")
            << QByteArray("net_route_v4_add: 10.77.0.10/32 via 10.77.0.1 dev [NULL] table 0 metric -1")
            << "10.77.0.1" << QStringList();
        // Reports a route that is already gone; only an add line leaves something to undo.
        QTest::newRow("removal")
            << QByteArray("net_route_v4_del: 10.77.0.1/32 via 10.77.0.1 dev [NULL] table 0 metric -1")
            << "10.77.0.1" << QStringList();
        // A name with a semicolon is not passed on, but the route is still removed, by its
        // destination and gateway.
        QTest::newRow("odd device") << QByteArray(
                                           "net_route_v4_add: 10.77.0.1/32 via 10.77.0.1 dev a;b table 0")
                                    << "10.77.0.1"
                                    << QStringList{"route", "del", "10.77.0.1/32", "via", "10.77.0.1"};
    }

    void hostRouteRemoval()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, server);
        QFETCH(QStringList, args);
        // Compares the arguments one by one and in order, as separate words and not as a joined
        // command line.
        QCOMPARE(OpenVpnConfig::hostRouteRemoval(line, server), args);
    }
};

QTEST_GUILESS_MAIN(TestOpenVpnConfig)
#include "tst_openvpnconfig.moc"
