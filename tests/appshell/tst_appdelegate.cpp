#include "account/accountpaneviewcontroller.h"
#include "accountpages/deleteaccountviewcontroller.h"
#include "accountpages/editprofileviewcontroller.h"
#include "app/appdelegate.h"
#include "app/ostrelmainwindow.h"
#include "app/ostrelnavitem.h"
#include "app/ostrelshellviewcontroller.h"
#include "app/statusmenu.h"
#include "atom/atomconfiguration.h"
#include "atom/atomcountry.h"
#include "atom/atommanager.h"
#include "atom/extensionmanager.h"
#include "connect/connectcontroller.h"
#include "connect/mainviewcontroller.h"
#include "locations/locationspaneviewcontroller.h"
#include "map/maploader.h"
#include "support/testmaps.h"
#include "pages/emailverificationviewcontroller.h"
#include "pages/forgotpasswordviewcontroller.h"
#include "pages/loginviewcontroller.h"
#include "pages/ostrelpageviewcontroller.h"
#include "pages/registerviewcontroller.h"
#include "platform/keychainstore.h"
#include "plans/upgradeviewcontroller.h"
#include "platform/keychainstore.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "support/fakeatomengine.h"
#include "support/fakeplatform.h"
#include "support/helpersocket.h"
#include "support/vpnrig.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"
#include "vpn/vpnmanager.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

AtomCountry germany()
{
    AtomCountry c(QStringLiteral("DE"), QStringLiteral("Germany"));
    c.setProtocols({AtomProtocol(QStringLiteral("IKEV"), QStringLiteral("IKEv2"))});
    return c;
}

// The delegate on fakes in virtual time, with an SDK whose engine the test scripts.
struct Rig : VpnRig
{
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, QString::fromUtf8(qgetenv("OSTREL_SOURCE_DIR")) + "/resources"};
    ExtensionManager extensions;
    std::unique_ptr<AppDelegate> delegate;

    Rig()
    {
        AppDelegate::Services s;
        s.session = &session;
        s.subscriptions = &subscriptions;
        s.vpn = &vpn;
        s.atom = &atom;
        s.extensions = &extensions;
        s.maps = &testMaps();
        s.theme = &theme;
        delegate = std::make_unique<AppDelegate>(fake.platform, s);
    }
    OstrelShellViewController::Services shellServices()
    {
        OstrelShellViewController::Services s;
        s.session = &session;
        s.subscriptions = &subscriptions;
        s.vpn = &vpn;
        s.maps = &testMaps();
        s.theme = &theme;
        return s;
    }
    ~Rig()
    {
        // The shared map loader's worker posts its result to this rig's dispatcher; let it finish
        // before the dispatcher goes.
        testMaps().waitForIdle();
    }
    void signIn()
    {
        session.saveLoginSession(
            QJsonObject{{"accessToken", "access"},
                        {"refreshToken", "refresh"},
                        {"user", QJsonObject{{"email", "alex@ostrel.test"}, {"name", "Alex"}}}});
    }
    void connectTunnel()
    {
        QVERIFY(bind());
        dialCountry(germany());
        reportConnected();
        QCOMPARE(vpn.getCurrentStatus(), VPNManager::Connected);
    }
};

// The application's windows on screen.
QWidgetList shownWindows()
{
    QWidgetList shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown.append(w);
    return shown;
}

} // namespace

