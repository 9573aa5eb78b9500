#include "app/appdelegate.h"
#include "atom/atommanager.h"
#include "atom/atomcountry.h"
#include "pages/emailverificationviewcontroller.h"
#include "support/fakeatomengine.h"
#include "support/fakeplatform.h"
#include "pages/loginviewcontroller.h"
#include "app/ostrelmainwindow.h"
#include "theme/ostrellabel.h"
#include "app/ostrelnavitem.h"
#include "app/ostrelshellviewcontroller.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "vpn/vpnmanager.h"
#include "support/vpnrig.h"

#include <QSignalSpy>
#include <QTest>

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
    std::unique_ptr<AppDelegate> delegate;

    Rig()
    {
        AppDelegate::Services s;
        s.session = &session;
        s.subscriptions = &subscriptions;
        s.vpn = &vpn;
        s.atom = &atom;
        delegate = std::make_unique<AppDelegate>(fake.platform, s);
    }
    void signIn()
    {
        session.saveLoginSession(QJsonObject{{"accessToken", "access"}, {"refreshToken", "refresh"},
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

} // namespace

class TestAppDelegate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        static MemoryUserDefaults themeDefaults;
        static OstrelTheme theme(&themeDefaults, QString::fromUtf8(qgetenv("OSTREL_SOURCE_DIR")) + "/resources");
        OstrelTheme::setShared(&theme);
    }
    void cleanup() { qunsetenv("OSTREL_PREVIEW"); }

    // Runs first: the once-per-process flag starts false only here.
    void startupTasksRunOncePerProcess()
    {
        Rig rig;
        rig.signIn();
        QSignalSpy tasks(rig.delegate.get(), &AppDelegate::signedInStartupTasksRequested);
        rig.delegate->buildWindow();
        QCOMPARE(tasks.count(), 1);
        rig.delegate->signOut();
        rig.signIn();
        rig.delegate->showHome();
        QCOMPARE(tasks.count(), 1);
    }

    void routesByResumableSession_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("screen");
        QTest::newRow("signed out") << false << false << "" << "login";
        QTest::newRow("flag without token") << true << false << "" << "login";
        QTest::newRow("resumable") << true << true << "" << "shell";
        QTest::newRow("otp preview while signed in") << true << true << "otp" << "otp";
        QTest::newRow("unknown preview ignored") << true << true << "sideways" << "shell";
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
        QWidget *page = w->content();
        QVERIFY(!w->isResizable());
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QCOMPARE(w->size(), w->minimumSize());
        QCOMPARE(w->size(), page->size());
        QVERIFY(w->frameAutosaveName().isEmpty());

        rig.signIn();
        rig.delegate->showHome();
        QVERIFY(w->isResizable());
        QCOMPARE(w->size(), QSize(1040, 680));
        QCOMPARE(w->minimumSize(), QSize(900, 620));
        QCOMPARE(w->frameAutosaveName(), QStringLiteral("OstrelMainWindow"));

        rig.delegate->signOut();
        QVERIFY(!w->isResizable());
        QVERIFY(w->frameAutosaveName().isEmpty());
        QCOMPARE(w->size(), w->content()->size());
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
        const QByteArray trial1 =
            R"({"subscription":{"isTrial":true,"expiryDate":"2026-06-02T20:00:00Z"}})";
        const QByteArray paid12 = R"({"subscription":{"status":"active","expiryDate":"2026-06-13T20:00:00Z"}})";
        const QByteArray ended = R"({"subscription":{"plan":"1 year","expiryDate":"2026-05-01T00:00:00Z"}})";
        QTest::newRow("trial, one day") << QJsonObject{{"name", "Alex"}} << trial1 << "Alex" << "Trial · 1 day left";
        QTest::newRow("paid without plan name")
            << QJsonObject{{"name", ""}, {"username", "alex"}} << paid12 << "alex" << "Premium · 12 days left";
        QTest::newRow("no record") << QJsonObject{} << QByteArray() << "Your account" << "Checking plan…";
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
        if (!subscription.isEmpty())
            rig.fake.http.on("GET", QStringLiteral("/api/subscription/current"), FakeHttp::text(200, subscription));
        else
            rig.fake.http.hold("GET", QStringLiteral("/api/subscription/current"));
        OstrelShellViewController::Services s{&rig.session, &rig.subscriptions, &rig.vpn};
        OstrelShellViewController shell(rig.fake.platform, s);
        rig.settle();
        QCOMPARE(shell.accountName()->text(), name);
        QCOMPARE(shell.accountPlan()->text(), plan);
    }

    void extensionIsRequestedOnceAndApprovalAlertShownOnce()
    {
        Rig rig;
        rig.delegate->initializeAtomSDK();
        QCOMPARE(rig.delegate->tunnelBundleId(), rig.fake.bundle.identifier + QStringLiteral(".PacketTunnelProvider"));
        rig.fake.workspace.canOpen = [](const QUrl &url) { return url.toString().contains("security"); };
        rig.delegate->activateSystemExtension();
        rig.delegate->activateSystemExtension();
        QVERIFY(rig.delegate->didRequestSystemExtension());
        rig.delegate->requestNeedsUserApprovalWithBundleId(rig.delegate->tunnelBundleId());
        rig.delegate->requestNeedsUserApprovalWithBundleId(rig.delegate->tunnelBundleId());
        rig.settle();
        QCOMPARE(rig.fake.alerts.shown.size(), 1);
        QCOMPARE(rig.fake.alerts.shown.first().title, QStringLiteral("Approval Required"));
        QCOMPARE(rig.fake.alerts.shown.first().buttons,
                 QStringList({QStringLiteral("Open System Settings"), QStringLiteral("Later")}));
        // Both settings addresses are tried in order when the first cannot be opened.
        QCOMPARE(rig.fake.workspace.opened.size(), 2);
        QCOMPARE(rig.fake.workspace.opened.at(0).toString(),
                 QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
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
