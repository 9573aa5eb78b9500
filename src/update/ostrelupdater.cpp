#include "update/ostrelupdater.h"

#include "api/answers.h"
#include "api/endpoints.h"
#include "platform/alertpresenter.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/clock.h"
#include "platform/httpclient.h"
#include "platform/json.h"
#include "platform/workspace.h"
#include "session/sessionmanager.h"
#include "update/bundlesignature.h"
#include "update/filedigest.h"
#include "vpn/vpnmanager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUuid>
#include <QWindow>
#include <QWidget>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kHourMs = 3600 * 1000;
constexpr std::int64_t kFirstCheckMs = 30 * 1000;
constexpr int kFeedTimeoutMs = 20000;
constexpr int kImageTimeoutMs = 1800 * 1000;
constexpr int kUnpackTimeoutMs = 10 * 60 * 1000;
constexpr std::int64_t kQuitDelayMs = 1500;

// $1 the image, $2 at most this many bytes of the unpacked stream. tar's verbose listing of the
// image, read before anything is written.
constexpr char kListScript[] =
    "PATH=/usr/bin:/bin; export PATH; "
    "gzip -dc -- \"$1\" | head -c \"$2\" | tar -tv --numeric-owner --full-time --quoting-style=escape -f -";

// $1 the image, $2 the unpack folder, $3 an empty work folder beside it, $4 the stream cap.
// The stream is cut at the cap, so an image that lied in its listing still cannot fill the disk.
// Every top-level bundle is moved out; the status is 1 when the image cannot be read.
constexpr char kUnpackScript[] =
    "PATH=/usr/bin:/bin; export PATH; "
    "mkdir -p \"$2\" \"$3\" || exit 1; "
    "gzip -dc -- \"$1\" | head -c \"$4\" | tar --no-same-owner -xf - -C \"$3\" >/dev/null 2>&1 || exit 1; "
    "s=0; for a in \"$3\"/*.app; do [ -e \"$a\" ] || continue; mv \"$a\" \"$2/\" || s=1; done; exit $s";

// $1 the old process, $2 the installed bundle, $3 the new bundle, $4 the executable inside it.
// The old bundle is restored only when it was moved aside, so a failure before that never
// removes the only copy. Whatever happened, the bundle at $2 starts again.
constexpr char kInstallScript[] =
    "PATH=/usr/bin:/bin; export PATH; "
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.3; done; "
    "if rm -rf \"$2.old\" && mv \"$2\" \"$2.old\"; then "
    "if cp -a \"$3\" \"$2\"; then rm -rf \"$2.old\"; else rm -rf \"$2\"; mv \"$2.old\" \"$2\"; fi; "
    "fi; "
    "exec \"$2/$4\"";

// The stream may exceed the file data by the tar headers and padding of every entry.
qint64 streamCap(qint64 maxBytes, int maxEntries)
{
    return maxBytes + qint64(maxEntries) * 2048 + 1024 * 1024;
}

enum class RunEnd
{
    Exited,     // exitCode holds the status
    NotStarted,
    Ended,      // stopped, timed out or cut off by the output check
};

// Runs the shell in a process group of its own so that ending it also ends the pipeline it
// started. Polls, so a stop request or a refused output ends the run within a fraction of a second.
RunEnd runShell(const QString &shell, const QStringList &arguments, const std::atomic<bool> &stop,
                int timeoutMs, const std::function<bool(const QByteArray &)> &acceptOutput, int *exitCode,
                QByteArray *stdOut)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!stdOut)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(shell, arguments);
    if (!process.waitForStarted())
        return RunEnd::NotStarted;
    const qint64 pid = process.processId();
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    bool ended = false;
    while (!process.waitForFinished(100)) {
        if (stdOut)
            output += process.readAllStandardOutput();
        if (stop || clock.elapsed() > timeoutMs || (acceptOutput && !acceptOutput(output))) {
            ::kill(-pid_t(pid), SIGKILL);
            process.kill();
            process.waitForFinished(5000);
            ended = true;
            break;
        }
    }
    if (stdOut)
        output += process.readAllStandardOutput();
    if (!ended && acceptOutput && !acceptOutput(output))
        ended = true;
    if (ended || process.exitStatus() != QProcess::NormalExit)
        return RunEnd::Ended;
    *exitCode = process.exitCode();
    if (stdOut)
        *stdOut = output;
    return RunEnd::Exited;
}

