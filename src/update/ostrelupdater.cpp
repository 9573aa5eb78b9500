#include "update/ostrelupdater.h"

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
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QUuid>
#include <QWidget>

namespace {

constexpr std::int64_t kHourMs = 3600 * 1000;
constexpr std::int64_t kFirstCheckMs = 30 * 1000;
constexpr int kFeedTimeoutMs = 20000;
constexpr int kImageTimeoutMs = 1800 * 1000;
constexpr int kUnpackTimeoutMs = 10 * 60 * 1000;
constexpr std::int64_t kQuitDelayMs = 1500;

// $1 the image, $2 the unpack folder. Every top-level bundle of the image is copied out; the
// status is the copy loop's (1 when the image cannot be opened).
constexpr char kUnpackScript[] =
    "PATH=/usr/bin:/bin; export PATH; "
    "m=$(mktemp -d) || exit 1; "
    "tar --no-same-owner -xzf \"$1\" -C \"$m\" >/dev/null 2>&1 || { rm -rf \"$m\"; exit 1; }; "
    "mkdir -p \"$2\" && for a in \"$m\"/*.app; do cp -a \"$a\" \"$2/$(basename \"$a\")\"; done; "
    "s=$?; rm -rf \"$m\"; exit $s";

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
}

OstrelUpdater::OstrelUpdater(const Platform &platform, SessionManager *session, VPNManager *vpn)
    : OstrelUpdater(platform, session, vpn, Environment())
{
}

OstrelUpdater *OstrelUpdater::shared()
{
    static OstrelUpdater *instance =
        new OstrelUpdater(Platform::real(), SessionManager::sharedManager(), VPNManager::sharedManager());
    return instance;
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

void OstrelUpdater::start()
{
    if (m_timer)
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

    HttpRequest request;
    request.url =
        m_session->backendUrl(QStringLiteral("/api/app/macos/latest?channel=stable&current=%1&lang=%2")
                                  .arg(currentVersion(), language));
    request.method = "GET";
    request.timeoutMs = kFeedTimeoutMs;
    request.setHeader("Cache-Control", "no-cache");
    SessionManager::AuthorizedOptions options;
    options.allowRefresh = false; // one answer decides; the next hourly check tries again
    QPointer<OstrelUpdater> self(this);
    m_session->sendAuthorized(request, options, [self, deliver](const HttpResponse &response, bool) {
        if (!self)
            return;
        if (response.hasTransportError() || response.status != 200) {
            self->m_running = false;
            deliver(QStringLiteral("Could not check for updates"));
            return;
        }
        const auto body = Json::parseObject(response.body);
        const auto data = body ? Json::object(body->value(QStringLiteral("data"))) : std::nullopt;
        const auto version = data ? Json::string(data->value(QStringLiteral("version"))) : std::nullopt;
        const QString current = self->currentVersion();
        if (!version || compare(*version, current) != 1) {
            self->m_running = false;
            self->clean();
            deliver(QStringLiteral("You're up to date"));
            return;
        }
        const auto minimum = Json::string(data->value(QStringLiteral("minSupportedVersion")));
        const bool required = minimum && compare(current, *minimum) == -1;
        const QJsonObject release = *data;
        const QString v = *version;
        self->download(
            release, v,
            [self, release, v, required, deliver](const std::optional<QString> &app, const QString &message) {
                if (self)
                    self->finishCheck(release, v, required, app, message, deliver);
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

QStringList OstrelUpdater::unpackArguments(const QString &archive, const QString &folder)
{
    return {QStringLiteral("-c"), QString::fromLatin1(kUnpackScript), QStringLiteral("ostrel-unpack"),
            archive, folder};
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

    // The version names files in the updates folder: it may not name another folder.
    const QString base = QStringLiteral("OstrelVPN-%1").arg(version);
    if (version.contains(QLatin1Char('/')) || version.contains(QLatin1String(".."))) {
        m_platform.dispatcher->post(
            this, [completion] { completion(std::nullopt, QStringLiteral("The update was rejected")); });
        return;
    }
    clean(base);
    const QString dir = updatesDirectory();
    const QString archive = dir + QLatin1Char('/') + base + QStringLiteral(".tar.gz");
    const QString folder = dir + QLatin1Char('/') + base;

    QPointer<OstrelUpdater> self(this);
    inBackground([self, url, size, sha256, archive, folder, completion, dispatcher = m_platform.dispatcher] {
        if (!self)
            return;
        const auto app = appIn(folder);
        const bool reusable = app && verifyArchive(archive, size, sha256) && self->verifySignature(*app);
        dispatcher->post(self, [self, reusable, app, url, size, sha256, archive, folder, completion] {
            if (reusable)
                completion(app, QString());
            else
                self->fetch(url, size, sha256, archive, folder, completion);
        });
    });
}

void OstrelUpdater::fetch(const QUrl &url, qint64 size, const QString &sha256, const QString &archive,
                          const QString &folder, DownloadCompletion completion)
{
    HttpRequest request;
    request.url = url;
    request.timeoutMs = kImageTimeoutMs;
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
        [self, size, sha256, archive, folder, partial, completion](const HttpResponse &response) {
            if (!self)
                return;
            if (response.status != 200 || !QFileInfo::exists(partial)) {
                QFile::remove(partial);
                completion(std::nullopt, QStringLiteral("Update could not be downloaded"));
                return;
            }
            QFile::remove(archive);
            QFile::rename(partial, archive);
            self->inBackground([self, size, sha256, archive, folder, completion,
                                dispatcher = self->m_platform.dispatcher, shellPath = self->m_env.shell] {
                if (!self)
                    return;
                std::optional<QString> app;
                QString message;
                if (!verifyArchive(archive, size, sha256)) {
                    QFile::remove(archive);
                    message = QStringLiteral("The update file was damaged and has been removed");
                } else {
                    QDir(folder).removeRecursively();
                    QProcess shell;
                    shell.start(shellPath, unpackArguments(archive, folder));
                    if (!shell.waitForStarted()) {
                        message = QStringLiteral("The update could not be unpacked");
                    } else {
                        const bool finished = shell.waitForFinished(kUnpackTimeoutMs);
                        if (!finished) {
                            shell.kill();
                            shell.waitForFinished();
                        }
                        const bool ok =
                            finished && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
                        const auto found = appIn(folder);
                        if (ok && found && self->verifySignature(*found)) {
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

// ---- prompt and install

bool OstrelUpdater::promptIfReady()
{
    if (m_readyApp.isEmpty() || m_prompting)
        return false;
    QWidget *host = nullptr;
    if (m_env.hostWindow) {
        host = m_env.hostWindow();
    } else if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        host = QApplication::activeWindow();
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            if (!host && w->isWindow() && w->isVisible() && w->windowType() == Qt::Window)
                host = w;
        for (QWidget *w : windows)
            if (!host && w->isWindow() && w->windowType() == Qt::Window)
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
    QPointer<OstrelUpdater> self(this);
    m_platform.alerts->present(alert, [self](int button) {
        if (!self)
            return;
        self->m_prompting = false;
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
