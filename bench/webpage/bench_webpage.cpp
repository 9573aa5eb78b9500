// What the first legal page costs: the app is started as in bench_startup (offscreen, to its first
// frame), then the terms page opens over it from a cached copy. Prints, per run, whether any of
// the web engine is mapped into the process before and after the page, the app's resident memory
// before and after, and the memory of the engine's helper processes.
//   bench_webpage [runs]
#include "app/appdelegate.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/platform.h"
#include "platform/userdefaults.h"
#include "platform/webview.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "theme/ostreltheme.h"
#include "vpn/vpnmanager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

namespace {

long statusKb(const QString &path, const char *field)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return 0;
}

long selfRssKb()
{
    return statusKb(QStringLiteral("/proc/self/status"), "VmRSS:");
}

// Resident memory of every process below this one (the engine's zygote, renderer, GPU process).
long childrenRssKb(int *count)
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    QHash<QString, QString> parent;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        pid.toInt(&isPid);
        if (!isPid)
            continue;
        const QString ppid = QString::number(statusKb(QStringLiteral("/proc/%1/status").arg(pid), "PPid:"));
        parent.insert(pid, ppid);
    }
    long total = 0;
    *count = 0;
    for (auto it = parent.begin(); it != parent.end(); ++it) {
        QString p = it.value();
        for (int depth = 0; depth < 8 && !p.isEmpty() && p != QLatin1String("0"); ++depth) {
            if (p == self) {
                total += statusKb(QStringLiteral("/proc/%1/status").arg(it.key()), "VmRSS:");
                ++*count;
                break;
            }
            p = parent.value(p);
        }
    }
    return total;
}

bool engineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

QString sampleTerms()
{
    QString html = QStringLiteral("<h1>Terms of Service</h1><p class='meta'>Last updated 1 March 2026.</p>");
    for (int i = 1; i <= 12; ++i) {
        html += QStringLiteral("<h2>%1. Section %1</h2>").arg(i);
        for (int p = 0; p < 4; ++p)
            html += QStringLiteral(
                "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                "incididunt ut labore et dolore magna aliqua. <a href='https://ostrel.test/'>More</a>"
                "</p>");
    }
    return html;
}

int child(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Platform &platform = Platform::real();
    OstrelTheme theme(platform.defaults, platform.bundle->resourcesPath);
    AppDelegate::Services s{SessionManager::sharedManager(), SubscriptionService::shared(),
                            VPNManager::sharedManager(), nullptr};
    AppDelegate delegate(platform, s);
    delegate.applicationDidFinishLaunching();
    QTest::qWait(1500); // first frame and the launch's own follow-ups
    const bool mappedBefore = engineMapped();
    const long before = selfRssKb();

    // Served from the cache; the content API is not reachable, so nothing but the page's own work
    // is measured.
    platform.config->contentApiBaseURL = QStringLiteral("http://127.0.0.1:9/content");
    platform.defaults->setValue(QStringLiteral("OstrelPolicyCache-terms-condition"), sampleTerms());
    QElapsedTimer t;
    t.start();
    auto *page = OstrelPolicyViewController::terms(SessionManager::sharedManager());
    page->resize(880, 720);
    page->loadViewIfNeeded();
    bool loaded = false;
    if (page->web())
        page->web()->onLoadFinished = [&loaded](bool ok) { loaded = ok; };
    page->show();
    if (!QTest::qWaitFor([&] { return loaded; }, 30000)) {
        std::printf("error the page did not load\n");
        return 1;
    }
    const double loadMs = t.nsecsElapsed() / 1e6;
    QTest::qWait(2000); // let the renderer settle
    int helpers = 0;
    const long helperKb = childrenRssKb(&helpers);
    std::printf("result %d %d %ld %ld %ld %d %.0f\n", mappedBefore, engineMapped(), before, selfRssKb(),
                helperKb, helpers, loadMs);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QCoreApplication core(argc, argv);
    std::printf("%-5s %-16s %-15s %12s %12s %10s %16s %10s\n", "run", "engine at start", "engine after",
                "RSS before", "RSS after", "added", "helpers (procs)", "load ms");
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        p.waitForFinished(90000);
        const QByteArray out = p.readAllStandardOutput();
        const int at = out.indexOf("result ");
        if (at < 0) {
            std::printf("%-5d failed: %s\n", i + 1, out.constData());
            continue;
        }
        const QList<QByteArray> f = out.mid(at + 7).trimmed().split(' ');
        const long before = f.value(2).toLong(), after = f.value(3).toLong(), helpers = f.value(4).toLong();
        std::printf("%-5d %-16s %-15s %9.1f MiB %9.1f MiB %6.1f MiB %9.1f MiB (%s) %10s\n", i + 1,
                    f.value(0) == "1" ? "mapped" : "not mapped", f.value(1) == "1" ? "mapped" : "not mapped",
                    before / 1024.0, after / 1024.0, (after - before) / 1024.0, helpers / 1024.0,
                    f.value(5).constData(), f.value(6).constData());
    }
    return 0;
}
