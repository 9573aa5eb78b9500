#include "app/appdelegate.h"
#include "accountpages/accountpagefactory.h"

#include "app/ostrelmainwindow.h"
#include "app/ostrelshellviewcontroller.h"
#include "app/statusmenu.h"
#include "atom/atomconfiguration.h"
#include "atom/atommanager.h"
#include "atom/helperengine.h"
#include "connect/mainviewcontroller.h"
#include "pages/emailverificationviewcontroller.h"
#include "pages/forgotpasswordviewcontroller.h"
#include "pages/loginviewcontroller.h"
#include "pages/ostrelpageviewcontroller.h"
#include "pages/registerviewcontroller.h"
#include "platform/alertpresenter.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/clock.h"
#include "platform/globalhotkey.h"
#include "platform/keychainstore.h"
#include "platform/notifier.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "platform/workspace.h"
#include "session/ostrelmessages.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "theme/ostreltheme.h"
#include "update/ostrelupdater.h"
#include "vpn/atomsetup.h"
#include "vpn/vpnmanager.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSslConfiguration>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {
const char kPreviewPlaceholderEmail[] = "preview@ostrel.test";
constexpr std::int64_t kLaunchStepsFallbackMs = 2000;

// Runs `painted` on the event loop after the watched widget's first paint.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QObject *parent, std::function<void()> painted)
        : QObject(parent), m_painted(std::move(painted))
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_painted();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_painted;
    bool m_seen = false;
};
// Quitting with a tunnel up waits for it to go down, polling, for at most twelve polls (3 s).
constexpr std::int64_t kQuitPollMs = 250;
constexpr int kQuitPollTicks = 12;
} // namespace

namespace {
// Loads the TLS backend on a thread of its own: the shell's first request would otherwise pay for
// it on the main thread before the first frame. Qt reads it under its own lock, so a request made
// meanwhile waits for this one.
void prepareNetworkInBackground()
{
    QThread *warm = QThread::create([] { (void)QSslConfiguration::defaultConfiguration(); });
    QObject::connect(warm, &QThread::finished, warm, &QObject::deleteLater);
    warm->start(QThread::LowPriority);
}
} // namespace

AppDelegate::AppDelegate(const Platform &platform, const Services &services, QObject *parent)
    : QObject(parent), m_platform(platform), m_services(services)
{
    // A development build picks its engine by whether a helper answers, which may take a second:
    // asked now, off this thread, the answer is usually there by the time the SDK starts.
    const AtomConfiguration configuration = atomConfiguration();
    if (!m_services.atom && configuration.simulatedEngineAllowed() &&
        !configuration.helperSocketPath().isEmpty()) {
        m_probing = true;
        HelperEngine::probeInBackground(configuration.helperSocketPath(), this, [this](bool) {
            m_probing = false;
            if (!m_services.atom && m_window) { // else the launch has not reached the SDK yet
                initializeAtomSDK();            // takes the probe's answer
                routeIfWaiting();
            }
        });
    }
}

AtomConfiguration AppDelegate::atomConfiguration() const
{
    const QString bundleId = m_platform.bundle->identifier.isEmpty() ? m_platform.config->appBundleIdentifier
                                                                     : m_platform.bundle->identifier;
    return AtomSetup::configuration(*m_platform.config, bundleId);
}

AppDelegate::~AppDelegate()
{
    // The extension manager calls its delegate from the SDK's thread; stop that first.
    if (m_didRequestSystemExtension && m_services.extensions->delegate() == this)
        m_services.extensions->setDelegate(nullptr);
    delete m_window;
    delete m_menuBar.data();
    delete m_statusMenu;
    delete m_notifier;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. Moving into Applications has no counterpart for a Linux bundle that runs where it lies.
    // 2.-3. A regular app with its menu.
    buildMainMenu();
    // 4.-5. Appearance and fonts.
    m_platform.defaults->registerDefaults(SettingsKeys::registeredDefaults());
    // On the theme main() built (the app's theme while it lives).
    OstrelTheme::applyAppearance();
    OstrelTheme::registerFonts();
    // 6. The SDK, and no tunnel left over from an earlier run.
    startAtomSDK();
    // 7. The window and its first screen.
    buildWindow();
    // 8.-10. Once the window has drawn itself and knows its screen; a window that is never
    // drawn (started minimised) gets them a moment later.
    auto *watch = new FirstPaintWatch(m_window, [this] { finishLaunchingAfterFirstFrame(); });
    m_window->installEventFilter(watch);
    m_platform.dispatcher->after(kLaunchStepsFallbackMs, this, [this] { finishLaunchingAfterFirstFrame(); });
    // 11. Come to the front.
    openMainWindow();
}

