// The real tunnels' cost on this machine, inside the tunnel lab, for each protocol (OpenVPN UDP and
// TCP, IKEv2, IPSec) beside the bare link (no tunnel, the same namespaces): time from the dial (the
// power button) to "Protected" (VPNManager status connected) through ostrel-helper, and the rate
// of a bulk download from the lab's "internet" on one stream and on several at once (the median of
// three), each with its ratio to the bare link. The data path that ran is read from the client's links and IPsec
// states while connected, not from the helper's word.
//   sandbox/lab/with-lab BUILD_DIR BUILD_DIR/bench/tunnel/bench_tunnel [dials [UDP|TCP|IKEV2|IPSEC ...]]
// (all four protocols unless some are named)
#include "atom/atomconfiguration.h"
#include "atom/atomengine.h"
#include "atom/atommanager.h"
#include "atom/atomproperties.h"
#include "platform/settingskeys.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "support/liveplatform.h"
#include "support/sandboxprocess.h"
#include "vpn/atomsetup.h"
#include "vpn/vpnmanager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <thread>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 kTransferBytes = 100 * 1000 * 1000;
constexpr int kStreams = 8;

QString labValue(const QString &key)
{
    const QSettings env(QDir(qEnvironmentVariable("OSTREL_LAB_DIR")).filePath(QStringLiteral("lab.env")),
                        QSettings::IniFormat);
    return env.value(key).toString();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

// Receives `bytes` from the lab's bulk service on one connection; true when all of them came.
bool receive(const sockaddr_in &addr, qint64 bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0;
    const QByteArray request = QByteArray::number(bytes) + '\n';
    ok = ok && write(fd, request.constData(), size_t(request.size())) == request.size();
    std::vector<char> buf(1 << 16);
    qint64 got = 0;
    for (ssize_t n; ok && (n = read(fd, buf.data(), buf.size())) > 0;)
        got += n;
    close(fd);
    return ok && got == bytes;
}

// Megabits per second for kTransferBytes split over `streams` connections at once, or -1.
double downloadOnce(int streams)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(labValue(QStringLiteral("BULK_PORT")).toUInt()));
    inet_pton(AF_INET, labValue(QStringLiteral("BULK_HOST")).toLatin1().constData(), &addr.sin_addr);
    std::vector<char> ok(size_t(streams), 0);
    std::vector<std::thread> threads;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < streams; ++i)
        threads.emplace_back([&, i] { ok[size_t(i)] = receive(addr, kTransferBytes / streams); });
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (std::count(ok.begin(), ok.end(), 0) > 0)
        return -1;
    return double(kTransferBytes / streams * streams) * 8 / seconds / 1e6;
}

// The median of three downloads: other work on the machine makes any single one noisy.
double download(int streams)
{
    std::vector<double> rates;
    for (int i = 0; i < 3; ++i)
        rates.push_back(downloadOnce(streams));
    std::sort(rates.begin(), rates.end());
    return rates.front() < 0 ? -1 : rates[1];
}

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// Which data path carries the tunnel now, from the client's own links and IPsec states.
QString dataPath(bool ike)
{
    const QJsonArray links = QJsonDocument::fromJson(run(QStringLiteral("ip"), {QStringLiteral("-d"),
                                                                               QStringLiteral("-j"),
                                                                               QStringLiteral("link")}))
                                 .array();
    QStringList kinds;
    for (const QJsonValue &link : links)
        kinds << link[QLatin1String("linkinfo")][QLatin1String("info_kind")].toString();
    if (ike) {
        if (!run(QStringLiteral("ip"), {QStringLiteral("xfrm"), QStringLiteral("state")}).trimmed().isEmpty())
            return QStringLiteral("kernel");
        return kinds.contains(QStringLiteral("tun")) ? QStringLiteral("user space (libipsec)")
                                                     : QStringLiteral("?");
    }
    if (kinds.contains(QStringLiteral("ovpn-dco")))
        return QStringLiteral("dco");
    return kinds.contains(QStringLiteral("tun")) ? QStringLiteral("user space") : QStringLiteral("?");
}

