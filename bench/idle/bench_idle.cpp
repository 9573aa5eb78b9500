// Processor time of the app while connected and idle, beside an empty Qt Widgets window: the
// app signs in to the sandbox and connects through the simulated engine in a child process, then
// sits for a while with its window shown and as long again with it hidden (as when closed to the
// tray). Hidden, nothing should wake it.
//   bench_idle [seconds] [platform]   30 s per phase and offscreen by default (xcb under xvfb-run)
#include "app/appcontext.h"
#include "app/appdelegate.h"
#include "app/ostrelmainwindow.h"
#include "app/ostrelshellviewcontroller.h"
#include "atom/atommanager.h"
#include "atom/simulatedengine.h"
#include "connect/mainviewcontroller.h"
#include "pages/loginviewcontroller.h"
#include "pages/ostrelvpnpermissionviewcontroller.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/httpclient.h"
#include "platform/platform.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "support/sandboxprocess.h"
#include "theme/lazyiconstyle.h"
#include "theme/ostreltheme.h"
#include "update/ostrelupdater.h"
#include "vpn/vpnmanager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace {

// --- child -----------------------------------------------------------------------------------

void reply(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Answers the parent's commands on stdin: "usage" (own user+system time in µs and context
// switches so far), "hide", "show". Nothing polls: the child wakes only when asked.
void serve(QWidget *window)
{
    auto *in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(in, &QSocketNotifier::activated, qApp, [window, in] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            in->setEnabled(false);
            std::_Exit(0);
        }
        const QByteArray command = QByteArray(line, int(n)).trimmed();
        if (command == "usage") {
            struct rusage ru
            {
            };
            getrusage(RUSAGE_SELF, &ru);
            const long long us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec +
                                 ru.ru_stime.tv_usec;
            std::printf("usage %lld %ld\n", us, ru.ru_nvcsw + ru.ru_nivcsw);
            std::fflush(stdout);
        } else if (command == "hide") {
            window->hide();
            reply("ok");
        } else if (command == "show") {
            window->show();
            reply("ok");
        }
    });
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

int fail(const char *what)
{
    std::printf("failed %s\n", what);
    std::fflush(stdout);
    return 1;
}

int emptyChild(int argc, char *argv[])
{
    QApplication a(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget window;
    window.resize(1040, 680);
    window.show();
    serve(&window);
    reply("ready");
    return a.exec();
}

int appChild(int argc, char *argv[], const QString &origin, const QString &ca)
{
    OstrelTheme::prepareFontsInBackground(); // as main() does
    QApplication a(argc, argv);
    QApplication::setStyle(new LazyIconStyle);
    QApplication::setQuitOnLastWindowClosed(false);
    Platform &platform = Platform::real();
    platform.config->rebaseOrigin(origin);
    platform.config->trustedCaFile = ca;
    delete std::exchange(platform.http, new QtHttpClient(ca));
    AppContext context(platform);
    AppDelegate delegate(platform, context.delegateServices());
    delegate.applicationDidFinishLaunching();

    // Sign in as a user would, then connect to the first country.
    auto *login = qobject_cast<LoginViewController *>(delegate.window()->content());
    if (!login)
        return fail("no sign-in page");
    login->loadViewIfNeeded();
    QTest::keyClicks(login->emailField(), QStringLiteral("demo@ostrel.test"));
    QTest::keyClicks(login->passwordField(), QStringLiteral("OstrelDemo-2026"));
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    if (!waitFor([&] { return delegate.shell() != nullptr; }))
        return fail("no shell after signing in");
    ConnectController *connect = delegate.shell()->connectScreen()->controller();
    if (!waitFor([&] { return !connect->countries().isEmpty(); }))
        return fail("no countries");
    if (SimulatedEngine *engine =
            delegate.atomManager() ? delegate.atomManager()->simulatedEngine() : nullptr)
        engine->setDialTimeMs(300);
    connect->powerTapped();
    // The first connection asks for the VPN permission first.
    waitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *primer =
                        w->isVisible() ? w->findChild<OstrelVpnPermissionViewController *>() : nullptr) {
                    primer->continueTapped();
                    return true;
                }
            return false;
        },
        3000);
    if (!waitFor([&] {
            return context.vpn().getCurrentStatus() == VPNManager::Connected && !connect->tunnelIp().isEmpty();
        }))
        return fail("not connected");
    serve(delegate.window());
    reply("ready");
    const int code = a.exec();
    delegate.applicationWillTerminate();
    return code;
}

