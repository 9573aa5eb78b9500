// What the first legal page costs: the app is started as in bench_startup (offscreen, to its first
// frame), then the terms page opens over it from a cached copy, in the dark appearance. Prints, per
// run, whether any of the web engine is mapped into the process before and after the page, the
// app's resident memory before and after, the memory of the engine's helper processes, and the
// page's timeline from the click: the sheet's first frame, the first frame with the document's
// text drawn, the load's end, and the largest share of near-white pixels any frame of the web area
// had on the way (a white flash; the dark page has none of its own). Each run does it twice: cold
// (the engine starts with the click) and warm (OstrelPolicyViewController::warmUp called after
// the first frame, and the click a few seconds later, as a user's would come).
//   bench_webpage [runs]
#include "app/appcontext.h"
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
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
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

// What one frame of the web area shows, against the page's background.
struct Frame
{
    double white = 0; // share of near-white pixels
    double ink = 0;   // share of pixels far from the background (the document's text)
};

Frame inspect(const QImage &image, const QRect &area, QColor background)
{
    Frame f;
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty())
        return f;
    long white = 0, ink = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            if (c.red() > 235 && c.green() > 235 && c.blue() > 235)
                ++white;
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) > 120)
                ++ink;
        }
    }
    f.white = double(white) / all;
    f.ink = double(ink) / all;
    return f;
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

int child(int argc, char *argv[], bool warm)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Platform &platform = Platform::real();
    AppContext context(platform);
    AppDelegate::Services s = context.delegateServices();
    s.updater = nullptr; // no update schedule while the page is measured
    AppDelegate delegate(platform, s);
    delegate.applicationDidFinishLaunching();
    QTest::qWait(1500); // first frame and the launch's own follow-ups
    const bool mappedBefore = engineMapped();
    if (warm) {
        OstrelPolicyViewController::warmUp();
        QTest::qWait(5000);
    }
    const long before = selfRssKb();

    // Served from the cache; the content API is not reachable, so nothing but the page's own work
    // is measured.
    platform.config->contentApiBaseURL = QStringLiteral("http://127.0.0.1:9/content");
    platform.defaults->setValue(QStringLiteral("OstrelPolicyCache-terms-condition"), sampleTerms());
    const QColor background = OstrelTheme::screen().resolved();
    QElapsedTimer t;
    t.start();
    auto *page = OstrelPolicyViewController::terms(&context.session());
    page->resize(880, 720);
    page->loadViewIfNeeded();
    page->show();
    // Frames as the screen would get them, every 10 ms from the click until the text is drawn.
    double firstFrameMs = -1, drawnMs = -1, loadMs = -1, worstWhite = 0;
    bool hooked = false;
    QTimer sampler;
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double now = t.nsecsElapsed() / 1e6;
        WebView *web = page->web();
        if (web && !hooked) {
            web->onLoadFinished = [&](bool ok) {
                if (ok && loadMs < 0)
                    loadMs = t.nsecsElapsed() / 1e6;
            };
            hooked = true;
        }
        const QImage frame = page->grab().toImage();
        if (firstFrameMs < 0)
            firstFrameMs = now;
        if (!web || !web->widget()->isVisible())
            return;
        const Frame f = inspect(frame, web->widget()->geometry(), background);
        worstWhite = std::max(worstWhite, f.white);
        if (drawnMs < 0 && f.ink > 0.002)
            drawnMs = now;
    });
    sampler.start();
    if (!QTest::qWaitFor([&] { return drawnMs >= 0 && loadMs >= 0; }, 30000)) {
        std::printf("error the page was not drawn\n");
        return 1;
    }
    sampler.stop();
    QTest::qWait(2000); // let the renderer settle
    int helpers = 0;
    const long helperKb = childrenRssKb(&helpers);
    std::printf("result %d %d %ld %ld %ld %d %.0f %.0f %.0f %.1f\n", mappedBefore, engineMapped(), before,
                selfRssKb(), helperKb, helpers, firstFrameMs, drawnMs, loadMs, worstWhite * 100);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, qstrcmp(argv[2], "warm") == 0);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QCoreApplication core(argc, argv);
    std::printf("%-5s %-5s %-16s %-15s %12s %12s %10s %16s %9s %9s %9s %7s\n", "run", "mode", "engine at start",
                "engine after", "RSS before", "RSS after", "added", "helpers (procs)", "sheet ms", "drawn ms",
                "load ms", "white %");
    for (int i = 0; i < runs * 2; ++i) {
        const char *mode = i % 2 ? "warm" : "cold";
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::fromLatin1(mode)});
        p.waitForFinished(90000);
        const QByteArray out = p.readAllStandardOutput();
        const int at = out.indexOf("result ");
        if (at < 0) {
            std::printf("%-5d %-5s failed: %s\n", i / 2 + 1, mode, out.constData());
            continue;
        }
        const QList<QByteArray> f = out.mid(at + 7).trimmed().split(' ');
        const long before = f.value(2).toLong(), after = f.value(3).toLong(), helpers = f.value(4).toLong();
        std::printf("%-5d %-5s %-16s %-15s %9.1f MiB %9.1f MiB %6.1f MiB %9.1f MiB (%s) %9s %9s %9s %7s\n", i / 2 + 1, mode,
                    f.value(0) == "1" ? "mapped" : "not mapped", f.value(1) == "1" ? "mapped" : "not mapped",
                    before / 1024.0, after / 1024.0, (after - before) / 1024.0, helpers / 1024.0,
                    f.value(5).constData(), f.value(6).constData(), f.value(7).constData(),
                    f.value(8).constData(), f.value(9).constData());
    }
    return 0;
}
