#pragma once

#include "platform/platform.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class SessionManager;
class VPNManager;
class QWidget;

// Self-update: the hourly release-feed check, the download and verification of the signed
// update image, the prompt and the hand-over to the install script. Main thread, except the
// digest, unpacking and signature check, which run on a worker and report back to the main queue.
class OstrelUpdater : public QObject
{
    Q_OBJECT
public:
    // What the unpack lets through: the image's listing is refused past these, and extraction
    // is cut off past them.
    struct UnpackLimits
    {
        qint64 maxBytes = qint64(1) << 30; // file data, 1 GiB
        int maxEntries = 20000;
    };

    // What tests replace; every empty member means the real thing.
    struct Environment
    {
        QString updatesDirectory;                                   // empty: $XDG_DATA_HOME/OstrelVPN/updates
        std::function<void(std::function<void()>)> runInBackground; // empty: a worker thread
        std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
        std::function<QWidget *()> hostWindow;      // the main window; none or null: the first window
        std::optional<bool> packaged;               // empty: the build setting (OSTREL_PACKAGED)
        std::function<void()> disconnectVpn;        // empty: VPNManager::disconnect
        std::function<QString()> preferredLanguage; // empty: the system's first UI language
        qint64 processId = 0;                       // 0: this process
        QString shell = QStringLiteral("/bin/sh");  // runs the unpack script
        UnpackLimits unpackLimits;
    };

    OstrelUpdater(const Platform &platform, SessionManager *session, VPNManager *vpn, Environment env,
                  QObject *parent = nullptr);
    OstrelUpdater(const Platform &platform, SessionManager *session, VPNManager *vpn);
    ~OstrelUpdater() override;

    // Ends an unpack under way promptly (its processes are killed) and keeps a later one from
    // starting. Called when the app quits.
    void stop();

    // "2.4" with build "57" -> "2.4.0.57".
    static QString currentVersion(const QString &shortVersion, const QString &buildVersion);
    QString currentVersion() const;
    // -1, 0 or 1 over the first four dotted numbers.
    static int compare(const QString &a, const QString &b);
    // Three or four dotted numbers, nothing else: what the feed's version must be.
    static bool isVersionText(const QString &version);
    // The bundle's Info.plist names that version (a three-part one: the short version only).
    static bool bundleHasVersion(const QString &app, const QString &version);
    // Created when missing.
    QString updatesDirectory() const;

    // The schedule: a check 30 seconds after the first call, then hourly. Later calls do nothing,
    // and so does every call in a packaged build, which the package manager keeps up to date.
    void start();
    bool isPackaged() const;
    // What a check answers in a packaged build; it never asks the feed.
    static constexpr char packagedMessage[] = "Your package manager keeps Ostrel VPN up to date";
    // Where the prompt goes when the environment names no main window (the app's sets it).
    void setMainWindow(std::function<QWidget *()> mainWindow) { m_env.hostWindow = std::move(mainWindow); }
    void tick() { checkNow(); }
    // Runs one check; `completion` gets the message to show, on the main thread, later, once.
    void checkNow(std::function<void(const QString &message)> completion = {});

    // Empties the updates folder except entries whose names begin with prefix.
    void clean(const QString &prefix = QString());
    using DownloadCompletion = std::function<void(const std::optional<QString> &app, const QString &message)>;
    // Validates the release object, then reuses a verified unpacked copy or fetches, checks and
    // unpacks the image. The completion runs on the main thread, once.
    void download(const QJsonObject &release, const QString &version, DownloadCompletion completion);
    static std::optional<QString> appIn(const QString &folder);
    static bool verifyArchive(const QString &path, qint64 size, const QString &sha256);
    bool verifySignature(const QString &app) const;

    // Offers the ready update as a sheet on the main window (else the first window); answers
    // whether it showed one. While a sheet is up it only brings that sheet's window forward.
    bool promptIfReady();
    void install();
    bool updateRequired() const { return m_updateRequired; }
    bool isRunning() const { return m_running; }
    bool isPrompting() const { return m_prompting; }
    QString readyVersion() const { return m_readyVersion; }
    QString readyApp() const { return m_readyApp; }
    QJsonObject releaseInfo() const { return m_releaseInfo; }
    // The orderly quit of the app, which the install asks for once its script runs.
    void setTerminationHandler(std::function<void()> handler) { m_terminate = std::move(handler); }

    enum class Unpack
    {
        Done,
        NotStarted, // the shell could not be started
        Refused,    // the listing or the extraction failed, broke a limit or was stopped
    };
    // Lists the image (gzip tar) and extracts its top-level bundles into folder only when the
    // listing holds nothing but files, folders and links that stay inside, within the limits.
    // Any thread; returns soon after stop becomes true.
    static Unpack unpack(const QString &shell, const QString &archive, const QString &folder,
                         const UnpackLimits &limits, const std::atomic<bool> &stop);
    static bool listingAcceptable(const QByteArray &tarListing, const UnpackLimits &limits);
    // The shell arguments that wait for pid to end, swap the bundle at installed for the one at
    // update (restoring it on failure) and start installed/executable.
    static QStringList installArguments(qint64 pid, const QString &installed, const QString &update,
                                        const QString &executable);

    static constexpr qint64 maxImageBytes = 314572800; // 300 MiB

private:
    void finishCheck(const QJsonObject &release, const QString &version, bool required,
                     const std::optional<QString> &app, const QString &message,
                     const std::function<void(const QString &)> &deliver);
    void fetch(const QUrl &url, qint64 size, const QString &sha256, const QString &archive,
               const QString &folder, const QString &version, DownloadCompletion completion);
    void inBackground(std::function<void()> work);

    Platform m_platform;
    SessionManager *m_session;
    VPNManager *m_vpn;
    Environment m_env;
    std::function<void()> m_terminate;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);

    bool m_updateRequired = false;
    bool m_running = false;
    bool m_prompting = false;
    std::uint64_t m_timer = 0;
    QPointer<QWidget> m_promptHost;
    std::uint64_t m_promptId = 0; // an answer to an older sheet is ignored
    QJsonObject m_releaseInfo;
    QString m_readyVersion;
    QString m_readyApp;
};