class TestAppDelegate : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { qunsetenv("OSTREL_PREVIEW"); }

    // The delegate is one per process, so its flag is the process's: registration, the deletion
    // check and the inbox go out once, and the newest message reaches the connect screen.
    void startupTasksRunOncePerProcess()
    {
        Rig rig;
        rig.signIn();
        rig.fake.http.on("GET", "/api/push/inbox",
                         FakeHttp::json(200, {{"data", QJsonArray{QJsonObject{{"id", "m1"}, {"title", "Hello"}}}}}));
        rig.fake.http.on("GET", "/api/auth/me", FakeHttp::json(200, {{"data", QJsonObject{{"status", "active"}}}}));
        QSignalSpy tasks(rig.delegate.get(), &AppDelegate::signedInStartupTasksRequested);
        rig.delegate->buildWindow();
        QCOMPARE(tasks.count(), 1);
        rig.settle();
        QCOMPARE(rig.fake.http.count("POST", QStringLiteral("/api/push/devices")), 1);
        QCOMPARE(rig.fake.http.count("GET", QStringLiteral("/api/push/inbox")), 1);
        // The deletion check asks for the account without a token refresh (others ask too).
        QVERIFY(rig.fake.http.count("GET", QStringLiteral("/api/auth/me")) >= 1);
        ConnectController *connect = rig.delegate->shell()->connectScreen()->controller();
        QVERIFY(connect->message());
        QCOMPARE(connect->message()->value("id").toString(), QStringLiteral("m1"));
        QVERIFY(rig.fake.alerts.shown.isEmpty()); // not scheduled for deletion

        rig.delegate->signOut();
        rig.signIn();
        rig.delegate->showHome();
        rig.settle();
        QCOMPARE(tasks.count(), 1);
        QCOMPARE(rig.fake.http.count("POST", QStringLiteral("/api/push/devices")), 1);
        QCOMPARE(rig.fake.http.count("GET", QStringLiteral("/api/push/inbox")), 1);
        QVERIFY(!rig.delegate->shell()->connectScreen()->controller()->message());
    }

    // A message that arrives after sign-out is not shown to anyone.
    void messageAfterSignOutIsDropped()
    {
        Rig rig;
        rig.signIn();
        rig.fake.http.hold("GET", "/api/push/inbox");
        rig.delegate->buildWindow();
        rig.settle();
        rig.delegate->signOut();
        QVERIFY(rig.fake.http.release(
            FakeHttp::json(200, {{"data", QJsonArray{QJsonObject{{"id", "m1"}, {"title", "Hello"}}}}}),
            QStringLiteral("/api/push/inbox")));
        rig.settle();
        QVERIFY(!rig.delegate->shell());
        rig.signIn();
        rig.delegate->showHome();
        rig.settle();
        QVERIFY(!rig.delegate->shell()->connectScreen()->controller()->message());
    }

    void routesByResumableSession_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("screen");
        QTest::newRow("signed out") << false << false << ""
                                    << "login";
        QTest::newRow("flag without token") << true << false << ""
                                            << "login";
        QTest::newRow("resumable") << true << true << ""
                                   << "shell";
        QTest::newRow("otp preview while signed in") << true << true << "otp"
                                                     << "otp";
        QTest::newRow("unknown preview ignored") << true << true << "sideways"
                                                 << "shell";
    }
    void routesByResumableSession()
    {
        QFETCH(bool, loggedIn);
        QFETCH(bool, token);
        QFETCH(QString, preview);
        QFETCH(QString, screen);
        if (!preview.isEmpty())
            qputenv("OSTREL_PREVIEW", preview.toUtf8());
        Rig rig;
        rig.session.setLoginStatus(loggedIn);
        if (token)
            rig.session.setAuthToken(QStringLiteral("access"));
        rig.delegate->buildWindow();
        QWidget *content = rig.delegate->window()->content();
        if (screen == QLatin1String("login"))
            QVERIFY(qobject_cast<LoginViewController *>(content));
        else if (screen == QLatin1String("otp"))
            QVERIFY(qobject_cast<EmailVerificationViewController *>(content));
        else
            QVERIFY(qobject_cast<OstrelShellViewController *>(content));
    }

    // A keyring that answers late holds back neither the window nor the event loop; once it
    // answers, the window lands where the stored session says, and the tray follows.
    void launchShowsTheWindowBeforeTheKeyringAnswers_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("stored session") << true;
        QTest::newRow("no session") << false;
    }
    void launchShowsTheWindowBeforeTheKeyringAnswers()
    {
        QFETCH(bool, signedIn);
        Rig rig;
        if (signedIn) {
            rig.signIn();
            QVERIFY(rig.session.keychainStore().waitForIdle(10000));
        }
        // This launch's session: its start-up read waits at the keyring until released below.
        rig.fake.keychain.holdLoad(true);
        SessionManager session(rig.fake.platform);
        AppDelegate::Services s;
        s.session = &session;
        s.subscriptions = &rig.subscriptions;
        s.vpn = &rig.vpn;
        s.atom = &rig.atom;
        s.extensions = &rig.extensions;
        s.maps = &testMaps();
        s.theme = &rig.theme;
        AppDelegate delegate(rig.fake.platform, s);
        delegate.applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.window()));
        QCOMPARE(rig.fake.keychain.waitingAtGate(), 1); // the read is still out
        QWidget *first = delegate.window()->content();
        QVERIFY(first);
        QVERIFY(!qobject_cast<LoginViewController *>(first));
        QVERIFY(!delegate.shell());
        QVERIFY(!delegate.statusMenu());

        rig.fake.keychain.holdLoad(false);
        if (signedIn)
            QTRY_VERIFY_WITH_TIMEOUT(delegate.shell() && delegate.window()->content() == delegate.shell(),
                                     10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginViewController *>(delegate.window()->content()),
                                     10000);
        QTRY_VERIFY_WITH_TIMEOUT(delegate.statusMenu(), 10000);
        QVERIFY(!rig.fake.keychain.gaveUpWaiting());
        QCOMPARE(rig.fake.keychain.callsOnMainThread(), 0);
    }

    // Every signal a signed-out page reports leads the router to the next screen.
    void routerFollowsThePagesSignals_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("screen");
        QTest::newRow("sign-in: forgot") << "login"
                                         << "forgot"
                                         << "ForgotPasswordViewController";
        QTest::newRow("sign-in: register") << "login"
                                           << "register"
                                           << "RegisterViewController";
        QTest::newRow("register: back") << "register"
                                        << "back"
                                        << "LoginViewController";
        QTest::newRow("register: verify") << "register"
                                          << "verify"
                                          << "EmailVerificationViewController";
        QTest::newRow("forgot: back") << "forgot"
                                      << "back"
                                      << "LoginViewController";
        QTest::newRow("verification: back") << "otp"
                                            << "back"
                                            << "LoginViewController";
        QTest::newRow("verified, signed in") << "otp"
                                             << "signed in"
                                             << "OstrelShellViewController";
        QTest::newRow("verified, not signed in") << "otp"
                                                 << "not signed in"
                                                 << "LoginViewController";
    }
    void routerFollowsThePagesSignals()
    {
        QFETCH(QString, start);
        QFETCH(QString, action);
        QFETCH(QString, screen);
        Rig rig;
        rig.delegate->buildWindow();
        if (start == QLatin1String("register"))
            rig.delegate->showRegister();
        else if (start == QLatin1String("forgot"))
            rig.delegate->showForgotPassword();
        else if (start == QLatin1String("otp"))
            rig.delegate->showEmailVerificationForEmail(QStringLiteral("ada@example.com"));
        QWidget *page = rig.delegate->window()->content();
        QVERIFY(page);

        const bool back = action == QLatin1String("back");
        if (auto *login = qobject_cast<LoginViewController *>(page)) {
            if (action == QLatin1String("forgot"))
                login->forgotTapped();
            else
                login->registerTapped();
        } else if (auto *reg = qobject_cast<RegisterViewController *>(page)) {
            if (back)
                reg->backTapped();
            else
                emit reg->onVerifyEmail(QStringLiteral("new@example.com"));
        } else if (auto *forgot = qobject_cast<ForgotPasswordViewController *>(page)) {
            forgot->backTapped();
        } else if (auto *verify = qobject_cast<EmailVerificationViewController *>(page)) {
            if (back)
                verify->backTapped();
            else
                emit verify->onVerified(action == QLatin1String("signed in"));
        }

        QWidget *now = rig.delegate->window()->content();
        QVERIFY(now != page);
        QCOMPARE(QString::fromLatin1(now->metaObject()->className()), screen);
        if (auto *verify = qobject_cast<EmailVerificationViewController *>(now))
            QCOMPARE(verify->email(), QStringLiteral("new@example.com"));
    }

    void expiredTokenShowsShellAndRefreshesMeanwhile()
    {
        Rig rig;
        rig.signIn();
        rig.session.setTokenExpiry(rig.fake.time.now().addSecs(60));
        rig.fake.http.hold("POST", QStringLiteral("/api/auth/refresh-token"));
        rig.delegate->buildWindow();
        QVERIFY(qobject_cast<OstrelShellViewController *>(rig.delegate->window()->content()));
        rig.settle();
        QCOMPARE(rig.fake.http.count("POST", QStringLiteral("/api/auth/refresh-token")), 1);
    }

    void windowModeFollowsTheScreen()
    {
        Rig rig;
        rig.delegate->buildWindow();
        OstrelMainWindow *w = rig.delegate->window();
        // The sign-in page's 440 x 740, limited by the screen as every welcome page is.
        const QSize signInSize = OstrelPageViewController::frameSize(
            QSize(440, 740), QGuiApplication::primaryScreen()->availableGeometry().size());
        QVERIFY(!w->isResizable());
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QCOMPARE(w->size(), w->minimumSize());
        QCOMPARE(w->contentSize(), signInSize);
        QVERIFY(w->frameAutosaveName().isEmpty());

        rig.signIn();
        rig.delegate->showHome();
        QVERIFY(w->isResizable());
        QCOMPARE(w->contentSize(), QSize(1040, 680));
        QCOMPARE(w->minimumSize() - (w->size() - w->contentSize()), QSize(900, 620));
        QCOMPARE(w->frameAutosaveName(), QStringLiteral("OstrelMainWindow"));

        rig.delegate->signOut();
        QVERIFY(!w->isResizable());
        QVERIFY(w->frameAutosaveName().isEmpty());
        QCOMPARE(w->contentSize(), signInSize);
        QCOMPARE(w->minimumSize(), w->size());
        QVERIFY(!rig.delegate->shell());
    }

    void shellRestoresTheSavedFrame()
    {
        Rig rig;
        rig.fake.defaults.setValue(QStringLiteral("OstrelMainWindow"), QStringLiteral("40 50 1200 800"));
        rig.delegate->buildWindow();
        rig.signIn();
        rig.delegate->showHome();
        QCOMPARE(rig.delegate->window()->geometry().size(), QSize(1200, 800));
    }

    void quitIsImmediateWithoutATunnel()
    {
        Rig rig;
        int terminated = 0;
        rig.delegate->applicationShouldTerminate([&] { ++terminated; });
        QCOMPARE(terminated, 1);
    }

    // The window only hides when asked to close; quitting must not be cancelled by that.
    void quitEndsTheEventLoopWhileTheWindowIsShown()
    {
        Rig rig;
        rig.delegate->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(rig.delegate->window()));
        QTimer::singleShot(0, rig.delegate.get(), [&rig] { rig.delegate->quit(); });
        // A bound for the failing case only: a quit that works returns at once.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    void quitWaitsForTheTunnelAtMostTwelveTicks()
    {
        Rig rig;
        rig.connectTunnel();
        int terminated = 0;
        rig.delegate->applicationShouldTerminate([&] { ++terminated; });
        rig.settle();
        QCOMPARE(terminated, 0);
        QCOMPARE(rig.engine->count(QStringLiteral("disconnect")), 1);
        rig.advance(11 * 250);
        QCOMPARE(terminated, 0);
        rig.advance(250);
        QCOMPARE(terminated, 1);
        rig.advance(2000);
        QCOMPARE(terminated, 1);
    }

    void quitEndsOnceTheTunnelIsDown()
    {
        Rig rig;
        rig.connectTunnel();
        int terminated = 0;
        rig.delegate->applicationShouldTerminate([&] { ++terminated; });
        rig.advance(500);
        rig.engine->emitState(AtomManager::Disconnected);
        rig.settle();
        QCOMPARE(terminated, 0);
        rig.advance(250);
        QCOMPARE(terminated, 1);
    }

    // A keyring that hangs (Secret Service stuck on a prompt) must not keep the tunnel up at quit:
    // the SDK hears the disconnect while the write still waits, and the quit then waits for the
    // write. Here the keyring lets it through once the SDK has the disconnect and either the quit
    // path has returned (too early: nothing waited) or a while has passed with the quit path
    // still waiting.
    void quitTellsTheTunnelBeforeWaitingForTheKeychain()
    {
        Rig rig;
        rig.connectTunnel();
        QVERIFY(rig.session.keychainStore().waitForIdle(10000));
        FakeKeychain &keychain = rig.fake.keychain;
        keychain.holdWrites(true);
        rig.session.setAuthToken(QStringLiteral("fresh"));
        while (keychain.waitingAtGate() == 0 && !keychain.gaveUpWaiting())
            std::this_thread::yield();

        std::atomic<int> heldAtDisconnect{-1};
        std::atomic<bool> returned{false};
        std::thread keyring([&] {
            QDeadlineTimer bound(10000);
            while (rig.engine->disconnects() == 0 && !bound.hasExpired())
                std::this_thread::yield();
            heldAtDisconnect = rig.engine->disconnects() ? keychain.waitingAtGate() : -1;
            QDeadlineTimer stillWaiting(500);
            while (!returned && !stillWaiting.hasExpired())
                std::this_thread::yield();
            keychain.holdWrites(false);
        });
        rig.delegate->applicationWillTerminate();
        const bool flushed = rig.session.keychainStore().waitForIdle(0);
        returned = true;
        keyring.join();

        QCOMPARE(heldAtDisconnect.load(), 1);
        QVERIFY(flushed);
        QVERIFY(!keychain.gaveUpWaiting());
        QCOMPARE(keychain.get(QStringLiteral("auth_token")), QByteArray("fresh"));
    }

    // The wait for the tunnel at quit used the whole budget: the keychain gets nothing more.
    void quitBudgetSpentOnTheTunnelLeavesNoKeychainWait()
    {
        Rig rig;
        rig.connectTunnel();
        QVERIFY(rig.session.keychainStore().waitForIdle(10000));
        rig.fake.keychain.holdWrites(true);
        rig.session.setAuthToken(QStringLiteral("fresh"));
        int terminated = 0;
        rig.delegate->applicationShouldTerminate([&] { ++terminated; });
        rig.advance(12 * 250); // the SDK never confirms the disconnect
        QCOMPARE(terminated, 1);

        QElapsedTimer elapsed;
        elapsed.start();
        rig.delegate->applicationWillTerminate();
        // A bound for the failing case only: a wait of its own would take the full 3 s.
        QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(!rig.session.keychainStore().waitForIdle(0));
        rig.fake.keychain.holdWrites(false);
        QVERIFY(rig.session.keychainStore().waitForIdle(10000));
    }

    // The trial counter is kept in memory while a tunnel runs; quitting must not lose it.
    void quitSavesTheTrialCounter()
    {
        Rig rig;
        rig.signIn();
        rig.fake.http.on("GET", QStringLiteral("/api/subscription/current"),
                         FakeHttp::json(200, QJsonObject{{"subscription", QJsonObject{{"isTrial", true}}}}));
        rig.subscriptions.fetchCurrent();
        rig.settle();
        QVERIFY(rig.subscriptions.cached() && rig.subscriptions.cached()->isTrial);
        rig.connectTunnel();
        rig.engine->emitPackets(3000, 1000);
        rig.settle();
        const QString key = VPNManager::trialDataKey(QStringLiteral("alex@ostrel.test"));
        QCOMPARE(rig.fake.defaults.doubleForKey(key), 0.0);
        rig.delegate->applicationWillTerminate();
        QCOMPARE(rig.fake.defaults.doubleForKey(key), 4000.0);
    }

    // Leaving Locations while its search field has the focus hands the focus to nobody: no
    // sidebar item takes it as if Tab had been pressed (and draws a keyboard ring).
    void leavingASectionDropsItsFocus()
    {
        Rig rig;
        rig.signIn();
        rig.delegate->buildWindow();
        OstrelShellViewController *shell = rig.delegate->shell();
        QVERIFY(QTest::qWaitForWindowActive(rig.delegate->window()));
        rig.delegate->showSection(Section::Locations);
        auto *pane = qobject_cast<LocationsPaneViewController *>(shell->current());
        QVERIFY(pane);
        pane->search()->setFocus(Qt::MouseFocusReason);
        QVERIFY(pane->search()->hasFocus());
        QTest::mouseClick(shell->navItems().at(0), Qt::LeftButton);
        QVERIFY(!pane->isVisible());
        QWidget *focused = QApplication::focusWidget();
        QVERIFY2(!qobject_cast<OstrelNavItem *>(focused), focused ? focused->metaObject()->className() : "");
    }

    // The connect screen's upgrade action lands on the Subscription section, which shows the
    // shell's subscription record and the catalogue it fetches.
    void upgradeShowsTheSubscriptionSection()
    {
        Rig rig;
        rig.signIn();
        rig.fake.http.on(
            "GET", "/api/subscription/current",
            FakeHttp::json(200, {{"data", QJsonObject{{"plan", "12 months"},
                                                      {"startDate", "2026-01-01T00:00:00Z"},
                                                      {"expiryDate", "2026-12-31T00:00:00Z"}}}}));
        rig.fake.http.on(
            "GET", "/api/subscription/plans",
            FakeHttp::json(
                200,
                {{"data", QJsonArray{QJsonObject{{"name", "1 Year"}, {"duration", 12}, {"price", 59.99}},
                                     QJsonObject{{"name", "1 Month"}, {"duration", 1}, {"price", 9.99}}}}}));
        rig.delegate->buildWindow();
        rig.delegate->showUpgrade();
        auto *upgrade = qobject_cast<UpgradeViewController *>(rig.delegate->shell()->current());
        QVERIFY(upgrade);
        QVERIFY(rig.delegate->shell()->navItems().at(2)->selected());
        rig.settle();
        QCOMPARE(upgrade->planName()->text(), QStringLiteral("1 Year"));
        QCOMPARE(upgrade->rowTexts().size(), 2);
        QCOMPARE(upgrade->rowTexts()[1].badge, QStringLiteral("Current"));
    }

    void sectionsAreBuiltOnceAndClicksNeedARelease()
    {
        Rig rig;
        rig.signIn();
        rig.delegate->buildWindow();
        OstrelShellViewController *shell = rig.delegate->shell();
        QVERIFY(shell);
        const int built = shell->sectionsBuilt();
        OstrelNavItem *locations = shell->navItems().at(1);
        QTest::mouseClick(locations, Qt::LeftButton);
        QWidget *pane = shell->current();
        QCOMPARE(shell->sectionsBuilt(), built + 1);
        QTest::mouseClick(locations, Qt::LeftButton);
        QCOMPARE(shell->current(), pane);
        QCOMPARE(shell->sectionsBuilt(), built + 1);
        QVERIFY(locations->selected());

        // Press on Help, drag out, release: nothing changes.
        OstrelNavItem *help = shell->navItems().at(4);
        QTest::mousePress(help, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(help, Qt::LeftButton, {}, QPoint(10, 200));
        QCOMPARE(shell->current(), pane);
        QVERIFY(!help->selected());
    }

    void accountCardLines_data()
    {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<QByteArray>("subscription");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plan");
        const QByteArray trial1 = R"({"subscription":{"isTrial":true,"expiryDate":"2026-06-02T20:00:00Z"}})";
        const QByteArray paid12 =
            R"({"subscription":{"status":"active","expiryDate":"2026-06-13T20:00:00Z"}})";
        const QByteArray ended = R"({"subscription":{"plan":"1 year","expiryDate":"2026-05-01T00:00:00Z"}})";
        QTest::newRow("trial, one day") << QJsonObject{{"name", "Alex"}} << trial1 << "Alex"
                                        << "Trial · 1 day left";
        QTest::newRow("paid without plan name")
            << QJsonObject{{"name", ""}, {"username", "alex"}} << paid12 << "alex"
            << "Premium · 12 days left";
        // Backend text that looks like a placeholder is shown as it is.
        const QByteArray gold = R"({"subscription":{"status":"active","plan":"Gold %2","expiryDate":"2026-06-13T20:00:00Z"}})";
        QTest::newRow("plan name with %2") << QJsonObject{{"name", "%1"}} << gold << "%1" << "Gold %2 · 12 days left";
        // Without a record the plan is not known yet, however the fetch ended.
        QTest::newRow("no record yet") << QJsonObject{} << QByteArray() << "Your account"
                                       << "Checking plan…";
        QTest::newRow("fetch failed") << QJsonObject{} << QByteArray("offline") << "Your account"
                                      << "Checking plan…";
        QTest::newRow("answer without a subscription")
            << QJsonObject{} << QByteArray(R"({"success":false})") << "Your account"
            << "Checking plan…";
        QTest::newRow("no days left") << QJsonObject{{"email", "a@b.test"}} << ended << "a@b.test" << "No active plan";
    }
    void accountCardLines()
    {
        QFETCH(QJsonObject, user);
        QFETCH(QByteArray, subscription);
        QFETCH(QString, name);
        QFETCH(QString, plan);
        Rig rig;
        rig.session.setUserData(user.isEmpty() ? std::nullopt : std::optional<QJsonObject>(user));
        rig.session.setAuthToken(QStringLiteral("access"));
        if (subscription == "offline")
            rig.fake.http.on("GET", QStringLiteral("/api/subscription/current"), FakeHttp::transportError());
        else if (!subscription.isEmpty())
            rig.fake.http.on("GET", QStringLiteral("/api/subscription/current"), FakeHttp::text(200, subscription));
        else
            rig.fake.http.hold("GET", QStringLiteral("/api/subscription/current"));
        OstrelShellViewController shell(rig.fake.platform, rig.shellServices());
        rig.settle();
        QCOMPARE(shell.accountName()->text(), name);
        QCOMPARE(shell.accountPlan()->text(), plan);
        const bool ended = plan == QLatin1String("No active plan");
        QCOMPARE(shell.accountPlan()->palette().color(QPalette::WindowText),
                 (ended ? OstrelTheme::redInk() : OstrelTheme::faint()).resolved());
    }

    // Offline at launch, the card waits; when the backend answers a later fetch (made by anyone)
    // the card shows the plan without the Subscription section being opened.
    void accountCardFollowsALateRecord()
    {
        Rig rig;
        rig.session.setAuthToken(QStringLiteral("access"));
        rig.fake.http.on("GET", QStringLiteral("/api/subscription/current"), FakeHttp::transportError());
        OstrelShellViewController shell(rig.fake.platform, rig.shellServices());
        rig.settle();
        QCOMPARE(shell.accountPlan()->text(), QStringLiteral("Checking plan…"));

        rig.fake.http.on(
            "GET", QStringLiteral("/api/subscription/current"),
            FakeHttp::text(200, R"({"subscription":{"isTrial":true,"expiryDate":"2026-06-02T20:00:00Z"}})"));
        rig.subscriptions.fetchCurrent();
        rig.settle();
        QCOMPARE(shell.accountPlan()->text(), QStringLiteral("Trial · 1 day left"));
        QVERIFY(shell.accountCard()->accessibleName().endsWith(QStringLiteral("Trial · 1 day left")));
        QCOMPARE(shell.sectionsBuilt(), 1);
    }

    // Deleting the account from Edit profile signs out and drops the shell with the pane that
    // opened the sheet: what stays on screen is the window with the sign-in page, nothing over it.
    void deletingTheAccountLeavesNoSheetBehind()
    {
        Rig rig;
        rig.signIn();
        rig.fake.http.on("POST", QStringLiteral("/api/users/me/delete"),
                         FakeHttp::json(200, {{"success", true}}));
        rig.delegate->buildWindow();
        OstrelMainWindow *window = rig.delegate->window();
        window->show();
        rig.delegate->showSection(Section::Account);
        rig.settle();
        auto *pane = qobject_cast<AccountPaneViewController *>(rig.delegate->shell()->current());
        QVERIFY(pane);
        pane->editProfile();
        auto *edit = qobject_cast<EditProfileViewController *>(pane->presentedPage());
        QVERIFY(edit);
        edit->deleteTapped();
        DeleteAccountViewController *deletion = edit->deletePage();
        QVERIFY(deletion);
        QCOMPARE(shownWindows().size(), 3);

        deletion->password()->setText(QStringLiteral("Password-1234"));
        deletion->submitTapped();
        rig.settle();
        // The sign-out waits for the page's call to return.
        QTRY_VERIFY(!rig.delegate->shell());
        QVERIFY(qobject_cast<LoginViewController *>(window->content()));
        QCOMPARE(shownWindows(), QWidgetList{window});
        QTRY_VERIFY(window->findChildren<QDialog *>().isEmpty());
    }

    void approvalAlertFollowsTheHelper_data()
    {
        QTest::addColumn<QByteArray>("reply"); // empty: nothing listens on the socket
        QTest::addColumn<QString>("command");  // what the alert's button copies; empty: no alert
        QTest::newRow("helper answers") << HelperSocket::hello() << QString();
        QTest::newRow("no helper") << QByteArray() << QStringLiteral("sudo systemctl start ostrel-helper");
        QTest::newRow("not in the helper's group")
            << HelperSocket::forbidden() << QStringLiteral("sudo adduser $USER ostrel-vpn");
    }

    void approvalAlertFollowsTheHelper()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, command);
        Rig rig;
        rig.delegate->initializeAtomSDK();
        QCOMPARE(rig.delegate->tunnelBundleId(),
                 rig.fake.bundle.identifier + QStringLiteral(".PacketTunnelProvider"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("helper.sock"));
        std::unique_ptr<HelperSocket> helper;
        if (!reply.isEmpty())
            helper = std::make_unique<HelperSocket>(path, reply);
        AtomConfiguration config;
        config.setHelperSocketPath(path);
        config.setSimulatedEngineAllowed(false);
        rig.extensions.setConfiguration(config);

        rig.delegate->activateSystemExtension();
        rig.delegate->activateSystemExtension();
        QVERIFY(rig.delegate->didRequestSystemExtension());
        rig.extensions.waitUntilIdle();
        rig.settle();
        // A second request in the same process shows nothing more.
        rig.delegate->requestNeedsUserApprovalWithBundleId(rig.delegate->tunnelBundleId());
        rig.settle();
        if (command.isEmpty()) {
            QVERIFY(rig.fake.alerts.shown.isEmpty());
            return;
        }
        QCOMPARE(rig.fake.alerts.shown.size(), 1);
        const AlertRequest alert = rig.fake.alerts.shown.first();
        QCOMPARE(alert.title, QStringLiteral("Approval Required"));
        QVERIFY2(alert.text.contains(command), qPrintable(alert.text));
        for (const char *other : {"System Settings", "macOS", "Login Items"})
            QVERIFY2(!alert.text.contains(QLatin1String(other)), other);
        QCOMPARE(alert.buttons, QStringList({QStringLiteral("Copy Command"), QStringLiteral("Later")}));
        // The fake answers with the first button.
        QCOMPARE(rig.fake.workspace.clipboard, command);
        QVERIFY(rig.fake.workspace.opened.isEmpty());
    }

    void launchStopsALeftoverTunnel()
    {
        Rig rig;
        rig.delegate->initializeAtomSDK();
        rig.settle();
        QCOMPARE(rig.engine->count(QStringLiteral("disconnect")), 1);
        QVERIFY(!rig.atom.onDemandConfiguration().alwaysOnEnable());
    }
};

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
