// The real tunnel's cost on this machine, inside the tunnel lab: time from the dial (the power
// button) to "Protected" (VPNManager status connected) through ostrel-helper and OpenVPN, time
// from the disconnect back to "Unprotected" (the helper's state 1, once OpenVPN has ended), and
// the rate of a 100 MB download from the lab's "internet" through the tunnel and outside it.
//   sandbox/lab/with-lab BUILD_DIR build/bench/tunnel/bench_tunnel [dials]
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
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 kTransferBytes = 100 * 1000 * 1000;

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

// Seconds to receive kTransferBytes from the lab's bulk service, or -1.
double download()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(labValue(QStringLiteral("BULK_PORT")).toUInt()));
    inet_pton(AF_INET, labValue(QStringLiteral("BULK_HOST")).toLatin1().constData(), &addr.sin_addr);
    QElapsedTimer t;
    t.start();
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    const QByteArray request = QByteArray::number(kTransferBytes) + '\n';
    if (write(fd, request.constData(), size_t(request.size())) < 0) {
        close(fd);
        return -1;
    }
    static char buf[1 << 16];
    qint64 got = 0;
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
        got += n;
    close(fd);
    return got == kTransferBytes ? double(t.nsecsElapsed()) / 1e9 : -1;
}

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
    vpn.initializeWithCompletion([](bool) {});
    vpn.configureCredentials(
        VPNCredentials::initWithUsername(session.getVpnUsername(), session.getVpnPassword()));
    live.defaults.setValue(SettingsKeys::KillSwitch, false);

    AtomCity city(QStringLiteral("Frankfurt"));
    city.setCountry(QStringLiteral("DE"));
    const AtomProperties properties =
        AtomProperties::initWithCity(city, AtomProtocol(QStringLiteral("UDP"), {}));

    // Milliseconds from the disconnect to state 1, or -1.
    const auto disconnect = [&vpn] {
        QElapsedTimer t;
        t.start();
        vpn.disconnect();
        if (!waitFor([&] { return vpn.getCurrentStatus() == VPNManager::Disconnected; }, 15000))
            return -1.0;
        return double(t.nsecsElapsed()) / 1e6;
    };

    QList<double> times;
    QList<double> disconnects;
    for (int i = 0; i < dials; ++i) {
        QElapsedTimer t;
        t.start();
        vpn.connectWithProperties(properties);
        if (!waitFor([&] { return vpn.getCurrentStatus() == VPNManager::Connected; }, 30000)) {
            std::fprintf(stderr, "dial %d did not connect\n", i + 1);
            return 1;
        }
        times.append(double(t.nsecsElapsed()) / 1e6);
        if (i + 1 < dials)
            disconnects.append(disconnect());
    }
    const double through = download();
    disconnects.append(disconnect());
    const double outside = download();
    if (disconnects.contains(-1.0)) {
        std::fprintf(stderr, "a disconnect did not reach state 1 within 15 s\n");
        return 1;
    }

    std::sort(times.begin(), times.end());
    std::sort(disconnects.begin(), disconnects.end());
    std::printf("dial to Protected (UDP, %d dials): median %.0f ms, min %.0f ms, max %.0f ms\n", dials,
                times.at(times.size() / 2), times.first(), times.last());
    std::printf("disconnect to Unprotected (UDP, %d disconnects): median %.0f ms, min %.0f ms, max %.0f ms\n",
                int(disconnects.size()), disconnects.at(disconnects.size() / 2), disconnects.first(),
                disconnects.last());
    const auto rate = [](double seconds) { return seconds > 0 ? kTransferBytes / seconds / 1e6 : 0.0; };
    std::printf("100 MB download through the tunnel: %.2f s (%.1f MB/s)\n", through, rate(through));
    std::printf("100 MB download without the tunnel: %.2f s (%.1f MB/s)\n", outside, rate(outside));

    helper.terminate();
    helper.waitForFinished(10000);
    return through > 0 && outside > 0 ? 0 : 1;
}