qint64 leadingInteger(const QString &s)
{
    qint64 n = 0;
    for (const QChar c : s) {
        if (!c.isDigit() || c.unicode() > 127)
            break;
        n = n * 10 + (c.unicode() - '0');
        if (n > (qint64(1) << 53))
            break;
    }
    return n;
}

} // namespace

OstrelUpdater::OstrelUpdater(const Platform &platform, SessionManager *session, VPNManager *vpn,
                             Environment env, QObject *parent)
    : QObject(parent), m_platform(platform), m_session(session), m_vpn(vpn), m_env(std::move(env))
{
    // A quitting app waits for its workers: an unpack under way must not hold it up.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &OstrelUpdater::stop);
}

OstrelUpdater::~OstrelUpdater()
{
    stop();
}

void OstrelUpdater::stop()
{
    *m_stop = true;
}

OstrelUpdater::OstrelUpdater(const Platform &platform, SessionManager *session, VPNManager *vpn)
    : OstrelUpdater(platform, session, vpn, Environment())
{
}

// ---- versions

QString OstrelUpdater::currentVersion(const QString &shortVersion, const QString &buildVersion)
{
    QStringList parts = (shortVersion.isEmpty() ? QStringLiteral("0") : shortVersion).split(QLatin1Char('.'));
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    const QString build = buildVersion.isEmpty() ? QStringLiteral("0") : buildVersion;
    return QStringLiteral("%1.%2.%3.%4")
        .arg(parts.at(0), parts.at(1), parts.at(2))
        .arg(leadingInteger(build.split(QLatin1Char('.')).first()));
}

QString OstrelUpdater::currentVersion() const
{
    return m_platform.bundle
               ? currentVersion(m_platform.bundle->shortVersion, m_platform.bundle->buildVersion)
               : currentVersion(QString(), QString());
}

int OstrelUpdater::compare(const QString &a, const QString &b)
{
    const QStringList x = a.split(QLatin1Char('.'));
    const QStringList y = b.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const qint64 l = i < x.size() ? leadingInteger(x.at(i)) : 0;
        const qint64 r = i < y.size() ? leadingInteger(y.at(i)) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool OstrelUpdater::isVersionText(const QString &version)
{
    // Three or four numbers: it names files and is shown to the user, so nothing else gets through.
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){2,3}$"));
    return dotted.match(version).hasMatch();
}

bool OstrelUpdater::bundleHasVersion(const QString &app, const QString &version)
{
    const auto info = BundleSignature::info(app);
    if (!info || !isVersionText(version))
        return false;
    // A four-part announcement names the build too; a three-part one only the short version.
    const QString own = version.count(QLatin1Char('.')) == 3
                            ? currentVersion(info->shortVersion, info->buildVersion)
                            : info->shortVersion;
    return !info->shortVersion.isEmpty() && compare(own, version) == 0;
}

QString OstrelUpdater::updatesDirectory() const
{
    QString dir = m_env.updatesDirectory;
    if (dir.isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty() || !QDir::isAbsolutePath(data))
            data = QDir::homePath() + QStringLiteral("/.local/share");
        dir = data + QStringLiteral("/OstrelVPN/updates");
    }
    QDir().mkpath(dir);
    return dir;
}

// ---- schedule and check

bool OstrelUpdater::isPackaged() const
{
#ifdef OSTREL_PACKAGED
    constexpr bool builtAsPackage = OSTREL_PACKAGED;
#else
    constexpr bool builtAsPackage = false;
#endif
    return m_env.packaged.value_or(builtAsPackage);
}

void OstrelUpdater::start()
{
    if (m_timer || isPackaged())
        return;
    m_timer = m_platform.dispatcher->every(kHourMs, this, [this] { tick(); });
    m_platform.dispatcher->after(kFirstCheckMs, this, [this] { tick(); });
}