void AppDelegate::finishLaunchingAfterFirstFrame()
{
    if (m_firstFrameShown)
        return;
    m_firstFrameShown = true;
    runDeferredLaunchStepsIfDue();
    // A preview page routes without the keyring; the steps then wait for it here.
    m_services.session->keychainStore().whenReady(this, [this] { runDeferredLaunchStepsIfDue(); });
}

bool AppDelegate::sessionAndSdkKnown() const
{
    return m_services.atom && m_services.session->keychainStore().isReady();
}

void AppDelegate::runDeferredLaunchStepsIfDue()
{
    // The tray and the activation handler ask for the session and the SDK: not before both are
    // known and the window has left its waiting page.
    const bool waiting = m_waitingPage && m_window && m_window->content() == m_waitingPage;
    if (!m_firstFrameShown || waiting || !sessionAndSdkKnown() || m_didFinishLaunching)
        return;
    m_didFinishLaunching = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // 8. The menu-bar item and the shortcut.
            installMenuBarItem();
            applyGlobalShortcut();
            // 9. Updates.
            if (m_services.updater)
                m_services.updater->start();
            // 10. Wake and activation.
            connect(m_platform.workspace, &Workspace::didWake, this, &AppDelegate::systemDidWake);
            if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
                connect(app, &QGuiApplication::applicationStateChanged, this,
                        [this](Qt::ApplicationState state) {
                            if (state == Qt::ApplicationActive)
                                applicationBecameActive();
                        });
            }
        },
        Qt::QueuedConnection);
}

void AppDelegate::buildMainMenu()
{
    m_menuBar = new QMenuBar(nullptr);
    auto add = [this](QMenu *menu, const QString &title, const QKeySequence &key, auto slot) {
        QAction *a = menu->addAction(title);
        if (!key.isEmpty())
            a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu *app = m_menuBar->addMenu(QStringLiteral("Ostrel VPN"));
    add(app, QStringLiteral("About Ostrel VPN"), QKeySequence(), [this] {
        QMessageBox::about(m_window, QStringLiteral("About Ostrel VPN"),
                           QStringLiteral("Ostrel VPN %1").arg(m_platform.bundle->shortVersion));
    });
    app->addSeparator();
    add(app, QStringLiteral("Hide Ostrel VPN"), QKeySequence(Qt::CTRL | Qt::Key_H), [this] {
        if (m_window)
            m_window->hide();
    });
    app->addSeparator();
    add(app, QStringLiteral("Quit Ostrel VPN"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { quit(); });

    // Edit actions go to the focused field, as the standard responder chain would.
    QMenu *edit = m_menuBar->addMenu(QStringLiteral("Edit"));
    auto sendToFocus = [](const char *method) {
        return [method] {
            if (QWidget *w = QApplication::focusWidget())
                QMetaObject::invokeMethod(w, method);
        };
    };
    add(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), sendToFocus("undo"));
    add(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), sendToFocus("redo"));
    edit->addSeparator();
    add(edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), sendToFocus("cut"));
    add(edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), sendToFocus("copy"));
    add(edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), sendToFocus("paste"));
    add(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), sendToFocus("selectAll"));

    QMenu *window = m_menuBar->addMenu(QStringLiteral("Window"));
    add(window, QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [this] {
        if (m_window)
            m_window->showMinimized();
    });
    add(window, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), [this] {
        if (m_window)
            m_window->close();
    });
    // Edit shortcuts are the fields' own; only the app and window keys need window-wide actions.
    for (QMenu *menu : {app, window})
        for (QAction *a : menu->actions())
            if (!a->shortcut().isEmpty())
                a->setShortcutContext(Qt::ApplicationShortcut);
}

