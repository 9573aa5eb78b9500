// Start-up cost of the app beside an empty Qt Widgets window of the same size: time from process
// launch to the first painted frame of the main window, and peak resident memory, offscreen. Two
// app rows: the sign-in page, and the signed-in shell with a stored session up to the first frame
// in which the map draws its land.
//   bench_startup [runs] [platform]   prints a table (median of the runs); platform is a Qt
//   platform plugin, offscreen by default (xcb under xvfb-run: exec to a frame on the X server)
#include "app/appcontext.h"
#include "app/appdelegate.h"
#include "app/ostrelmainwindow.h"
#include "map/maploader.h"
#include "map/ostrelmapview.h"
#include "pages/loginviewcontroller.h"
#include "platform/bundleinfo.h"
#include "platform/platform.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "theme/lazyiconstyle.h"
#include "theme/ostreltheme.h"
#include "vpn/vpnmanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/resource.h>

namespace {

// Reports the first paint of `target` (or of a widget in it that `accept` takes), then quits.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *target, std::function<bool(QObject *)> accept = {})
        : m_target(target), m_accept(std::move(accept))
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done &&
            (watched == m_target ||
             (watched->isWidgetType() && m_target->isAncestorOf(static_cast<QWidget *>(watched)))) &&
            (!m_accept || m_accept(watched))) {
            m_done = true;
            const QSize window = m_target->window()->size();
            QMetaObject::invokeMethod(
                qApp,
                [window] {
                    struct rusage ru
                    {
                    };
                    getrusage(RUSAGE_SELF, &ru);
                    const double cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                                         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
                    std::printf("painted %ld %.1f %dx%d\n", ru.ru_maxrss, cpuMs, window.width(),
                                window.height());
                    std::fflush(stdout);
                    std::_Exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget *m_target;
    std::function<bool(QObject *)> m_accept;
    bool m_done = false;
};

enum class Mode
{
    Empty,
    SignIn,
    Shell
};

int child(int argc, char *argv[], Mode mode)
{
    const bool app = mode != Mode::Empty;
    if (app)
        OstrelTheme::prepareFontsInBackground(); // as main() does
    QApplication a(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget *window = nullptr;
    std::optional<AppContext> context; // lives as long as the event loop runs
    if (app) {
        QApplication::setStyle(new LazyIconStyle); // as main() does
        Platform &platform = Platform::real();
        context.emplace(platform);
        AppDelegate::Services s = context->delegateServices();
        s.updater = nullptr; // no update schedule in the measured launch
        // A blank page shown while the keyring answers is not the frame counted: the sign-in
        // row waits for the sign-in page.
        std::function<bool(QObject *)> accept = [](QObject *o) {
            for (QObject *p = o; p; p = p->parent())
                if (qobject_cast<LoginViewController *>(p))
                    return true;
            return false;
        };
        if (mode == Mode::Shell) {
            // A stored session: the shell opens at once. Without a session bus the keychain keeps
            // it in memory, which is where the app reads it from.
            s.session->setAuthToken(QStringLiteral("bench-token"));
            s.session->setLoginStatus(true);
            MapLoader *maps = s.maps;
            accept = [maps](QObject *o) {
                return qobject_cast<OstrelMapView *>(o) && maps->geometry() != nullptr;
            };
        }
        auto *delegate = new AppDelegate(platform, s);
        FirstPaint *watch = nullptr;
        // The window appears inside the launch sequence; watch every widget until it paints.
        struct Any : QObject
        {
            AppDelegate *d;
            FirstPaint **w;
            std::function<bool(QObject *)> accept;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (!*w && d->window()) {
                    *w = new FirstPaint(d->window(), accept);
                    qApp->installEventFilter(*w);
                }
                return false;
            }
        } any;
        any.d = delegate;
        any.w = &watch;
        any.accept = accept;
        a.installEventFilter(&any);
        delegate->applicationDidFinishLaunching();
    } else {
        window = new QWidget;
        // As large as the app's window it stands beside: filling the pixels is part of a frame.
        QSize size(420, 360);
        if (argc > 2) {
            const QList<QByteArray> wh = QByteArray(argv[2]).split('x');
            if (wh.size() == 2)
                size = QSize(wh[0].toInt(), wh[1].toInt());
        }
        window->resize(size);
        a.installEventFilter(new FirstPaint(window));
        window->show();
    }
    return a.exec();
}

struct Sample
{
    double ms;
    long maxRssKb;
    double cpuMs; // processor time of the child up to its first frame: steadier on a busy machine
    QByteArray window; // WxH of the window that painted
};

Sample runOnce(const QString &self, const QStringList &args, const QString &platform)
{
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(self, args);
    p.waitForFinished(30000);
    const double ms = t.nsecsElapsed() / 1e6;
    const QByteArray out = p.readAllStandardOutput();
    const int at = out.indexOf("painted ");
    const QList<QByteArray> fields = at >= 0 ? out.mid(at + 8).trimmed().split(' ') : QList<QByteArray>();
    const long rss = fields.size() > 0 ? fields[0].toLong() : -1;
    const double cpu = fields.size() > 1 ? fields[1].toDouble() : -1;
    return {ms, rss, cpu, fields.size() > 2 ? fields[2] : QByteArray()};
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--empty") == 0)
        return child(argc, argv, Mode::Empty);
    if (argc > 1 && qstrcmp(argv[1], "--app") == 0)
        return child(argc, argv, Mode::SignIn);
    if (argc > 1 && qstrcmp(argv[1], "--shell") == 0)
        return child(argc, argv, Mode::Shell);

    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QCoreApplication core(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString platform = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("offscreen");
    std::printf("%-40s %17s %15s %15s %9s\n", qPrintable(QStringLiteral("start-up (%1)").arg(platform)),
                "first frame (ms)", "processor (ms)", "peak RSS (MiB)", "vs empty");
    // Each app row stands beside an empty window of its own window's size. Rounds take one sample
    // of each in turn, so a change in the machine's load falls on both alike.
    const char *modes[] = {"--app", "--shell"};
    const char *names[] = {"Ostrel VPN, sign-in page", "Ostrel VPN, shell with map"};
    for (int m = 0; m < 2; ++m) {
        std::vector<Sample> app, empty;
        for (int i = 0; i < runs; ++i) {
            app.push_back(runOnce(self, {QString::fromLatin1(modes[m])}, platform));
            empty.push_back(runOnce(self, {QStringLiteral("--empty"), QString::fromLatin1(app.back().window)}, platform));
        }
        auto median = [](std::vector<Sample> rows, double Sample::*field) {
            std::sort(rows.begin(), rows.end(), [field](const Sample &a, const Sample &b) { return a.*field < b.*field; });
            return rows[rows.size() / 2];
        };
        const Sample e = median(empty, &Sample::ms), a = median(app, &Sample::ms);
        const double eCpu = median(empty, &Sample::cpuMs).cpuMs, aCpu = median(app, &Sample::cpuMs).cpuMs;
        const QByteArray label = "empty QWidget window " + app.back().window;
        std::printf("%-40s %17.1f %15.1f %15.1f %9s\n", label.constData(), e.ms, eCpu, e.maxRssKb / 1024.0, "1.00x");
        std::printf("%-40s %17.1f %15.1f %15.1f %8.2fx\n", names[m], a.ms, aCpu, a.maxRssKb / 1024.0,
                    e.ms > 0 ? a.ms / e.ms : 0.0);
    }
    return 0;
}