void OstrelUpdater::checkNow(std::function<void(const QString &message)> completion)
{
    // Always later, on the main queue, so a caller never hears back inside its own call.
    const auto deliver = [this, completion](const QString &message) {
        m_platform.dispatcher->post(this, [completion, message] {
            if (completion)
                completion(message);
        });
    };
    if (isPackaged()) {
        deliver(QString::fromLatin1(packagedMessage));
        return;
    }
    if (m_running) {
        deliver(QStringLiteral("Already checking for updates"));
        return;
    }
    m_running = true;

    QString language =
        m_env.preferredLanguage ? m_env.preferredLanguage() : QLocale::system().uiLanguages().value(0);
    if (language.isEmpty())
        language = QStringLiteral("en");
    language = language.left(2) == QLatin1String("fr") ? QStringLiteral("fr") : QStringLiteral("en");

    ApiCall feed = Api::latestRelease(currentVersion(), language);
    feed.timeoutMs = kFeedTimeoutMs;
    SessionManager::AuthorizedOptions options;
    options.allowRefresh = false; // one answer decides; the next hourly check tries again
    QPointer<OstrelUpdater> self(this);
    m_session->sendAuthorized(feed, options, [self, deliver](const HttpResponse &response, bool) {
        if (!self)
            return;
        if (response.hasTransportError() || response.status != 200) {
            self->m_running = false;
            deliver(QStringLiteral("Could not check for updates"));
            return;
        }
        const auto release = Api::releaseIn(response.body);
        const auto version = release ? release->version : std::nullopt;
        const QString current = self->currentVersion();
        if (!version || compare(*version, current) != 1) {
            self->m_running = false;
            self->clean();
            deliver(QStringLiteral("You're up to date"));
            return;
        }
        const auto minimum = release->minSupportedVersion;
        const bool required = minimum && compare(current, *minimum) == -1;
        const QJsonObject record = release->record;
        const QString v = *version;
        self->download(
            record, v,
            [self, record, v, required, deliver](const std::optional<QString> &app, const QString &message) {
                if (self)
                    self->finishCheck(record, v, required, app, message, deliver);
            });
    });
}

void OstrelUpdater::finishCheck(const QJsonObject &release, const QString &version, bool required,
                                const std::optional<QString> &app, const QString &message,
                                const std::function<void(const QString &)> &deliver)
{
    m_running = false;
    if (!app) {
        deliver(message.isEmpty() ? QStringLiteral("Update could not be downloaded") : message);
        return;
    }
    m_releaseInfo = release;
    m_readyVersion = version;
    m_readyApp = *app;
    m_updateRequired = required;
    promptIfReady();
    deliver(QStringLiteral("Update ready"));
}

// ---- download and verification

void OstrelUpdater::clean(const QString &prefix)
{
    const QDir dir(updatesDirectory());
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (!prefix.isEmpty() && entry.fileName().startsWith(prefix))
            continue;
        // A link is removed itself, never what it points at.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

std::optional<QString> OstrelUpdater::appIn(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return std::nullopt;
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &entry : entries)
        if (entry.suffix() == QLatin1String("app"))
            return entry.absoluteFilePath();
    return std::nullopt;
}

bool OstrelUpdater::verifyArchive(const QString &path, qint64 size, const QString &sha256)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != size)
        return false;
    const auto digest = sha256HexOfFile(path);
    return digest && QString::fromLatin1(*digest) == sha256;
}

bool OstrelUpdater::verifySignature(const QString &app) const
{
    const AppConfig &config = *m_platform.config;
    return BundleSignature::verify(
        app, {config.appBundleIdentifier, config.developerTeamIdentifier, config.updateSigningPublicKey});
}

QStringList OstrelUpdater::installArguments(qint64 pid, const QString &installed, const QString &update,
                                            const QString &executable)
{
    return {QStringLiteral("-c"),
            QString::fromLatin1(kInstallScript),
            QStringLiteral("ostrel-update"),
            QString::number(pid),
            installed,
            update,
            executable};
}

void OstrelUpdater::inBackground(std::function<void()> work)
{
    if (m_env.runInBackground)
        m_env.runInBackground(std::move(work));
    else
        QThreadPool::globalInstance()->start(std::move(work));
}

