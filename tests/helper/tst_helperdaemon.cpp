// The helper daemon as a client meets it: peer credentials, protocol errors that leave it running,
// and a dial whose fields never reach OpenVPN's command line. OpenVPN and nft are stand-in scripts
// that record what they were given, so nothing here touches the network or the firewall.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr gid_t kHelperGroup = 47111;
const QByteArray kPassword = "Pw-$(touch /tmp/ostrel-pwned)-Secret";

QJsonObject connectRequest()
{
    return QJsonObject{{"v", 1},
                       {"type", "connect"},
                       {"server", "10.77.0.1"},
                       {"port", 1194},
                       {"protocol", "udp"},
                       {"username", "--up /bin/sh"},
                       {"password", QString::fromLatin1(kPassword)},
                       {"ca", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n"},
                       {"killSwitch", false}};
}

// In a forked child with the given ids: connect, say hello, report whether hello came back.
// Plain POSIX only, since the child of a Qt process must not touch Qt.
int helloAs(const QByteArray &socketPath, uid_t uid, gid_t gid)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.constData(), sizeof(addr.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
            _exit(4);
        // A refused client may find the connection closed before it has written.
        signal(SIGPIPE, SIG_IGN);
        const char hello[] = "{\"v\":1,\"type\":\"hello\"}\n";
        (void)!write(fd, hello, sizeof(hello) - 1);
        char buf[512] = {};
        ssize_t got = 0;
        while (got < ssize_t(sizeof(buf) - 1)) {
            const ssize_t n = read(fd, buf + got, sizeof(buf) - 1 - size_t(got));
            if (n <= 0 || std::memchr(buf, '\n', size_t(got + n)))
                break;
            got += n;
        }
        _exit(std::strstr(buf, "\"hello\"") ? 0 : std::strstr(buf, "forbidden") ? 1 : 6);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class TestHelperDaemon : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QProcess m_helper;
    QString m_socket;

    QString path(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    void writeScript(const QString &name, const QByteArray &body)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A greeted client of the helper.
    std::unique_ptr<QLocalSocket> client(bool greet = true)
    {
        auto s = std::make_unique<QLocalSocket>();
        s->connectToServer(m_socket);
        if (!s->waitForConnected(3000))
            return nullptr;
        if (greet) {
            send(*s, QJsonObject{{"v", 1}, {"type", "hello"}});
            if (next(*s).value(QLatin1String("type")) != QLatin1String("hello"))
                return nullptr;
            next(*s); // the current state
        }
        return s;
    }

    static void send(QLocalSocket &s, const QJsonObject &o)
    {
        s.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        s.flush();
    }

    static QJsonObject next(QLocalSocket &s, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!s.canReadLine() && t.elapsed() < timeoutMs)
            s.waitForReadyRead(100);
        return s.canReadLine() ? QJsonDocument::fromJson(s.readLine()).object() : QJsonObject();
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("The helper runs as root; this test needs root to start it.");
        QVERIFY(m_dir.isValid());
        m_socket = path(QStringLiteral("helper.sock"));
        writeScript(QStringLiteral("fake-openvpn"),
                    "grep -q '^remote 10.77.0.9 ' \"$2\" && exec sleep 60\n"
                    "rec=\"$OSTREL_TEST_RECORD\"\n"
                    "printf '%s\\n' \"$@\" > \"$rec/argv\"\n"
                    "cp \"$2\" \"$rec/config\"\n"
                    "auth=$(sed -n 's/^auth-user-pass \"\\(.*\\)\"$/\\1/p' \"$2\")\n"
                    "stat -c %a \"$auth\" > \"$rec/authmode\"\n"
                    "cp \"$auth\" \"$rec/auth\"\n"
                    "exit 1\n");
        writeScript(QStringLiteral("fake-nft"), "cat >> \"$OSTREL_TEST_RECORD/nft\"\n");
        QDir().mkpath(path(QStringLiteral("record")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_TEST_RECORD"), path(QStringLiteral("record")));
        m_helper.setProcessEnvironment(env);
        m_helper.setProgram(qEnvironmentVariable("OSTREL_BINARY_DIR") +
                            QStringLiteral("/ostrel-helper/ostrel-helper"));
        m_helper.setArguments({QStringLiteral("--socket"), m_socket, QStringLiteral("--group"),
                               QString::number(kHelperGroup), QStringLiteral("--state-dir"),
                               path(QStringLiteral("state")), QStringLiteral("--openvpn"),
                               path(QStringLiteral("fake-openvpn")), QStringLiteral("--nft"),
                               path(QStringLiteral("fake-nft"))});
        m_helper.start();
        QVERIFY(m_helper.waitForReadyRead(10000));
        QVERIFY(m_helper.readAllStandardOutput().startsWith("listening on"));
        QCOMPARE(QFileInfo(m_socket).permissions() & QFile::ReadOther, QFileDevice::Permissions());
    }

    void cleanupTestCase()
    {
        if (m_helper.state() == QProcess::NotRunning)
            return;
        m_helper.terminate();
        QVERIFY(m_helper.waitForFinished(10000));
        QCOMPARE(m_helper.exitCode(), 0);
        QVERIFY(!QFile::exists(m_socket));
        // Nothing the helper said may carry the password.
        QVERIFY(!m_helper.readAllStandardError().contains(kPassword));
    }

    void peerCredentials_data()
    {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<uint>("gid");
        QTest::addColumn<int>("outcome"); // 0 hello, 1 forbidden
        QTest::newRow("root") << 0u << 0u << 0;
        QTest::newRow("member of the group") << 65534u << uint(kHelperGroup) << 0;
        QTest::newRow("other user") << 65534u << 65534u << 1;
        QTest::newRow("other group") << 65534u << uint(kHelperGroup + 1) << 1;
    }

    void peerCredentials()
    {
        QFETCH(uint, uid);
        QFETCH(uint, gid);
        QFETCH(int, outcome);
        // Open the way to the socket file for everyone so only the credential check stands in it.
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0711) == 0);
        QVERIFY(QFile::setPermissions(m_socket, QFileDevice::Permissions(0x6666)));
        QCOMPARE(helloAs(QFile::encodeName(m_socket), uid_t(uid), gid_t(gid)), outcome);
        QCOMPARE(m_helper.state(), QProcess::Running);
    }

    void protocolErrorsLeaveTheHelperRunning_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("greeted");
        QTest::addColumn<QString>("code");
        QTest::newRow("before hello")
            << QByteArray("{\"v\":1,\"type\":\"status\"}\n") << false << "out-of-order";
        QTest::newRow("connect before hello")
            << QJsonDocument(connectRequest()).toJson(QJsonDocument::Compact) + '\n'
            << false << "out-of-order";
        QTest::newRow("malformed") << QByteArray("{\"v\":1,\"type\":\n") << true << "malformed";
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\n", 4) << true << "malformed";
        QTest::newRow("oversized") << QByteArray(100 * 1024, 'x') + '\n' << true << "too-large";
        QTest::newRow("oversized json")
            << "{\"v\":1,\"type\":\"status\",\"pad\":\"" + QByteArray(40 * 1024, 'a') + "\"}\n"
            << true << "too-large";
    }

    void protocolErrorsLeaveTheHelperRunning()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, greeted);
        QFETCH(QString, code);
        auto s = client(greeted);
        QVERIFY(s);
        s->write(input);
        s->flush();
        const QJsonObject answer = next(*s);
        QCOMPARE(answer.value(QLatin1String("type")).toString(), QStringLiteral("error"));
        QCOMPARE(answer.value(QLatin1String("code")).toString(), code);
        // The same connection still works, and so does the helper.
        send(*s, QJsonObject{{"v", 1}, {"type", "hello"}});
        QCOMPARE(next(*s).value(QLatin1String("type")).toString(), QStringLiteral("hello"));
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 1);
        QCOMPARE(m_helper.state(), QProcess::Running);
    }

    void fieldsNeverReachTheCommandLine()
    {
        const QString record = path(QStringLiteral("record"));
        auto s = client();
        QVERIFY(s);

        // Refused fields start nothing.
        QJsonObject bad = connectRequest();
        bad.insert(QStringLiteral("server"), QStringLiteral("10.77.0.1 --up /bin/sh"));
        send(*s, bad);
        QJsonObject answer = next(*s);
        QCOMPARE(answer.value(QLatin1String("code")).toString(), QStringLiteral("invalid-field"));
        QCOMPARE(answer.value(QLatin1String("field")).toString(), QStringLiteral("server"));
        QVERIFY(!QFile::exists(record + QStringLiteral("/argv")));

        // Accepted fields with shell and option syntax end up only in the credentials file.
        send(*s, connectRequest());
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 2);
        answer = next(*s);
        QCOMPARE(answer.value(QLatin1String("type")).toString(), QStringLiteral("dialError"));
        QCOMPARE(answer.value(QLatin1String("code")).toInt(), 1103);
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 1);

        QFile argv(record + QStringLiteral("/argv"));
        QVERIFY(argv.open(QIODevice::ReadOnly));
        const QList<QByteArray> args = argv.readAll().trimmed().split('\n');
        QCOMPARE(args.size(), 2);
        QCOMPARE(args.at(0), QByteArray("--config"));
        QVERIFY(args.at(1).endsWith("/client.conf"));
        QFile config(record + QStringLiteral("/config"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray text = config.readAll();
        QVERIFY(!text.contains("/bin/sh"));
        QVERIFY(!text.contains(kPassword));
        QFile mode(record + QStringLiteral("/authmode"));
        QVERIFY(mode.open(QIODevice::ReadOnly));
        QCOMPARE(mode.readAll().trimmed(), QByteArray("600"));
        QFile auth(record + QStringLiteral("/auth"));
        QVERIFY(auth.open(QIODevice::ReadOnly));
        QCOMPARE(auth.readAll(), "--up /bin/sh\n" + kPassword + '\n');
        // The private folder is gone with the tunnel; no kill switch was asked for.
        QVERIFY(!QFile::exists(path(QStringLiteral("state/tunnel"))));
        QVERIFY(!QFile::exists(record + QStringLiteral("/nft")));
        QCOMPARE(m_helper.state(), QProcess::Running);
    }

    // An app that goes away without a disconnect takes its tunnel with it when the kill switch is off.
    void tunnelEndsWithItsClient()
    {
        auto owner = client();
        auto observer = client();
        QVERIFY(owner && observer);
        QJsonObject request = connectRequest();
        request.insert(QStringLiteral("server"), QStringLiteral("10.77.0.9")); // a stand-in that stays up
        send(*owner, request);
        QCOMPARE(next(*observer).value(QLatin1String("state")).toInt(), 2);
        send(*observer, QJsonObject{{"v", 1}, {"type", "connect"}});
        QCOMPARE(next(*observer).value(QLatin1String("code")).toString(), QStringLiteral("invalid-field"));
        QJsonObject second = connectRequest();
        send(*observer, second);
        QCOMPARE(next(*observer).value(QLatin1String("code")).toString(), QStringLiteral("out-of-order"));

        owner->abort();
        QCOMPARE(next(*observer).value(QLatin1String("state")).toInt(), 5);
        QCOMPARE(next(*observer).value(QLatin1String("state")).toInt(), 1);
        QVERIFY(!QFile::exists(path(QStringLiteral("state/tunnel"))));
    }

    void killSwitchRulesFollowTheDial()
    {
        const QString record = path(QStringLiteral("record"));
        auto s = client();
        QVERIFY(s);
        QJsonObject request = connectRequest();
        request.insert(QStringLiteral("killSwitch"), true);
        send(*s, request);
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 2);
        QCOMPARE(next(*s).value(QLatin1String("type")).toString(), QStringLiteral("dialError"));
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 1);
        // Set up before the dial, removed after it failed.
        QFile nft(record + QStringLiteral("/nft"));
        QVERIFY(nft.open(QIODevice::ReadOnly));
        const QByteArray scripts = nft.readAll();
        QVERIFY(scripts.contains("ip daddr 10.77.0.1 udp dport 1194 accept"));
        QVERIFY(scripts.trimmed().endsWith("delete table inet ostrel_killswitch"));
    }
};

QTEST_GUILESS_MAIN(TestHelperDaemon)
#include "tst_helperdaemon.moc"