// --- parent ----------------------------------------------------------------------------------

struct Usage
{
    long long us = -1;
    long switches = -1;
};

class Child
{
public:
    bool start(const QStringList &args, const QString &platform)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A private home: the bench never touches the user's settings or keyring.
        const QString runtime = m_home.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), args);
        m_process.waitForStarted(10000);
        const QByteArray line = readLine(60000);
        if (line != "ready") {
            std::fprintf(stderr, "bench_idle: the child said \"%s\"\n", line.constData());
            return false;
        }
        return true;
    }
    ~Child()
    {
        m_process.closeWriteChannel(); // the child leaves on end of input
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    QByteArray ask(const char *command)
    {
        m_process.write(command);
        m_process.write("\n");
        m_process.waitForBytesWritten(2000);
        return readLine(5000);
    }
    Usage usage()
    {
        const QList<QByteArray> f = ask("usage").split(' ');
        if (f.size() != 3 || f[0] != "usage")
            return {};
        return {f[1].toLongLong(), f[2].toLong()};
    }

private:
    QByteArray readLine(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!m_process.canReadLine() && t.elapsed() < timeoutMs && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(100);
        return m_process.readLine().trimmed();
    }
    QTemporaryDir m_home;
    QProcess m_process;
};

struct Phase
{
    double cpuMs = -1;
    long switches = -1;
};

Phase measure(Child &child, int seconds)
{
    const Usage a = child.usage();
    QThread::sleep(seconds);
    const Usage b = child.usage();
    if (a.us < 0 || b.us < 0)
        return {};
    return {(b.us - a.us) / 1e3, b.switches - a.switches};
}

// Shown, then hidden, each after a moment to settle.
std::optional<std::pair<Phase, Phase>> run(const QStringList &args, const QString &platform, int seconds)
{
    Child child;
    if (!child.start(args, platform))
        return std::nullopt;
    QThread::sleep(3);
    const Phase shown = measure(child, seconds);
    if (child.ask("hide") != "ok")
        return std::nullopt;
    QThread::sleep(2);
    const Phase hidden = measure(child, seconds);
    return std::make_pair(shown, hidden);
}

void print(const char *name, const std::optional<std::pair<Phase, Phase>> &r)
{
    if (!r) {
        std::printf("%-34s %s\n", name, "did not run");
        return;
    }
    std::printf("%-34s %14.1f %10ld %14.1f %10ld\n", name, r->first.cpuMs, r->first.switches, r->second.cpuMs,
                r->second.switches);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--empty") == 0)
        return emptyChild(argc, argv);
    if (argc > 3 && qstrcmp(argv[1], "--app") == 0)
        return appChild(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const QString platform = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("offscreen");
    QCoreApplication core(argc, argv);
    if (qEnvironmentVariableIsEmpty("OSTREL_BINARY_DIR"))
        qputenv("OSTREL_BINARY_DIR", OSTREL_BUILD_DIR);
    SandboxProcess sandbox;
    if (!sandbox.start()) {
        std::fprintf(stderr, "bench_idle: %s\n", qPrintable(sandbox.errorString()));
        return 1;
    }
    std::printf("%-34s %14s %10s %14s %10s\n",
                qPrintable(QStringLiteral("idle %1 s (%2)").arg(seconds).arg(platform)), "shown (ms)",
                "switches", "hidden (ms)", "switches");
    print("empty QWidget window", run({QStringLiteral("--empty")}, platform, seconds));
    print(
        "Ostrel VPN, connected",
        run({QStringLiteral("--app"), sandbox.baseUrl().toString(), sandbox.caPemPath()}, platform, seconds));
    return 0;
}