struct Result
{
    QString name;
    QString path;
    QList<double> dials; // milliseconds, sorted
    double single = -1;  // Mbit/s
    double many = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    // The sandbox runner and the helper are found through the build folder.
    if (qEnvironmentVariableIsEmpty("OSTREL_BINARY_DIR"))
        qputenv("OSTREL_BINARY_DIR", OSTREL_BINARY_DIR);
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("OSTREL_LAB_DIR").isEmpty()) {
        std::fprintf(stderr, "run inside the lab: sandbox/lab/with-lab BUILD_DIR %s\n", argv[0]);
        return 2;
    }
    const int dials = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString lab = qEnvironmentVariable("OSTREL_LAB_DIR");

    SandboxProcess sandbox({}, QDir(lab).filePath(QStringLiteral("sandbox")));
    if (!sandbox.start()) {
        std::fprintf(stderr, "sandbox: %s\n", qPrintable(sandbox.errorString()));
        return 1;
    }
    const QString socketPath = QDir(lab).filePath(QStringLiteral("helper.sock"));
    QProcess helper;
    helper.start(qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/ostrel-helper/ostrel-helper"),
                 {QStringLiteral("--socket"), socketPath, QStringLiteral("--group"), QStringLiteral("0"),
                  QStringLiteral("--state-dir"), QDir(lab).filePath(QStringLiteral("helper-state"))});
    if (!helper.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the helper did not start\n");
        return 1;
    }

    LivePlatform live(sandbox);
    SessionManager session(live.platform);
    SubscriptionService subscriptions(&session);
    AtomConfiguration config = AtomSetup::configuration(live.config, QStringLiteral("com.ostrel.vpn"));
    config.setHelperSocketPath(socketPath);
    config.setSimulatedEngineAllowed(false);
    AtomManager atom(config, AtomManager::engineForLaunch(config));
    VPNManager vpn(live.platform, &session, &subscriptions, [&atom] { return &atom; });
    session.saveLoginSession(
        sandbox.login(QStringLiteral("demo@ostrel.test"), QStringLiteral("OstrelDemo-2026")));
    bool refreshed = false;
    session.refreshVpnCredentials([&refreshed] { refreshed = true; });
    // A loaded machine hashes slowly; without credentials every dial would be refused.
    if (!waitFor([&] { return refreshed; }, 30000) || session.getVpnPassword().isEmpty()) {
        std::fprintf(stderr, "no VPN credentials from the sandbox\n");
        return 1;
    }
    // The lab's IKE responder learns the sandbox's VPN credentials.
    QProcess::execute(qEnvironmentVariable("OSTREL_LAB_SCRIPT"),
                      {QStringLiteral("ike-users"), QStringLiteral("--dir"), lab});
    vpn.initializeWithCompletion([](bool) {});
    vpn.configureCredentials(
        VPNCredentials::initWithUsername(session.getVpnUsername(), session.getVpnPassword()));
    live.defaults.setValue(SettingsKeys::KillSwitch, false);

    AtomCity city(QStringLiteral("Frankfurt"));
    city.setCountry(QStringLiteral("DE"));

    QList<Result> results;
    Result bare{QStringLiteral("bare link"), QStringLiteral("-"), {}, download(1), download(kStreams)};
    results.append(bare);
    const QList<std::pair<QString, QString>> protocols{{QStringLiteral("OpenVPN UDP"), QStringLiteral("UDP")},
                                                       {QStringLiteral("OpenVPN TCP"), QStringLiteral("TCP")},
                                                       {QStringLiteral("IKEv2"), QStringLiteral("IKEV2")},
                                                       {QStringLiteral("IPSec"), QStringLiteral("IPSEC")}};
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]).toUpper();
    int failures = 0;
    for (const auto &[name, protocol] : protocols) {
        if (!only.isEmpty() && !only.contains(protocol))
            continue;
        Result r{name, QStringLiteral("-"), {}, -1, -1};
        const AtomProperties properties = AtomProperties::initWithCity(city, AtomProtocol(protocol, protocol));
        for (int i = 0; i < dials; ++i) {
            QElapsedTimer t;
            t.start();
            vpn.connectWithProperties(properties);
            if (!waitFor([&] { return vpn.getCurrentStatus() == VPNManager::Connected; }, 30000)) {
                std::fprintf(stderr, "%s: dial %d did not connect\n", qPrintable(name), i + 1);
                break;
            }
            r.dials.append(double(t.nsecsElapsed()) / 1e6);
            if (i + 1 < dials) {
                vpn.disconnect();
                waitFor([&] { return vpn.getCurrentStatus() == VPNManager::Disconnected; }, 15000);
            }
        }
        if (vpn.getCurrentStatus() == VPNManager::Connected) {
            r.path = dataPath(protocol.startsWith(QLatin1String("I")));
            r.single = download(1);
            r.many = download(kStreams);
        }
        vpn.disconnect();
        if (!waitFor([&] { return vpn.getCurrentStatus() == VPNManager::Disconnected; }, 15000)) {
            std::fprintf(stderr, "%s: the disconnect did not finish within 15 s\n", qPrintable(name));
            return 1;
        }
        std::sort(r.dials.begin(), r.dials.end());
        failures += r.dials.size() < dials || r.single < 0 || r.many < 0;
        results.append(r);
    }

    const auto ratio = [](double rate, double bareRate) {
        return rate > 0 && bareRate > 0 ? QString::asprintf("%5.1f %%", 100 * rate / bareRate)
                                         : QStringLiteral("   -   ");
    };
    std::printf("%d dials per protocol; median of 3 downloads of %lld MB on 1 stream and on %d at once; ratio "
                "to the bare link\n",
                dials, kTransferBytes / 1000000, kStreams);
    std::printf("%-12s %-22s %-24s %-22s %-22s\n", "path", "data path", "dial ms median (min-max)",
                "1 stream Mbit/s", "8 streams Mbit/s");
    for (const Result &r : results) {
        const QString dial = r.dials.isEmpty()
                                 ? QStringLiteral("-")
                                 : QString::asprintf("%.0f (%.0f-%.0f)", r.dials.at(r.dials.size() / 2),
                                                     r.dials.first(), r.dials.last());
        std::printf("%-12s %-22s %-24s %8.0f  %-12s %8.0f  %-12s\n", qPrintable(r.name), qPrintable(r.path),
                    qPrintable(dial), r.single, qPrintable(ratio(r.single, bare.single)), r.many,
                    qPrintable(ratio(r.many, bare.many)));
    }
    const auto rate = [&results](const QString &name) {
        for (const Result &r : results)
            if (r.name == name)
                return r.single;
        return -1.0;
    };
    double slowest = 0;
    for (const Result &r : results)
        if (!r.dials.isEmpty())
            slowest = std::max(slowest, r.dials.last());
    std::printf("slowest dial: %.0f ms (target 1000 ms)\n", slowest);
    if (rate(QStringLiteral("OpenVPN UDP")) > 0 && rate(QStringLiteral("IKEv2")) > 0)
        std::printf("IKEv2 / OpenVPN UDP, 1 stream: %.2f (target >= 1)\n",
                    rate(QStringLiteral("IKEv2")) / rate(QStringLiteral("OpenVPN UDP")));

    helper.terminate();
    helper.waitForFinished(10000);
    return failures == 0 && bare.single > 0 && bare.many > 0 ? 0 : 1;
}
