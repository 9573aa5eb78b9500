// The helper daemon as a client meets it: peer credentials, who may do what, limits, protocol
// errors that leave it running, a dial whose fields never reach OpenVPN's command line, and a kill
// switch that holds through failed dials and a crash. OpenVPN, nft and ip are stand-in scripts that
// record what they were given (nft keeps the tables as files), so nothing here touches the host's
// network or firewall. Each test gets a helper and a folder of its own.
#include "ostrel-helper/helperserver.h"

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
// Two members of the helper's group besides root.
constexpr uid_t kAlice = 47201;
constexpr uid_t kBob = 47202;
const QByteArray kPassword = "Pw-$(touch /tmp/ostrel-pwned)-Secret";

// Stand-in servers, told apart by address: one refuses, one never answers, one connects.
const QString kRefusing = QStringLiteral("10.77.0.1");
const QString kSilent = QStringLiteral("10.77.0.9");
const QString kAnswering = QStringLiteral("10.77.0.3");

QJsonObject connectRequest(const QString &server = kRefusing, bool killSwitch = false)
{
    return QJsonObject{{"v", 1},
                       {"type", "connect"},
                       {"server", server},
                       {"port", 1194},
                       {"protocol", "udp"},
                       {"username", "--up /bin/sh"},
                       {"password", QString::fromLatin1(kPassword)},
                       {"ca", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n"},
                       {"killSwitch", killSwitch}};
}

QJsonObject message(const char *type)
{
    return QJsonObject{{"v", 1}, {"type", QLatin1String(type)}};
}

QJsonObject killSwitchRequest(bool enabled)
{
    return QJsonObject{{"v", 1}, {"type", "killSwitch"}, {"enabled", enabled}};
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

// A unix socket connected with the given effective ids: the helper reads them with SO_PEERCRED,
// which records the connecting side's credentials at connect().
int rawConnectAs(const QByteArray &socketPath, uid_t uid, gid_t gid)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.constData(), sizeof(addr.sun_path) - 1);
    if (setegid(gid) != 0 || seteuid(uid) != 0)
        return -1;
    const int rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    if (seteuid(0) != 0 || setegid(0) != 0)
        qFatal("cannot return to root");
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

QString typeOf(const QJsonObject &o)
{
    return o.value(QLatin1String("type")).toString();
}

} // namespace