void AppDelegate::buildWindow()
{
    m_window = new OstrelMainWindow(m_platform.defaults);
    // Without a tray to bring it back, a closed window stays in the task bar.
    m_window->setHidesOnClose([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    if (m_menuBar) {
        m_window->setMenuBar(m_menuBar);
        for (QAction *menuAction : m_menuBar->actions())
            if (QMenu *menu = menuAction->menu())
                for (QAction *a : menu->actions())
                    if (a->shortcutContext() == Qt::ApplicationShortcut)
                        m_window->addAction(a);
    }
    routeRoot();
    m_window->centerOnScreen();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::initializeAtomSDK()
{
    const QString bundleId = m_platform.bundle->identifier.isEmpty() ? m_platform.config->appBundleIdentifier
                                                                     : m_platform.bundle->identifier;
    m_tunnelBundleId = AtomSetup::tunnelBundleId(bundleId);
    const AtomConfiguration configuration = AtomSetup::configuration(*m_platform.config, bundleId);
    // The tunnel's activation asks the same helper the SDK dials through.
    m_services.extensions->setConfiguration(configuration);
    if (!m_services.atom) {
        m_services.atom = AtomSetup::initializeAtomSDK(configuration);
        return;
    }
    // A manager given by the caller (tests) gets the same launch treatment.
    AtomSetup::prepareForLaunch(m_services.atom);
}

void AppDelegate::startAtomSDK()
{
    // Without an answer yet, the window shows meanwhile and routing waits for the SDK.
    if (m_probing && !HelperEngine::probeAnswered(atomConfiguration().helperSocketPath()))
        return;
    initializeAtomSDK();
}

void AppDelegate::routeIfWaiting()
{
    if (!m_window || !sessionAndSdkKnown())
        return;
    if (m_waitingPage && m_window->content() == m_waitingPage)
        routeRoot();
    else
        runDeferredLaunchStepsIfDue(); // something else was shown meanwhile, and stays
}

void AppDelegate::routeRoot()
{
    routeToFirstPage();
    runDeferredLaunchStepsIfDue();
}

void AppDelegate::routeToFirstPage()
{
    const QString preview = qEnvironmentVariable("OSTREL_PREVIEW");
    if (preview == QLatin1String("login"))
        return showLogin();
    if (preview == QLatin1String("register"))
        return showRegister();
    if (preview == QLatin1String("forgot"))
        return showForgotPassword();
    if (preview == QLatin1String("otp"))
        return showEmailVerificationForEmail(QString::fromLatin1(kPreviewPlaceholderEmail));

    SessionManager *session = m_services.session;
    KeychainStore &keychain = session->keychainStore();
    if (!keychain.isReady() || !m_services.atom) {
        // A keyring waiting on its unlock prompt, or the SDK still choosing its engine, must not
        // hold the window back: it shows a blank page of the sign-in page's size until both are
        // there. Something shown meanwhile (a bus command, a menu) stays.
        if (!m_waitingPage || m_window->content() != m_waitingPage) {
            m_waitingPage = new QWidget;
            const QScreen *screen = QGuiApplication::primaryScreen();
            m_waitingPage->resize(OstrelPageViewController::frameSize(
                QSize(440, 740), screen ? screen->availableGeometry().size() : QSize()));
            setContentVC(m_waitingPage);
        }
        // Also when the keyring answered just now: whenReady still calls back then.
        keychain.whenReady(this, [this] { routeIfWaiting(); });
        return;
    }
    if (session->hasResumableSession()) {
        if (session->isTokenExpired())
            session->refreshAccessToken([](bool, const QString &) {});
        showHome();
        return;
    }
    showLogin();
}

void AppDelegate::setContentVC(QWidget *controller)
{
    QWidget *previous = m_window->content();
    const bool shellMode = qobject_cast<OstrelShellViewController *>(controller) != nullptr;
    m_window->setContent(controller, shellMode);
    // Pages are made fresh each time and released when replaced; the shell is kept.
    if (previous && previous != controller && previous != m_shell.data())
        previous->deleteLater();
}

void AppDelegate::showLogin()
{
    // The shell is dropped here and rebuilt fresh by the next showHome.
    QPointer<OstrelShellViewController> dropped = m_shell;
    m_shell.clear();
    auto *page = new LoginViewController(m_services.session);
    // Connected with this delegate as context: nothing runs once it is gone.
    connect(page, &LoginViewController::onSuccess, this, &AppDelegate::showHome);
    connect(page, &LoginViewController::onRegister, this, &AppDelegate::showRegister);
    connect(page, &LoginViewController::onForgot, this, &AppDelegate::showForgotPassword);
    setContentVC(page);
    if (dropped)
        dropped->deleteLater();
}

void AppDelegate::showRegister()
{
    auto *page = new RegisterViewController(m_services.session);
    connect(page, &RegisterViewController::onBackToLogin, this, &AppDelegate::showLogin);
    connect(page, &RegisterViewController::onVerifyEmail, this, &AppDelegate::showEmailVerificationForEmail);
    setContentVC(page);
}

void AppDelegate::showEmailVerificationForEmail(const QString &email)
{
    auto *page = new EmailVerificationViewController(m_services.session);
    page->setEmail(email);
    connect(page, &EmailVerificationViewController::onBack, this, &AppDelegate::showLogin);
    connect(page, &EmailVerificationViewController::onVerified, this, [this](bool signedIn) {
        if (signedIn)
            showHome();
        else
            showLogin();
    });
    setContentVC(page);
}

void AppDelegate::showForgotPassword()
{
    auto *page = new ForgotPasswordViewController(m_services.session);
    connect(page, &ForgotPasswordViewController::onBack, this, &AppDelegate::showLogin);
    setContentVC(page);
}

void AppDelegate::ensureShellShown()
{
    if (!m_shell) {
        static bool networkPrepared = false;
        if (!std::exchange(networkPrepared, true))
            prepareNetworkInBackground();
        OstrelShellViewController::Services s;
        s.session = m_services.session;
        s.subscriptions = m_services.subscriptions;
        s.vpn = m_services.vpn;
        s.app = this;
        s.updater = m_services.updater;
        s.maps = m_services.maps;
        s.theme = m_services.theme;
        // Signing out drops the shell, and with it the page that asked: do it once that page's
        // call has returned.
        s.accountPages = m_services.accountPages
                             ? m_services.accountPages
                             : accountPageFactory(m_services.session, [this] {
                                   QMetaObject::invokeMethod(this, &AppDelegate::signOut, Qt::QueuedConnection);
                               });
        m_shell = new OstrelShellViewController(m_platform, s);
    }
    if (m_window->content() != m_shell)
        setContentVC(m_shell);
}

void AppDelegate::showHome()
{
    ensureShellShown();
    m_shell->showSection(Section::Connect);
    if (!m_didRunSignedInStartupTasks) {
        m_didRunSignedInStartupTasks = true;
        emit signedInStartupTasksRequested();
        runSignedInStartupTasks();
    }
}

void AppDelegate::runSignedInStartupTasks()
{
    SessionManager *session = m_services.session;
    QPointer<AppDelegate> self(this);
    OstrelMessages::registerDevice(session);
    OstrelMessages::checkPendingDeletion(session,
                                         [self]() -> QWidget * { return self ? self->m_window : nullptr; });
    OstrelMessages::fetchNewest(session, [self, session](const std::optional<QJsonObject> &message) {
        // Signed out meanwhile: the banner would belong to nobody.
        if (!message || !self || !session->hasResumableSession() || !self->m_shell)
            return;
        if (MainViewController *connect = self->m_shell->connectScreen())
            connect->controller()->showMessage(*message);
    });
}

void AppDelegate::showSection(Section section)
{
    ensureShellShown();
    m_shell->showSection(section);
    openMainWindow();
}

void AppDelegate::signOut()
{
    m_services.vpn->disconnect();
    m_services.session->signOut();
    showLogin();
}

void AppDelegate::openMainWindow()
{
    if (!m_window)
        return;
    m_window->show();
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::installMenuBarItem()
{
    if (m_statusMenu)
        return;
    m_hotKey = new X11GlobalHotKey(this);
    m_notifier = new DBusUserNotifier;
    StatusMenu::Actions actions;
    QPointer<AppDelegate> self(this);
    actions.quickConnect = [self] {
        if (!self)
            return;
        if (!self->m_shell)
            self->showHome();
        if (self->m_shell && self->m_shell->connectScreen())
            self->m_shell->connectScreen()->controller()->quickConnect();
    };
    actions.connectController = [self]() -> ConnectController * {
        const bool hasScreen = self && self->m_shell && self->m_shell->connectScreen();
        return hasScreen ? self->m_shell->connectScreen()->controller() : nullptr;
    };
    actions.openMainWindow = [self] {
        if (self)
            self->openMainWindow();
    };
    actions.quit = [self] {
        if (self)
            self->quit();
    };
    m_statusMenu =
        new StatusMenu(m_platform, m_services.vpn, m_services.session, m_notifier, m_hotKey, actions, this);
    m_statusMenu->installMenuBarItem();
}

void AppDelegate::applyGlobalShortcut()
{
    if (m_statusMenu)
        m_statusMenu->applyGlobalShortcut();
}

void AppDelegate::applicationBecameActive()
{
    if (m_services.session->hasResumableSession())
        m_services.subscriptions->fetchCurrent();
}

void AppDelegate::systemDidWake()
{
    QPointer<VPNManager> vpn(m_services.vpn);
    for (const int delay : {3000, 12000}) {
        m_platform.dispatcher->after(delay, this, [vpn] {
            if (vpn)
                vpn->reconnectIfIntended();
        });
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        openMainWindow();
    return true;
}

void AppDelegate::applicationShouldTerminate(std::function<void()> terminate)
{
    if (!m_quitStartedMs)
        m_quitStartedMs = m_platform.clock->monotonicMs();
    const VPNManager::Status status = m_services.vpn->getCurrentStatus();
    if (status != VPNManager::Connecting && status != VPNManager::Connected) {
        terminate();
        return;
    }
    if (m_quitPending)
        return;
    m_quitPending = true;
    m_services.vpn->disconnect();
    auto ticks = std::make_shared<int>(0);
    auto timer = std::make_shared<TimerId>(0);
    QPointer<VPNManager> vpn(m_services.vpn);
    *timer = m_platform.dispatcher->every(kQuitPollMs, this, [this, ticks, timer, vpn, terminate] {
        ++*ticks;
        if (!vpn || vpn->getCurrentStatus() == VPNManager::Disconnected || *ticks >= kQuitPollTicks) {
            m_platform.dispatcher->cancel(*timer);
            m_quitPending = false;
            terminate();
        }
    });
}

void AppDelegate::quit()
{
    // Not quit(): Qt offers that to every window first, and the main window refuses to close
    // (closing only hides it), which would cancel the quit.
    applicationShouldTerminate([] { QCoreApplication::exit(0); });
}

void AppDelegate::applicationWillTerminate()
{
    // The tunnel first: a keyring that hangs must not keep it up.
    if (m_services.atom)
        m_services.atom->disconnectVPN();
    // The trial counter is saved only now and then while a tunnel runs.
    if (m_services.vpn)
        m_services.vpn->saveTrialData();
    // A sign-in or sign-out just before may still be on its way to the keychain. The wait for the
    // tunnel already took its share of the budget.
    if (m_services.session) {
        const std::int64_t budget = kQuitPollMs * kQuitPollTicks;
        const std::int64_t spent = m_quitStartedMs ? m_platform.clock->monotonicMs() - *m_quitStartedMs : 0;
        m_services.session->keychainStore().waitForIdle(int(std::clamp<std::int64_t>(budget - spent, 0, budget)));
    }
}

void AppDelegate::activateSystemExtension()
{
    if (m_didRequestSystemExtension)
        return;
    m_didRequestSystemExtension = true;
    m_services.extensions->setDelegate(this);
    m_services.extensions->activateWithSystemExtensionName(m_tunnelBundleId);
}

void AppDelegate::requestNeedsUserApprovalWithBundleId(const QString &)
{
    m_platform.dispatcher->post(this, [this] { showExtensionApprovalAlert(); });
}

void AppDelegate::showExtensionApprovalAlert()
{
    // The tunnel helper stands where another system would ask to approve a network extension:
    // the alert names what is missing and the command that fixes it.
    const ExtensionManager::HelperProblem problem = m_services.extensions->helperProblem();
    if (problem == ExtensionManager::HelperProblem::None || m_didShowExtensionApprovalAlert)
        return;
    m_didShowExtensionApprovalAlert = true;
    AlertRequest alert;
    alert.title = QStringLiteral("Approval Required");
    QString command;
    if (problem == ExtensionManager::HelperProblem::NoAccess) {
        command = QStringLiteral("sudo adduser $USER ostrel-vpn");
        alert.text =
            QStringLiteral(
                "Ostrel VPN needs your approval to use its tunnel helper.\n\n"
                "Add yourself to the ostrel-vpn group with \"%1\" in a terminal, then sign out of the "
                "desktop, sign in again and try connecting again.")
                .arg(command);
    } else {
        command = QStringLiteral("sudo systemctl start ostrel-helper");
        alert.text =
            QStringLiteral(
                "Ostrel VPN needs its tunnel helper, the ostrel-helper service, which is not running.\n\n"
                "Start it with \"%1\" in a terminal, then try connecting again. If the service is not "
                "found, reinstall the Ostrel VPN package.")
                .arg(command);
    }
    alert.buttons = {QStringLiteral("Copy Command"), QStringLiteral("Later")};
    Workspace *workspace = m_platform.workspace;
    m_platform.alerts->present(alert, [workspace, command](int button) {
        if (button == 0)
            workspace->setClipboardText(command);
    });
}

void AppDelegate::requestCompletedWithBundleId(const QString &, int) {}
void AppDelegate::requestFailedWithBundleId(const QString &, const AtomError &) {}

OstrelShellViewController *AppDelegate::shell() const
{
    return m_shell.data();
}
