// The OpenVPN process as the tunnel runs it, with stand-ins for OpenVPN and "ip": the signals it
// starts with, the credentials it is given over the management interface (and again at each
// renegotiation), the host route removed after it, and what a later helper reaps of one that
// was left running. Nothing here touches the network.
#include "ostrel-helper/helperprotocol.h"
#include "ostrel-helper/tunnel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The signal bits of one /proc status line ("SigBlk:\t0000000000004002").
quint64 signalMask(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().toULongLong(nullptr, 16);
    return ~quint64(0);
}

constexpr quint64 bit(int sig)
{
    return quint64(1) << (sig - 1);
}

} // namespace

class TestTunnelProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            QSKIP("the stand-in OpenVPN is a python3 script");
        qputenv("OSTREL_TEST_OUT", QFile::encodeName(m_dir.path()));
        // "ip": records each call.
        writeScript(path(QStringLiteral("fake-ip")), "printf '%s\\n' \"$*\" >> \"$OSTREL_TEST_OUT/ip\"\n");
        // "openvpn" (python behind an exec): records the signals it starts with, logs the host route OpenVPN
        // adds, plays the management interface (hold, two credential queries, connected) and notes SIGTERM.
        writeScript(path(QStringLiteral("fake-openvpn")), R"SH(
exec python3 - "$@" <<'PY'
import os, re, signal, socket, sys
out = os.environ["OSTREL_TEST_OUT"]
# Read here, in the exec'd process: dash clears the mask of the children it forks.
open(out + "/status", "w").write("".join(l for l in open("/proc/self/status") if l.startswith("Sig")))
def term(*_):
    open(out + "/term", "w").close()
    sys.exit(0)
signal.signal(signal.SIGTERM, term)
conf = open(sys.argv[2]).read()
open(out + "/config", "w").write(conf)
print("2026-12-18 net_route_v4_add: 10.77.0.1/32 via 10.77.0.254 dev eth9 table 0 metric -1", flush=True)
srv = socket.socket(socket.AF_UNIX)
srv.bind(re.search(r'^management "(.*)" unix$', conf, re.M).group(1))
srv.listen(1)
c, _ = srv.accept()
f = c.makefile("rwb", buffering=0)
f.write(b">HOLD:Waiting for hold release:0\r\n")
while b"hold release" not in f.readline():
    pass
answers = b""
for _ in range(2):
    f.write(b">PASSWORD:Need 'Auth' username/password\r\n")
    answers += f.readline() + f.readline()
open(out + "/answers", "wb").write(answers)
f.write(b">STATE:1700000000,CONNECTED,SUCCESS,10.78.0.2,10.77.0.1,1194,,\r\n")
while True:
    signal.pause()
PY
)SH");
    }

    // Started from a process that blocks SIGTERM/SIGINT and ignores SIGPIPE (as the helper does),
    // OpenVPN still starts clean, is stopped by SIGTERM alone, gets the credentials each time it
    // asks, and the host route it added is removed once it is gone.
    void oneRun()
    {
        sigset_t blocked, old;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGINT);
        QVERIFY(sigprocmask(SIG_BLOCK, &blocked, &old) == 0);
        const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
        const auto restore = qScopeGuard([&] {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            std::signal(SIGPIPE, oldPipe);
        });

        HelperProtocol::Connect request;
        request.server = QStringLiteral("10.77.0.1");
        request.port = 1194;
        request.username = QStringLiteral("demo user");
        request.password = QStringLiteral("p\"w\\ örd");
        request.caPem = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";

        Tunnel tunnel(path(QStringLiteral("fake-openvpn")), path(QStringLiteral("work")));
        tunnel.setIpProgram(path(QStringLiteral("fake-ip")));
        QSignalSpy connected(&tunnel, &Tunnel::connected);
        QSignalSpy stopped(&tunnel, &Tunnel::stopped);
        QString error;
        QVERIFY2(tunnel.start(request, &error), qPrintable(error));
        // The stand-in is a python script: slow to start on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("status"))), 30000);
        const QByteArray status = readFile(path(QStringLiteral("status")));
        QCOMPARE(signalMask(status, "SigBlk"), quint64(0));
        // Python ignores SIGPIPE itself, so only these two can be seen here.
        QCOMPARE(signalMask(status, "SigIgn") & (bit(SIGTERM) | bit(SIGINT)), quint64(0));

        // The status check spins the event loop, so "connected" may already be in.
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 10000);
        const QByteArray answer = "username \"Auth\" \"demo user\"\n"
                                  "password \"Auth\" \"p\\\"w\\\\ " +
                                  QString::fromUtf8("ö").toUtf8() + "rd\"\n";
        QCOMPARE(readFile(path(QStringLiteral("answers"))), answer + answer);
        QVERIFY(!readFile(path(QStringLiteral("config"))).contains("örd"));

        tunnel.stop();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 10000);
        QVERIFY2(QFile::exists(path(QStringLiteral("term"))), "OpenVPN was killed, not stopped by SIGTERM");
        QCOMPARE(readFile(path(QStringLiteral("ip"))),
                 QByteArray("route del 10.77.0.1/32 via 10.77.0.254 dev eth9\n"));
        QVERIFY(!QFile::exists(path(QStringLiteral("work"))));
    }

    void reapLeftover_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ourConfig");
        QTest::addColumn<bool>("killed");
        const QByteArray loop = ": > \"$0.ready\"\nwhile :; do sleep 0.1; done\n";
        QTest::newRow("ours") << loop << true << true;
        QTest::newRow("ours, deaf to SIGTERM") << "trap '' TERM\n" + loop << true << true;
        QTest::newRow("another config") << loop << false << false;
    }

    // A pid file names the process; only an OpenVPN with our own config is stopped.
    void reapLeftover()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ourConfig);
        QFETCH(bool, killed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = QDir(dir.path()).filePath(QStringLiteral("tunnel"));
        QVERIFY(QDir().mkpath(work));
        const QString openvpn = QDir(dir.path()).filePath(QStringLiteral("openvpn"));
        writeScript(openvpn, body);
        QFile::remove(path(QStringLiteral("ip")));
        QFile route(QDir(work).filePath(QStringLiteral("host-route")));
        QVERIFY(route.open(QIODevice::WriteOnly));
        route.write("route\ndel\n10.77.0.1/32\nvia\n10.77.0.254");
        route.close();

        const QString config = ourConfig ? QDir(work).filePath(QStringLiteral("client.conf"))
                                         : QDir(dir.path()).filePath(QStringLiteral("client.conf"));
        QProcess leftover;
        leftover.start(openvpn, {QStringLiteral("--config"), config});
        QVERIFY(leftover.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(openvpn + QStringLiteral(".ready")), 30000);
        QFile pid(QDir(work).filePath(QStringLiteral("openvpn.pid")));
        QVERIFY(pid.open(QIODevice::WriteOnly));
        pid.write(QByteArray::number(leftover.processId()) + '\n');
        pid.close();

        Tunnel::reapLeftover(work, path(QStringLiteral("fake-ip")));

        QCOMPARE(leftover.waitForFinished(killed ? 15000 : 300), killed);
        if (!killed) {
            leftover.kill();
            leftover.waitForFinished();
        }
        QCOMPARE(readFile(path(QStringLiteral("ip"))),
                 QByteArray("link delete ostrel0\nroute del 10.77.0.1/32 via 10.77.0.254\n"));
        QVERIFY(!QFile::exists(work));
    }
};

QTEST_GUILESS_MAIN(TestTunnelProcess)
#include "tst_tunnelprocess.moc"
