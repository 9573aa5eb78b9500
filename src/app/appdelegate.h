#pragma once

#include "account/accountpages.h"
#include "platform/appactions.h"
#include "atom/extensionmanager.h"
#include "platform/platform.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>

class AtomConfiguration;
class AtomManager;
class MapLoader;
class OstrelMainWindow;
class OstrelShellViewController;
class OstrelTheme;
class OstrelUpdater;
class QMenuBar;
class SessionManager;
class StatusMenu;
class GlobalHotKey;
class UserNotifier;
class SubscriptionService;
class VPNManager;

// The application's delegate: launch sequence, main menu, the main window and the router between
// the signed-out pages and the signed-in shell, sign-out, activation, wake, reopen and quit.
// Main thread only.
class AppDelegate : public QObject, public AppActions, public ExtensionManagerDelegate
{
    Q_OBJECT
public:
    struct Services
    {
        SessionManager *session = nullptr;
        SubscriptionService *subscriptions = nullptr;
        VPNManager *vpn = nullptr;
        AtomManager *atom = nullptr; // null: created by initializeAtomSDK as the SDK's shared manager
        OstrelUpdater *updater = nullptr; // started at launch; none: no update schedule
        AccountPageFactory accountPages;  // the Account pane's pages; empty: the real ones
        ExtensionManager *extensions = nullptr; // required: the tunnel's activation
        MapLoader *maps = nullptr;              // required once the shell shows
        OstrelTheme *theme = nullptr;           // required once the shell shows
    };

    AppDelegate(const Platform &platform, const Services &services, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // The app is ending: the SDK is told to disconnect first, then queued keychain writes get what
    // is left of the quit budget (about 3 s from the start of the quit).
    void applicationWillTerminate();

    // Router
    void routeRoot();
    void setContentVC(QWidget *controller);
    void showLogin();
    void showRegister();
    void showEmailVerificationForEmail(const QString &email);
    void showForgotPassword();
    void showHome() override;
    void showSection(Section section) override;
    void showLocations() override { showSection(Section::Locations); }
    void showUpgrade() override { showSection(Section::Upgrade); }
    void signOut() override;
    void openMainWindow() override;
    void applyGlobalShortcut() override;
    void activateSystemExtension() override;

    // System events
    void applicationBecameActive();
    void systemDidWake();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Starts an orderly quit: immediate when no tunnel is up or coming up, otherwise after the
    // tunnel is down or about 3 seconds. `terminate` runs once when the app may quit.
    void applicationShouldTerminate(std::function<void()> terminate);
    // The Quit command, and what logout, shutdown and termination signals run: the orderly quit
    // above, then the application leaves its event loop.
    void quit();

    // SDK extension approval (any thread)
    void requestNeedsUserApprovalWithBundleId(const QString &bundleId) override;
    void requestCompletedWithBundleId(const QString &bundleId, int result) override;
    void requestFailedWithBundleId(const QString &bundleId, const AtomError &error) override;

    OstrelMainWindow *window() const { return m_window; }
    OstrelShellViewController *shell() const;
    QString tunnelBundleId() const { return m_tunnelBundleId; }
    bool didRequestSystemExtension() const { return m_didRequestSystemExtension; }
    bool didShowExtensionApprovalAlert() const { return m_didShowExtensionApprovalAlert; }
    AtomManager *atomManager() const { return m_services.atom; }
    // False while the launch still waits for the keyring or the helper probe.
    bool sessionAndSdkKnown() const;
    StatusMenu *statusMenu() const { return m_statusMenu; }
    void installMenuBarItem();

    void buildWindow();
    void initializeAtomSDK();

signals:
    // The first showHome of the process asks for these; the service-message layer answers.
    void signedInStartupTasksRequested();

private:
    void buildMainMenu();
    // initializeAtomSDK, after a helper probe off this thread where the build needs one.
    void startAtomSDK();
    AtomConfiguration atomConfiguration() const;
    void routeIfWaiting();
    // The launch steps that wait for the first frame: the tray, the shortcut, updates, wake.
    void finishLaunchingAfterFirstFrame();
    void runDeferredLaunchStepsIfDue();
    void routeToFirstPage();
    void ensureShellShown();
    // Device registration, the pending-deletion check and the newest service message.
    void runSignedInStartupTasks();
    void showExtensionApprovalAlert();

    Platform m_platform;
    Services m_services;
    OstrelMainWindow *m_window = nullptr;
    QPointer<QMenuBar> m_menuBar; // the window owns it once it has one
    QPointer<OstrelShellViewController> m_shell;
    QPointer<QWidget> m_waitingPage; // shown until the stored session and the SDK are known
    QString m_tunnelBundleId;
    bool m_didRequestSystemExtension = false;
    bool m_didShowExtensionApprovalAlert = false;
    bool m_quitPending = false;
    std::optional<std::int64_t> m_quitStartedMs; // monotonic
    bool m_probing = false; // a helper probe runs; the SDK waits for its answer
    bool m_firstFrameShown = false;
    bool m_didFinishLaunching = false;
    // Once per process (one delegate per process), never reset, not even by sign-out.
    bool m_didRunSignedInStartupTasks = false;
    StatusMenu *m_statusMenu = nullptr;
    GlobalHotKey *m_hotKey = nullptr;
    UserNotifier *m_notifier = nullptr;
};