class TestHelperDaemon : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_helper;
    QString m_socket;
    QStringList m_extraArgs;
    QByteArray m_helperLog;

    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }
    QString record(const QString &name) const { return path(QStringLiteral("record/") + name); }
    bool tableExists(const char *table) const
    {
        return QFile::exists(record(QStringLiteral("table-") + QLatin1String(table)));
    }

    static QByteArray readAll(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeFile(const QString &name, const QByteArray &body, bool executable = false)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        if (executable)
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void writeStandIns()
    {
        writeFile(QStringLiteral("fake-openvpn"),
                  "#!/bin/sh\n"
                  "rec=\"$OSTREL_TEST_RECORD\"\n"
                  // Stops at once when told to, whatever signal mask it inherited.
                  "unblocked='import signal, time; "
                  "signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM, signal.SIGINT})'\n"
                  "case \"$(sed -n 's/^remote \\([^ ]*\\) .*/\\1/p' \"$2\")\" in\n"
                  "  10.77.0.9) exec python3 -c \"$unblocked; time.sleep(60)\" ;;\n"
                  "  10.77.0.3) exec python3 \"$rec/../fake-management.py\" \"$2\" ;;\n"
                  "esac\n"
                  "printf '%s\\n' \"$@\" > \"$rec/argv\"\n"
                  "cp \"$2\" \"$rec/config\"\n"
                  "auth=$(sed -n 's/^auth-user-pass \"\\(.*\\)\"$/\\1/p' \"$2\")\n"
                  "if [ -n \"$auth\" ]; then stat -c %a \"$auth\" > \"$rec/authmode\"; cp \"$auth\" "
                  "\"$rec/auth\"; fi\n"
                  "exit 1\n",
                  true);
        // A tunnel that comes up: the management interface reports it connected, pushes a
        // resolver and counts bytes until it is told to stop.
        writeFile(QStringLiteral("fake-management.py"),
                  "import re, signal, socket, sys, time\n"
                  "signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM, signal.SIGINT})\n"
                  "conf = open(sys.argv[1]).read()\n"
                  "path = re.search(r'^management \"?([^\"\\n]+?)\"? unix$', conf, re.M).group(1)\n"
                  "print(\"PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.78.0.1,ping 2'\","
                  " flush=True)\n"
                  "srv = socket.socket(socket.AF_UNIX)\n"
                  "srv.bind(path)\n"
                  "srv.listen(1)\n"
                  "conn, _ = srv.accept()\n"
                  "conn.sendall(b'>HOLD:Waiting for hold release:0\\r\\n')\n"
                  "conn.recv(4096)\n"
                  "conn.sendall(b'>STATE:1700000000,CONNECTED,SUCCESS,10.78.0.2,10.77.0.3,1194,,\\r\\n')\n"
                  "n = 0\n"
                  "while True:\n"
                  "    n += 1\n"
                  "    conn.sendall(b'>BYTECOUNT:%d,%d\\r\\n' % (n * 1000, n * 100))\n"
                  "    time.sleep(0.1)\n");
        // nft keeps each of our tables as a file, so "present" answers what the scripts did.
        writeFile(QStringLiteral("fake-nft"),
                  "#!/bin/sh\n"
                  "rec=\"$OSTREL_TEST_RECORD\"\n"
                  "if [ \"$1\" = list ]; then\n"
                  "  for t in ostrel_killswitch ostrel_guard; do\n"
                  "    case \"$*\" in *\"$t\"*) [ -e \"$rec/table-$t\" ]; exit ;; esac\n"
                  "  done\n"
                  "  for t in ostrel_killswitch ostrel_guard; do\n"
                  "    [ -e \"$rec/table-$t\" ] && echo \"table inet $t\"\n"
                  "  done\n"
                  "  exit 0\n"
                  "fi\n"
                  "script=$(cat)\n"
                  "printf '%s\\n' \"$script\" >> \"$rec/nft\"\n"
                  "for t in ostrel_killswitch ostrel_guard; do\n"
                  "  case \"$script\" in *\"delete table inet $t\"*) rm -f \"$rec/table-$t\" ;; esac\n"
                  "  case \"$script\" in *\"table inet $t {\"*) touch \"$rec/table-$t\" ;; esac\n"
                  "done\n",
                  true);
        writeFile(QStringLiteral("fake-ip"), "#!/bin/sh\necho \"$@\" >> \"$OSTREL_TEST_RECORD/ip\"\n", true);
    }

    // Starts (or restarts) the helper on this test's folder; `wrapper` runs before it, if given.
    bool startHelper(const QStringList &wrapper = {})
    {
        m_helper = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_TEST_RECORD"), path(QStringLiteral("record")));
        m_helper->setProcessEnvironment(env);
        const QString program =
            qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/ostrel-helper/ostrel-helper");
        const QStringList args =
            QStringList{QStringLiteral("--socket"),    m_socket,
                        QStringLiteral("--group"),     QString::number(kHelperGroup),
                        QStringLiteral("--state-dir"), path(QStringLiteral("state")),
                        QStringLiteral("--openvpn"),   path(QStringLiteral("fake-openvpn")),
                        QStringLiteral("--nft"),       path(QStringLiteral("fake-nft")),
                        QStringLiteral("--ip"),        path(QStringLiteral("fake-ip"))} +
            m_extraArgs;
        if (wrapper.isEmpty()) {
            m_helper->setProgram(program);
            m_helper->setArguments(args);
        } else {
            m_helper->setProgram(wrapper.first());
            m_helper->setArguments(wrapper.mid(1) + QStringList{program} + args);
        }
        m_helper->start();
        if (!m_helper->waitForReadyRead(10000) ||
            !m_helper->readAllStandardOutput().startsWith("listening on"))
            return false;
        // Members reach the socket through the test's folder.
        return ::chmod(QFile::encodeName(m_dir->path()).constData(), 0711) == 0;
    }

    void killHelper()
    {
        m_helperLog += m_helper->readAllStandardError();
        m_helper->kill();
        m_helper->waitForFinished(5000);
    }

    std::unique_ptr<QLocalSocket> connectAs(uid_t uid, gid_t gid)
    {
        const int fd = rawConnectAs(QFile::encodeName(m_socket), uid, gid);
        if (fd < 0)
            return nullptr;
        auto s = std::make_unique<QLocalSocket>();
        s->setSocketDescriptor(fd);
        return s;
    }

    // A greeted client; hello is answered with hello, the state and whether the kill switch holds.
    std::unique_ptr<QLocalSocket> clientAs(uid_t uid, gid_t gid = kHelperGroup, bool *killSwitch = nullptr)
    {
        auto s = connectAs(uid, gid);
        if (!s)
            return nullptr;
        send(*s, message("hello"));
        if (typeOf(next(*s)) != QLatin1String("hello") || typeOf(next(*s)) != QLatin1String("state"))
            return nullptr;
        const QJsonObject ks = next(*s);
        if (typeOf(ks) != QLatin1String("killSwitch"))
            return nullptr;
        if (killSwitch)
            *killSwitch = ks.value(QLatin1String("active")).toBool();
        return s;
    }
    std::unique_ptr<QLocalSocket> client(bool greet = true)
    {
        return greet ? clientAs(0, 0) : connectAs(0, 0);
    }

    static void send(QLocalSocket &s, const QJsonObject &o)
    {
        s.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        s.flush();
    }

    // The next line, skipping byte counts unless they are asked for.
    static QJsonObject next(QLocalSocket &s, int timeoutMs = 5000, bool skipBytes = true)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (!s.canReadLine() && t.elapsed() < timeoutMs && s.state() == QLocalSocket::ConnectedState)
                s.waitForReadyRead(50);
            if (!s.canReadLine())
                return {};
            const QJsonObject o = QJsonDocument::fromJson(s.readLine()).object();
            if (!skipBytes || typeOf(o) != QLatin1String("bytes"))
                return o;
        }
    }

    // Reads until a line of this type (and, for "state", this state) comes; empty if none in time.
    static QJsonObject until(QLocalSocket &s, const char *type, int state = -1, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            const QJsonObject o = next(s, int(timeoutMs - t.elapsed()), false);
            if (typeOf(o) == QLatin1String(type) &&
                (state < 0 || o.value(QLatin1String("state")).toInt() == state))
                return o;
        }
        return {};
    }

    // Dials the stand-in that connects and waits until the helper reports the tunnel up.
    void dialConnected(QLocalSocket &s, bool killSwitch)
    {
        send(s, connectRequest(kAnswering, killSwitch));
        QVERIFY(!until(s, "state", 3, 10000).isEmpty());
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("The helper runs as root; this test needs root to start it.");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_socket = path(QStringLiteral("helper.sock"));
        m_extraArgs.clear();
        m_helperLog.clear();
        QVERIFY(QDir().mkpath(path(QStringLiteral("record"))));
        writeStandIns();
        QVERIFY(startHelper());
        QCOMPARE(QFileInfo(m_socket).permissions() & QFile::ReadOther, QFileDevice::Permissions());
    }

    // Every test ends with a clean stop, which leaves nothing behind whatever the test did.
    void cleanup()
    {
        if (!m_helper || m_helper->state() == QProcess::NotRunning)
            return;
        m_helper->terminate();
        QVERIFY(m_helper->waitForFinished(20000));
        QCOMPARE(m_helper->exitCode(), 0);
        QVERIFY(!QFile::exists(m_socket));
        QVERIFY(!tableExists("ostrel_killswitch"));
        QVERIFY(!tableExists("ostrel_guard"));
        QVERIFY(!QFile::exists(path(QStringLiteral("state/owner"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("state/resolv.conf.orig"))));
        // Nothing the helper said may carry the password.
        QVERIFY(!(m_helperLog + m_helper->readAllStandardError()).contains(kPassword));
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
        // Open the socket file for everyone so only the credential check stands in the way.
        QVERIFY(QFile::setPermissions(m_socket, QFileDevice::Permissions(0x6666)));
        QCOMPARE(helloAs(QFile::encodeName(m_socket), uid_t(uid), gid_t(gid)), outcome);
        QCOMPARE(m_helper->state(), QProcess::Running);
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
        QCOMPARE(typeOf(answer), QStringLiteral("error"));
        QCOMPARE(answer.value(QLatin1String("code")).toString(), code);
        // The same connection still works, and so does the helper.
        send(*s, message("hello"));
        QCOMPARE(typeOf(next(*s)), QStringLiteral("hello"));
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 1);
        QCOMPARE(next(*s).value(QLatin1String("active")), QJsonValue(false));
        QCOMPARE(m_helper->state(), QProcess::Running);
    }

    void fieldsNeverReachTheCommandLine()
    {
        auto s = client();
        QVERIFY(s);

        // Refused fields start nothing.
        QJsonObject bad = connectRequest();
        bad.insert(QStringLiteral("server"), QStringLiteral("10.77.0.1 --up /bin/sh"));
        send(*s, bad);
        QJsonObject answer = next(*s);
        QCOMPARE(answer.value(QLatin1String("code")).toString(), QStringLiteral("invalid-field"));
        QCOMPARE(answer.value(QLatin1String("field")).toString(), QStringLiteral("server"));
        QVERIFY(!QFile::exists(record(QStringLiteral("argv"))));

        // Accepted fields with shell and option syntax end up only in the credentials file.
        send(*s, connectRequest());
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 2);
        answer = next(*s);
        QCOMPARE(typeOf(answer), QStringLiteral("dialError"));
        QCOMPARE(answer.value(QLatin1String("code")).toInt(), 1103);
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 1);

        const QList<QByteArray> args = readAll(record(QStringLiteral("argv"))).trimmed().split('\n');
        QCOMPARE(args.size(), 2);
        QCOMPARE(args.at(0), QByteArray("--config"));
        QVERIFY(args.at(1).endsWith("/client.conf"));
        const QByteArray text = readAll(record(QStringLiteral("config")));
        QVERIFY(text.startsWith("client\n"));
        QVERIFY(!text.contains("/bin/sh"));
        QVERIFY(!text.contains(kPassword));
        // The credentials reach OpenVPN over its management interface or, if the config names a
        // file for them, only through that file: private, and holding them and nothing else.
        if (QFile::exists(record(QStringLiteral("authmode")))) {
            QCOMPARE(readAll(record(QStringLiteral("authmode"))).trimmed(), QByteArray("600"));
            QCOMPARE(readAll(record(QStringLiteral("auth"))), "--up /bin/sh\n" + kPassword + '\n');
        }
        // The private folder is gone with the tunnel; the guard went with it and no kill switch
        // was asked for.
        QVERIFY(!QFile::exists(path(QStringLiteral("state/tunnel"))));
        QVERIFY(readAll(record(QStringLiteral("nft"))).contains("table inet ostrel_guard {"));
        QVERIFY(!tableExists("ostrel_guard"));
        QVERIFY(!readAll(record(QStringLiteral("nft"))).contains("table inet ostrel_killswitch {"));
    }

    // An app that goes away without a disconnect takes its tunnel with it when the kill switch is
    // off, even in the middle of a dial: nothing of the tunnel is left.
    // Without strongSwan the helper says so at hello, and an IKE dial ends as unreachable with
    // nothing set up: no daemon, no rules, nobody owning anything.
    void ikeDialWithoutStrongSwan()
    {
        m_helper->terminate();
        QVERIFY(m_helper->waitForFinished(20000));
        m_extraArgs = QStringList{QStringLiteral("--charon"), path(QStringLiteral("no-charon"))};
        QVERIFY(startHelper());
        auto s = connectAs(0, 0);
        QVERIFY(s);
        send(*s, message("hello"));
        const QJsonObject hello = next(*s);
        QCOMPARE(typeOf(hello), QStringLiteral("hello"));
        QCOMPARE(hello.value(QLatin1String("ipsec")).toString(), QStringLiteral("unavailable"));
        QVERIFY(!until(*s, "killSwitch").isEmpty());

        QJsonObject dial = connectRequest(kRefusing, true);
        dial.insert(QStringLiteral("protocol"), QStringLiteral("ikev2"));
        dial.insert(QStringLiteral("serverName"), QStringLiteral("vpn.example.test"));
        dial.insert(QStringLiteral("port"), 500);
        send(*s, dial);
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 2);
        const QJsonObject error = next(*s);
        QCOMPARE(typeOf(error), QStringLiteral("dialError"));
        QCOMPARE(error.value(QLatin1String("code")).toInt(), 1103);
        QVERIFY(error.value(QLatin1String("message")).toString().contains(QLatin1String("strongSwan")));
        QVERIFY(!until(*s, "state", 1).isEmpty());
        QVERIFY(!tableExists("ostrel_guard"));
        QVERIFY(!QFile::exists(path(QStringLiteral("state/ike"))));
    }

    void tunnelEndsWithItsClient()
    {
        auto owner = clientAs(kAlice);
        auto observer = client();
        QVERIFY(owner && observer);
        send(*owner, connectRequest(kSilent));
        QCOMPARE(next(*observer).value(QLatin1String("state")).toInt(), 2);
        QVERIFY(tableExists("ostrel_guard"));
        QVERIFY(QFile::exists(path(QStringLiteral("state/owner"))));
        send(*observer, message("connect"));
        QCOMPARE(next(*observer).value(QLatin1String("code")).toString(), QStringLiteral("invalid-field"));
        send(*observer, connectRequest());
        QCOMPARE(next(*observer).value(QLatin1String("code")).toString(), QStringLiteral("out-of-order"));

        owner->abort();
        QCOMPARE(next(*observer).value(QLatin1String("state")).toInt(), 5);
        QCOMPARE(next(*observer, 10000).value(QLatin1String("state")).toInt(), 1);
        QVERIFY(!QFile::exists(path(QStringLiteral("state/tunnel"))));
        QVERIFY(!tableExists("ostrel_guard"));
        QVERIFY(!tableExists("ostrel_killswitch"));
        QVERIFY(!QFile::exists(path(QStringLiteral("state/owner"))));
    }

    // Once on, the kill switch holds through a failed dial, a failed redial and the app going away;
    // only its owner's disconnect lifts it. Every change is told to every client.
    void killSwitchOutlivesFailedDials()
    {
        auto s = clientAs(kAlice);
        auto observer = clientAs(kBob);
        QVERIFY(s && observer);
        send(*s, connectRequest(kRefusing, true));
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 2);
        QCOMPARE(next(*s), (QJsonObject{{"v", 1}, {"type", "killSwitch"}, {"active", true}}));
        QCOMPARE(typeOf(next(*s)), QStringLiteral("dialError"));
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 1);
        QVERIFY(tableExists("ostrel_killswitch"));
        QVERIFY(readAll(record(QStringLiteral("nft"))).contains("ip daddr 10.77.0.1 udp dport 1194 accept"));
        QVERIFY(!until(*observer, "killSwitch").isEmpty());

        // A redial that asks for no kill switch while the server stays down: still in place.
        send(*s, connectRequest(kRefusing, false));
        QCOMPARE(typeOf(until(*s, "dialError")), QStringLiteral("dialError"));
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 1);
        QVERIFY(tableExists("ostrel_killswitch"));
        QVERIFY(!tableExists("ostrel_guard"));

        // The app goes away; a new one finds the kill switch on.
        s->abort();
        bool active = false;
        s = clientAs(kAlice, kHelperGroup, &active);
        QVERIFY(s);
        QVERIFY(active);
        QVERIFY(tableExists("ostrel_killswitch"));

        send(*s, message("disconnect"));
        QCOMPARE(next(*s), (QJsonObject{{"v", 1}, {"type", "killSwitch"}, {"active", false}}));
        QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 1);
        QVERIFY(!tableExists("ostrel_killswitch"));
        QCOMPARE(until(*observer, "killSwitch").value(QLatin1String("active")), QJsonValue(false));
    }

    // With nothing running, "killSwitch" records a wish that the same user's next dial honours.
    void killSwitchWishBeforeADial_data()
    {
        QTest::addColumn<uint>("dialler");
        QTest::addColumn<bool>("applied");
        QTest::newRow("same user") << uint(kAlice) << true;
        QTest::newRow("another member") << uint(kBob) << false;
    }

    void killSwitchWishBeforeADial()
    {
        QFETCH(uint, dialler);
        QFETCH(bool, applied);
        auto alice = clientAs(kAlice);
        QVERIFY(alice);
        send(*alice, killSwitchRequest(true));
        QCOMPARE(typeOf(next(*alice)), QStringLiteral("ok"));
        QVERIFY(!tableExists("ostrel_killswitch"));

        auto s = clientAs(uid_t(dialler));
        QVERIFY(s);
        send(*s, connectRequest(kRefusing, false));
        QVERIFY(!until(*s, "dialError").isEmpty());
        QCOMPARE(tableExists("ostrel_killswitch"), applied);
    }

    // kill -9 while the kill switch holds: the restarted helper keeps the table, reports it and
    // still knows whose it is.
    void restartKeepsTheKillSwitchAndItsOwner()
    {
        auto s = clientAs(kAlice);
        QVERIFY(s);
        send(*s, connectRequest(kRefusing, true));
        QVERIFY(!until(*s, "dialError").isEmpty());
        QVERIFY(tableExists("ostrel_killswitch"));
        killHelper();
        QVERIFY(startHelper());

        bool active = false;
        auto bob = clientAs(kBob, kHelperGroup, &active);
        QVERIFY(bob);
        QVERIFY(active);
        send(*bob, killSwitchRequest(false));
        QCOMPARE(next(*bob).value(QLatin1String("code")).toString(), QStringLiteral("not-owner"));
        send(*bob, connectRequest(kRefusing, false));
        QCOMPARE(next(*bob).value(QLatin1String("code")).toString(), QStringLiteral("not-owner"));
        QVERIFY(tableExists("ostrel_killswitch"));

        auto alice = clientAs(kAlice);
        QVERIFY(alice);
        send(*alice, killSwitchRequest(false));
        QCOMPARE(next(*alice).value(QLatin1String("active")), QJsonValue(false));
        QCOMPARE(typeOf(next(*alice)), QStringLiteral("ok"));
        QVERIFY(!tableExists("ostrel_killswitch"));
        QCOMPARE(until(*bob, "killSwitch").value(QLatin1String("active")), QJsonValue(false));
    }

    // What a crashed run left is put right before the helper listens: the resolver list comes back
    // from the saved original, the guard goes, a kill switch stays (fail closed). Its owner was
    // never recorded here, so any member may lift it.
    void startUpReconciles()
    {
        killHelper();
        writeFile(QStringLiteral("resolv.conf"), "nameserver 10.78.0.1\n");
        QVERIFY(QDir().mkpath(path(QStringLiteral("state/tunnel"))));
        writeFile(QStringLiteral("state/resolv.conf.orig"), "nameserver 192.168.1.1\n");
        writeFile(QStringLiteral("record/table-ostrel_killswitch"), {});
        writeFile(QStringLiteral("record/table-ostrel_guard"), {});
        m_extraArgs = QStringList{QStringLiteral("--resolv-conf"), path(QStringLiteral("resolv.conf"))};
        QVERIFY(startHelper());

        QCOMPARE(readAll(path(QStringLiteral("resolv.conf"))), QByteArray("nameserver 192.168.1.1\n"));
        QVERIFY(!QFile::exists(path(QStringLiteral("state/resolv.conf.orig"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("state/tunnel"))));
        QVERIFY(!tableExists("ostrel_guard"));
        QVERIFY(tableExists("ostrel_killswitch"));

        bool active = false;
        auto bob = clientAs(kBob, kHelperGroup, &active);
        QVERIFY(bob);
        QVERIFY(active);
        send(*bob, message("disconnect"));
        QCOMPARE(next(*bob).value(QLatin1String("active")), QJsonValue(false));
        QCOMPARE(next(*bob).value(QLatin1String("state")).toInt(), 1);
        QVERIFY(!tableExists("ostrel_killswitch"));
    }

    // A crash while connected, a restart and a second dial must not lose the user's resolver list.
    void resolverListSurvivesACrash()
    {
        killHelper();
        const QByteArray original = "nameserver 192.168.1.1\nsearch home.example\n";
        writeFile(QStringLiteral("resolv.conf"), original);
        m_extraArgs = QStringList{QStringLiteral("--resolv-conf"), path(QStringLiteral("resolv.conf"))};
        QVERIFY(startHelper());
        auto s = clientAs(kAlice);
        QVERIFY(s);
        dialConnected(*s, false);
        QVERIFY(readAll(path(QStringLiteral("resolv.conf"))).contains("nameserver 10.78.0.1"));

        killHelper();
        QVERIFY(startHelper());
        QCOMPARE(readAll(path(QStringLiteral("resolv.conf"))), original);
        s = clientAs(kAlice);
        QVERIFY(s);
        dialConnected(*s, false);
        send(*s, message("disconnect"));
        QVERIFY(!until(*s, "state", 1).isEmpty());
        QCOMPARE(readAll(path(QStringLiteral("resolv.conf"))), original);
    }

    // Who may do what with a tunnel (and kill switch) that Alice dialled.
    void permissions_data()
    {
        QTest::addColumn<uint>("actor");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("allowed");
        const struct
        {
            const char *name;
            uid_t uid;
            bool owns;
        } actors[] = {{"owner", kAlice, true}, {"other member", kBob, false}, {"root", 0, true}};
        for (const auto &a : actors)
            for (const char *command : {"status", "disconnect", "killSwitch off", "killSwitch on", "bytes"})
                QTest::addRow("%s: %s", a.name, command)
                    << uint(a.uid) << QString::fromLatin1(command)
                    << (a.owns || QLatin1String(command) == QLatin1String("status"));
    }

    void permissions()
    {
        QFETCH(uint, actor);
        QFETCH(QString, command);
        QFETCH(bool, allowed);
        auto alice = clientAs(kAlice);
        QVERIFY(alice);
        const bool killSwitchFirst = command != QLatin1String("killSwitch on");
        dialConnected(*alice, killSwitchFirst);
        // A connection of its own, even for the owner: the tunnel belongs to a uid, not a socket.
        auto s = clientAs(uid_t(actor));
        QVERIFY(s);

        if (command == QLatin1String("bytes")) {
            // Past what was queued before the actor came, the owner sees counts arrive.
            send(*alice, message("status"));
            QVERIFY(!until(*alice, "state").isEmpty());
            QVERIFY(!until(*alice, "bytes").isEmpty());
            QVERIFY(!until(*alice, "bytes").isEmpty());
            // Everything sent to this client so far comes before the answer to its status.
            send(*s, message("status"));
            bool sawBytes = false;
            for (QJsonObject o; typeOf(o = next(*s, 5000, false)) != QLatin1String("state");) {
                QVERIFY(!o.isEmpty());
                sawBytes = sawBytes || typeOf(o) == QLatin1String("bytes");
            }
            QCOMPARE(sawBytes, allowed);
            return;
        }
        if (command == QLatin1String("status")) {
            send(*s, message("status"));
            QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 3);
            return;
        }
        if (command == QLatin1String("disconnect"))
            send(*s, message("disconnect"));
        else
            send(*s, killSwitchRequest(command == QLatin1String("killSwitch on")));

        if (!allowed) {
            QCOMPARE(next(*s).value(QLatin1String("code")).toString(), QStringLiteral("not-owner"));
            // Nothing changed and the connection is still served.
            send(*s, message("status"));
            QCOMPARE(next(*s).value(QLatin1String("state")).toInt(), 3);
            QCOMPARE(tableExists("ostrel_killswitch"), killSwitchFirst);
            return;
        }
        if (command == QLatin1String("disconnect")) {
            QVERIFY(!until(*s, "state", 1, 10000).isEmpty());
            QVERIFY(!tableExists("ostrel_killswitch"));
            QVERIFY(!tableExists("ostrel_guard"));
        } else {
            QVERIFY(!until(*s, "ok").isEmpty());
            QCOMPARE(tableExists("ostrel_killswitch"), command == QLatin1String("killSwitch on"));
        }
    }

    // Too many connections are told so and closed, before the helper looks at anything else.
    void connectionLimits_data()
    {
        QTest::addColumn<int>("floodingUids");
        QTest::addColumn<bool>("freshUidServed");
        QTest::newRow("one uid at its cap") << 1 << true;
        QTest::newRow("all connections in use")
            << HelperServer::maxClients / HelperServer::maxClientsPerUid << false;
    }

    void connectionLimits()
    {
        QFETCH(int, floodingUids);
        QFETCH(bool, freshUidServed);
        std::vector<std::unique_ptr<QLocalSocket>> flood;
        for (int u = 0; u < floodingUids; ++u)
            for (int i = 0; i < HelperServer::maxClientsPerUid; ++i) {
                flood.push_back(connectAs(uid_t(50000 + u), kHelperGroup));
                QVERIFY(flood.back());
            }
        // The last of the flood is still a client like any other.
        send(*flood.back(), message("hello"));
        QCOMPARE(typeOf(next(*flood.back())), QStringLiteral("hello"));

        auto over = connectAs(50000, kHelperGroup);
        QVERIFY(over);
        QCOMPARE(next(*over).value(QLatin1String("code")).toString(), QStringLiteral("too-many-clients"));
        QVERIFY(over->state() == QLocalSocket::UnconnectedState || over->waitForDisconnected(5000));

        auto fresh = connectAs(kBob, kHelperGroup);
        QVERIFY(fresh);
        if (freshUidServed) {
            send(*fresh, message("hello"));
            QCOMPARE(typeOf(next(*fresh)), QStringLiteral("hello"));
        } else {
            // Nothing written first: the answer must not be lost to a write on a closed socket.
            QCOMPARE(next(*fresh).value(QLatin1String("code")).toString(),
                     QStringLiteral("too-many-clients"));
        }
        QCOMPARE(m_helper->state(), QProcess::Running);
    }

    // A client that sends and never reads is dropped once its unread answers pass the bound.
    void clientThatNeverReadsIsDropped()
    {
        const int fd = rawConnectAs(QFile::encodeName(m_socket), kAlice, kHelperGroup);
        QVERIFY(fd >= 0);
        const timeval sendTimeout{10, 0};
        QVERIFY(setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout)) == 0);
        QByteArray chunk = "{\"v\":1,\"type\":\"hello\"}\n";
        while (chunk.size() < 64 * 1024)
            chunk += "{\"v\":1,\"type\":\"status\"}\n";
        // Many times the bound in answers; a helper that keeps queueing accepts all of it.
        const qint64 limit = 40 * HelperServer::maxUnsentBytes;
        qint64 sent = 0;
        bool dropped = false;
        while (sent < limit && !dropped) {
            const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n < 0) {
                QVERIFY2(errno == EPIPE || errno == ECONNRESET, strerror(errno));
                dropped = true;
            } else {
                sent += n;
            }
        }
        ::close(fd);
        QVERIFY2(dropped, "the helper kept queueing answers nobody reads");
        // Everyone else is still served.
        auto other = clientAs(kBob);
        QVERIFY(other);
        send(*other, message("status"));
        QCOMPARE(next(*other).value(QLatin1String("state")).toInt(), 1);
    }

    // A host name that takes long to resolve must not stall other clients, and a dial gives up on
    // it after a while. The helper runs in namespaces of its own whose only resolver never answers.
    void slowHostNameLookupDoesNotBlock()
    {
        killHelper();
        // The resolver gives up later than the helper does.
        writeFile(QStringLiteral("resolv.conf"), "nameserver 192.0.2.1\noptions timeout:16 attempts:1\n");
        // Queries to the resolver loop back and are dropped: no answer and no error.
        writeFile(QStringLiteral("in-namespace"),
                  "#!/bin/sh\nset -e\n"
                  "ip link set lo up\n"
                  "ip route add 192.0.2.0/24 dev lo\n"
                  "mount --bind \"$OSTREL_TEST_RECORD/../resolv.conf\" /etc/resolv.conf\n"
                  "exec \"$@\"\n",
                  true);
        QVERIFY(startHelper({QStringLiteral("unshare"), QStringLiteral("--net"), QStringLiteral("--mount"),
                             QStringLiteral("--propagation"), QStringLiteral("private"),
                             path(QStringLiteral("in-namespace"))}));

        auto alice = clientAs(kAlice);
        auto bob = clientAs(kBob);
        QVERIFY(alice && bob);
        send(*alice, connectRequest(QStringLiteral("vpn.ostrel.invalid"), true));
        QCOMPARE(next(*bob).value(QLatin1String("state")).toInt(), 2);
        send(*bob, message("status"));
        QCOMPARE(next(*bob, 2000).value(QLatin1String("state")).toInt(), 2);

        const QJsonObject failed = until(*alice, "dialError", -1, HelperServer::resolveTimeoutMs + 5000);
        QCOMPARE(failed.value(QLatin1String("code")).toInt(), 1103);
        QVERIFY2(failed.value(QLatin1String("message")).toString().contains(QLatin1String("in time")),
                 "the dial did not give up on its own");
        QCOMPARE(next(*alice).value(QLatin1String("state")).toInt(), 1);
        QVERIFY(!QFile::exists(record(QStringLiteral("argv"))));
    }
};

QTEST_GUILESS_MAIN(TestHelperDaemon)
#include "tst_helperdaemon.moc"