void OstrelUpdater::download(const QJsonObject &release, const QString &version,
                             DownloadCompletion completion)
{
    const auto urlText = Json::string(release.value(QStringLiteral("url")));
    const QUrl url = urlText ? QUrl(*urlText, QUrl::StrictMode) : QUrl();
    qint64 size = 0;
    const QJsonValue sizeValue = release.value(QStringLiteral("size"));
    if (sizeValue.isDouble())
        size = Json::integer(sizeValue).value_or(0);
    else if (sizeValue.isString())
        size = sizeValue.toString().trimmed().toLongLong();
    const QString sha256 = Json::string(release.value(QStringLiteral("sha256")), QString()).toLower();

    const QString host = url.host().toLower();
    const QString dashboardHost = QUrl(m_platform.config->dashboardBaseURL).host().toLower();
    const QString downloadHost = m_platform.config->updateDownloadHost.toLower();
    bool hexDigest = sha256.size() == 64;
    for (const QChar c : sha256)
        hexDigest = hexDigest && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                  (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
    if (!url.isValid() || url.scheme() != QLatin1String("https") || host.isEmpty() ||
        (host != dashboardHost && host != downloadHost) || size < 1 || size > maxImageBytes || !hexDigest) {
        m_platform.dispatcher->post(
            this, [completion] { completion(std::nullopt, QStringLiteral("The update was rejected")); });
        return;
    }

    // The version names files in the updates folder and is shown in the prompt.
    const QString base = QStringLiteral("OstrelVPN-%1").arg(version);
    if (!isVersionText(version)) {
        m_platform.dispatcher->post(
            this, [completion] { completion(std::nullopt, QStringLiteral("The update was rejected")); });
        return;
    }
    clean(base);
    const QString dir = updatesDirectory();
    const QString archive = dir + QLatin1Char('/') + base + QStringLiteral(".tar.gz");
    const QString folder = dir + QLatin1Char('/') + base;

    QPointer<OstrelUpdater> self(this);
    inBackground(
        [self, url, size, sha256, archive, folder, version, completion, dispatcher = m_platform.dispatcher] {
            if (!self)
                return;
            const auto app = appIn(folder);
            const bool reusable = app && verifyArchive(archive, size, sha256) && self->verifySignature(*app) &&
                                  bundleHasVersion(*app, version);
            dispatcher->post(self, [self, reusable, app, url, size, sha256, archive, folder, version, completion] {
                if (reusable)
                    completion(app, QString());
                else
                    self->fetch(url, size, sha256, archive, folder, version, completion);
            });
        });
}

void OstrelUpdater::fetch(const QUrl &url, qint64 size, const QString &sha256, const QString &archive,
                          const QString &folder, const QString &version, DownloadCompletion completion)
{
    HttpRequest request;
    request.url = url;
    request.timeoutMs = kImageTimeoutMs;
    // The feed named this exact location on an allowed host; a redirect could lead anywhere.
    request.followRedirects = false;
    const QString partial = archive + QStringLiteral(".download");
    auto task = std::make_shared<HttpTaskId>(0);
    HttpClient *http = m_platform.http;
    // More bytes than the feed announced can only be a wrong file: stop filling the disk.
    const auto progress = [http, task, size](qint64 received, qint64) {
        if (received > size && *task)
            http->cancel(std::exchange(*task, 0));
    };
    QPointer<OstrelUpdater> self(this);
    *task = http->download(
        request, partial, progress,
        [self, size, sha256, archive, folder, version, partial, completion](const HttpResponse &response) {
            if (!self)
                return;
            if (response.status != 200 || !QFileInfo::exists(partial)) {
                QFile::remove(partial);
                completion(std::nullopt, QStringLiteral("Update could not be downloaded"));
                return;
            }
            QFile::remove(archive);
            QFile::rename(partial, archive);
            self->inBackground([self, size, sha256, archive, folder, version, completion,
                                dispatcher = self->m_platform.dispatcher, shellPath = self->m_env.shell,
                                limits = self->m_env.unpackLimits, stop = self->m_stop] {
                if (!self)
                    return;
                std::optional<QString> app;
                QString message;
                if (!verifyArchive(archive, size, sha256)) {
                    QFile::remove(archive);
                    message = QStringLiteral("The update file was damaged and has been removed");
                } else {
                    QDir(folder).removeRecursively();
                    const Unpack result = unpack(shellPath, archive, folder, limits, *stop);
                    if (result == Unpack::NotStarted) {
                        message = QStringLiteral("The update could not be unpacked");
                    } else {
                        const auto found = result == Unpack::Done ? appIn(folder) : std::nullopt;
                        if (found && !*stop && self->verifySignature(*found) && bundleHasVersion(*found, version)) {
                            app = found;
                        } else {
                            QDir(folder).removeRecursively();
                            QFile::remove(archive);
                            message = QStringLiteral("The update is not signed by Ostrel and was removed");
                        }
                    }
                }
                dispatcher->post(self, [completion, app, message] { completion(app, message); });
            });
        });
}

bool OstrelUpdater::listingAcceptable(const QByteArray &listing, const UnpackLimits &limits)
{
    // tar -tv --numeric-owner --full-time --quoting-style=escape: mode, owner, size, date, time,
    // then the name (and " -> target" for a link). Escaped names are refused outright.
    static const QRegularExpression line(QStringLiteral("^([-dl])\\S{9}\\S*\\s+\\S+\\s+([0-9]+)\\s+\\S+\\s+\\S+ (.+)$"));
    const auto escapes = [](const QString &path) {
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
            return true;
        const QString clean = QDir::cleanPath(path);
        return clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"));
    };
    qint64 bytes = 0;
    int entries = 0;
    for (const QByteArray &raw : listing.split('\n')) {
        if (raw.isEmpty())
            continue;
        if (++entries > limits.maxEntries)
            return false;
        const auto m = line.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            return false; // another type (hard link, device, FIFO) or an unreadable line
        const QChar type = m.captured(1).at(0);
        QString name = m.captured(3);
        if (type == QLatin1Char('l')) {
            const QStringList parts = name.split(QStringLiteral(" -> "));
            if (parts.size() != 2 || parts.at(1).startsWith(QLatin1Char('/')))
                return false;
            name = parts.at(0);
            const QString parent = QFileInfo(QDir::cleanPath(name)).path();
            if (escapes(parent + QLatin1Char('/') + parts.at(1)))
                return false;
        }
        if (escapes(name))
            return false;
        if (type == QLatin1Char('-')) {
            bool ok = false;
            bytes += m.captured(2).toLongLong(&ok);
            if (!ok || bytes > limits.maxBytes)
                return false;
        }
    }
    return true;
}

OstrelUpdater::Unpack OstrelUpdater::unpack(const QString &shell, const QString &archive, const QString &folder,
                                            const UnpackLimits &limits, const std::atomic<bool> &stop)
{
    const QString cap = QString::number(streamCap(limits.maxBytes, limits.maxEntries));
    // The listing is judged first; nothing is written unless it passes. An endless listing is
    // cut off as soon as it has more lines than allowed.
    int status = -1;
    QByteArray listing;
    const qint64 maxListing = qint64(limits.maxEntries + 1) * 4096;
    const RunEnd listed = runShell(
        shell, {QStringLiteral("-c"), QString::fromLatin1(kListScript), QStringLiteral("ostrel-list"), archive, cap},
        stop, kUnpackTimeoutMs,
        [&](const QByteArray &out) { return out.size() <= maxListing && out.count('\n') <= limits.maxEntries; },
        &status, &listing);
    if (listed == RunEnd::NotStarted)
        return Unpack::NotStarted;
    if (listed != RunEnd::Exited || status != 0 || !listingAcceptable(listing, limits))
        return Unpack::Refused;

    const QString work = folder + QStringLiteral(".unpacking");
    QDir(work).removeRecursively();
    const RunEnd unpacked = runShell(shell,
                                     {QStringLiteral("-c"), QString::fromLatin1(kUnpackScript),
                                      QStringLiteral("ostrel-unpack"), archive, folder, work, cap},
                                     stop, kUnpackTimeoutMs, nullptr, &status, nullptr);
    QDir(work).removeRecursively();
    if (unpacked == RunEnd::NotStarted)
        return Unpack::NotStarted;
    return unpacked == RunEnd::Exited && status == 0 ? Unpack::Done : Unpack::Refused;
}

// ---- prompt and install

bool OstrelUpdater::promptIfReady()
{
    if (m_readyApp.isEmpty())
        return false;
    if (m_prompting) {
        // The sheet hides with its window: bring that window back rather than stack a second sheet.
        if (m_promptHost && !m_promptHost->isVisible()) {
            m_promptHost->show();
            m_promptHost->raise();
            m_promptHost->activateWindow();
        }
        return false;
    }
    // The main window, else the first window; never a sheet or an alert that happens to be active.
    QWidget *host = m_env.hostWindow ? m_env.hostWindow() : nullptr;
    if (!host && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const auto widgets = QApplication::topLevelWidgets();
        const auto plainWindow = [](QWidget *w) { return w->isWindow() && w->windowType() == Qt::Window; };
        // QGuiApplication lists its windows in the order they were made.
        for (QWindow *window : QGuiApplication::topLevelWindows())
            for (QWidget *w : widgets)
                if (!host && plainWindow(w) && w->windowHandle() == window)
                    host = w;
        for (QWidget *w : widgets)
            if (!host && plainWindow(w))
                host = w;
    }
    if (!host)
        return false;
    m_prompting = true;

    const QString notes = Json::string(m_releaseInfo.value(QStringLiteral("notes")), QString()).trimmed();
    QString body =
        m_updateRequired
            ? QStringLiteral("This version of Ostrel VPN is no longer supported. Install the update to keep "
                             "using the VPN.")
            : QStringLiteral("The update is downloaded. Ostrel VPN will disconnect the VPN, install it and "
                             "open again.");
    if (!notes.isEmpty())
        body += QStringLiteral("\n\n") + notes;
    const QString shown = m_readyVersion.split(QLatin1Char('.')).mid(0, 3).join(QLatin1Char('.'));

    AlertRequest alert;
    alert.title =
        QStringLiteral("%1: Ostrel VPN %2")
            .arg(m_updateRequired ? QStringLiteral("Update required") : QStringLiteral("Update ready"),
                 shown);
    alert.text = body;
    alert.buttons = m_updateRequired ? QStringList{QStringLiteral("Install update")}
                                     : QStringList{QStringLiteral("Install update"), QStringLiteral("Later")};
    alert.sheetParent = host;
    host->show();
    host->raise();
    host->activateWindow();
    const std::uint64_t id = ++m_promptId;
    if (m_promptHost)
        disconnect(m_promptHost, &QObject::destroyed, this, nullptr);
    m_promptHost = host;
    // A sheet dies with its window without an answer: the prompt ends there too, so the next
    // check (or a connect while the update is required) offers it again.
    connect(host, &QObject::destroyed, this, [this, id] {
        if (m_promptId == id) {
            m_prompting = false;
            ++m_promptId;
        }
    });
    QPointer<OstrelUpdater> self(this);
    m_platform.alerts->present(alert, [self, id](int button) {
        if (!self || self->m_promptId != id)
            return;
        self->m_prompting = false;
        if (self->m_promptHost)
            disconnect(self->m_promptHost, &QObject::destroyed, self, nullptr);
        if (button == 0)
            self->install();
    });
    return true;
}

void OstrelUpdater::install()
{
    if (m_readyApp.isEmpty())
        return;
    const BundleInfo *bundle = m_platform.bundle;
    const QString installed = bundle ? bundle->bundlePath : QString();
    const QString target = QFileInfo(installed).absolutePath();

    bool writable = false;
    if (!installed.isEmpty()) {
        QFile probe(target + QStringLiteral("/.ostrel-update-") +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        writable = probe.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        probe.close();
        probe.remove();
    }

    if (!writable && !installed.isEmpty()) {
        AlertRequest alert;
        alert.title = QStringLiteral("Finish the update in Finder");
        alert.text =
            QStringLiteral("Ostrel VPN can't replace itself in %1. Quit Ostrel VPN, then drag the new Ostrel "
                           "VPN from the Finder window into Applications and choose Replace.")
                .arg(target);
        alert.buttons = {QStringLiteral("Show update")};
        const QString app = m_readyApp;
        Workspace *workspace = m_platform.workspace;
        m_platform.alerts->present(alert, [workspace, app](int) {
            if (workspace)
                workspace->revealFile(app);
        });
        return;
    }

    bool started = false;
    if (!installed.isEmpty()) {
        if (m_env.disconnectVpn)
            m_env.disconnectVpn();
        else if (m_vpn)
            m_vpn->disconnect();
        QString executable = bundle->executablePath.isEmpty()
                                 ? QStringLiteral("Contents/MacOS/ostrel-vpn")
                                 : QDir(installed).relativeFilePath(bundle->executablePath);
        const qint64 pid = m_env.processId ? m_env.processId : QCoreApplication::applicationPid();
        const QStringList arguments = installArguments(pid, installed, m_readyApp, executable);
        started = m_env.startDetached ? m_env.startDetached(QStringLiteral("/bin/sh"), arguments)
                                      : QProcess::startDetached(QStringLiteral("/bin/sh"), arguments);
    }
    if (started) {
        QPointer<OstrelUpdater> self(this);
        m_platform.dispatcher->after(kQuitDelayMs, this, [self] {
            if (self && self->m_terminate)
                self->m_terminate();
            else
                QCoreApplication::quit();
        });
        return;
    }
    AlertRequest alert;
    alert.title = QStringLiteral("The update could not start");
    alert.text = QStringLiteral("Try again in a moment.");
    m_platform.alerts->present(alert, [](int) {});
}
