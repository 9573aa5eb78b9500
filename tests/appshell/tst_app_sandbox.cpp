// The app end to end against the local sandbox: sign in, and create and verify an account, as a
// user would, each landing in the signed-in shell; the service message reaching the connect
// screen, keeping an account scheduled for deletion, and signing out from the Account pane.
#include "account/accountpaneviewcontroller.h"
#include "account/ostrelaccountrow.h"
#include "app/appdelegate.h"
#include "connect/connectcontroller.h"
#include "connect/mainviewcontroller.h"
#include "platform/keychainstore.h"
#include "platform/settingskeys.h"
#include "atom/atommanager.h"
#include "pages/emailverificationviewcontroller.h"
#include "support/testmaps.h"
#include "support/liveplatform.h"
#include "pages/loginviewcontroller.h"
#include "theme/ostrellabel.h"
#include "app/ostrelmainwindow.h"
#include "app/ostrelshellviewcontroller.h"
#include "theme/ostreltheme.h"
#include "pages/registerviewcontroller.h"
#include "support/sandboxprocess.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "vpn/vpnmanager.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QTest>

namespace {

// The app's services over the real clock, dispatcher and HTTPS client, on in-memory storage.
struct LiveApp : LivePlatform
{
    explicit LiveApp(SandboxProcess &sandbox) : LivePlatform(sandbox)
    {
        AtomConfiguration c;
        c.setApiBaseUrl(config.sdkApiBaseURL);
        c.setTrustedCaFile(config.trustedCaFile);
        c.setSecretKey(config.sdkSecretKey);
        atom = std::make_unique<AtomManager>(c);
        session = std::make_unique<SessionManager>(platform);
        session->keychainStore().waitForIdle(); // routing goes by what the keyring holds
        subscriptions = std::make_unique<SubscriptionService>(session.get());
        vpn = std::make_unique<VPNManager>(platform, session.get(), subscriptions.get(),
                                           [this] { return atom.get(); });
        AppDelegate::Services s{session.get(), subscriptions.get(), vpn.get(), atom.get()};
        s.extensions = &extensions;
        s.maps = &testMaps();
        s.theme = &theme;
        delegate = std::make_unique<AppDelegate>(platform, s);
    }
    ~LiveApp()
    {
        testMaps().waitForIdle();
        delegate.reset();
        vpn.reset();
    }

    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, QString::fromUtf8(qgetenv("OSTREL_SOURCE_DIR")) + "/resources"};
    std::unique_ptr<AtomManager> atom;
    std::unique_ptr<SessionManager> session;
    std::unique_ptr<SubscriptionService> subscriptions;
    std::unique_ptr<VPNManager> vpn;
    ExtensionManager extensions;
    std::unique_ptr<AppDelegate> delegate;

    template<typename T> T *page() const { return qobject_cast<T *>(delegate->window()->content()); }

    // Signed in the way a resumed session is: the stored answer of a sign-in, then the launch.
    bool launchSignedIn(SandboxProcess &sandbox, const QString &email, const QString &password)
    {
        const QJsonObject answer = sandbox.login(email, password);
        if (answer.value("accessToken").toString().isEmpty())
            return false;
        session->saveLoginSession(answer);
        delegate->buildWindow();
        return delegate->shell() != nullptr;
    }
};

} // namespace

class TestAppSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(m_sandbox.start(), qPrintable(m_sandbox.errorString())); }

    void signInByTypingLandsInTheShell()
    {
        LiveApp app(m_sandbox);
        app.delegate->buildWindow();
        auto *login = app.page<LoginViewController>();
        QVERIFY(login);
        QTest::keyClicks(login->emailField(), QStringLiteral("demo@ostrel.test"));
        QTest::keyClicks(login->passwordField(), QStringLiteral("OstrelDemo-2026"));
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(app.delegate->shell() != nullptr, 15000);
        QVERIFY(app.session->hasResumableSession());
        QCOMPARE(app.delegate->window()->size(), QSize(1040, 680));
        QTRY_COMPARE_WITH_TIMEOUT(app.delegate->shell()->accountName()->text(), QStringLiteral("Alex Demo"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(app.delegate->shell()->accountPlan()->text(), QStringLiteral("Trial · 3 days left"),
                                  10000);
    }

    void createAndVerifyAnAccountLandsInTheShell()
    {
        LiveApp app(m_sandbox);
        app.delegate->buildWindow();
        app.delegate->showRegister();
        auto *reg = app.page<RegisterViewController>();
        QVERIFY(reg);
        reg->loadViewIfNeeded();
        const QString email = QStringLiteral("newcomer@ostrel.test");
        QTest::keyClicks(reg->usernameField(), QStringLiteral("newcomer"));
        QTest::keyClicks(reg->emailField(), email);
        QTest::keyClicks(reg->passwordField(), QStringLiteral("Sturdy-Passw0rd!"));
        QTest::keyClicks(reg->confirmField(), QStringLiteral("Sturdy-Passw0rd!"));
        reg->agreeClicked(QString());
        reg->signUpTapped();
        QTRY_VERIFY_WITH_TIMEOUT(app.page<EmailVerificationViewController>() != nullptr, 15000);
        auto *verify = app.page<EmailVerificationViewController>();
        QCOMPARE(verify->email(), email);
        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = m_sandbox.latestCode(email)).isEmpty(), 10000);
        verify->loadViewIfNeeded();
        QTest::keyClicks(verify->codeField(), code);
        QTRY_VERIFY_WITH_TIMEOUT(app.delegate->shell() != nullptr, 15000);
        QVERIFY(app.session->hasResumableSession());
        QCOMPARE(app.session->getUserEmail(), email);
    }

    // The first showHome registers the device and hands the newest inbox message to the banner.
    void newestMessageReachesTheConnectScreen()
    {
        LiveApp app(m_sandbox);
        QVERIFY(app.launchSignedIn(m_sandbox, QStringLiteral("paid@ostrel.test"),
                                   QStringLiteral("OstrelPaid-2026")));
        ConnectController *connect = app.delegate->shell()->connectScreen()->controller();
        QTRY_VERIFY_WITH_TIMEOUT(connect->message().has_value(), 10000);
        QCOMPARE(connect->message()->value("id").toString(), QStringLiteral("msg_plans_offer"));
        QVERIFY(app.alerts.shown.isEmpty()); // not scheduled for deletion: no offer

        // Dismissed here, the sandbox no longer lists it for this device.
        connect->messageDismiss();
        const QString device = app.session->deviceId();
        const QList<QPair<QByteArray, QByteArray>> auth{
            {"Authorization", "Bearer " + app.session->getAuthToken().toLatin1()}};
        const auto inboxSize = [&] {
            const SandboxProcess::Reply reply = m_sandbox.get("/api/push/inbox?deviceId=" + device, auth);
            return reply.json().value("data").toArray().size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(inboxSize(), 1, 10000);
        bool registered = false;
        for (const QJsonValue &r : m_sandbox.requestLog())
            registered = registered || r.toObject().value("path") == QLatin1String("/api/push/devices");
        QVERIFY(registered);
    }

    void pendingDeletionIsOfferedAndKept()
    {
        LiveApp app(m_sandbox);
        app.alerts.answer = 0; // "Keep the account", then OK
        QVERIFY(app.launchSignedIn(m_sandbox, QStringLiteral("pending@ostrel.test"),
                                   QStringLiteral("OstrelPending-2026")));
        QTRY_COMPARE_WITH_TIMEOUT(app.alerts.shown.size(), 2, 10000);
        QVERIFY(app.alerts.shown[0].title.startsWith("This account is scheduled for deletion on "));
        QVERIFY(!app.alerts.shown[0].title.endsWith("on soon."));
        QCOMPARE(app.alerts.shown[0].sheetParent, app.delegate->window());
        QCOMPARE(app.alerts.shown[1].title, QStringLiteral("Account kept"));
    }

    // The pane's sign-out ends on the sign-in page at its size; the session's secrets are gone,
    // the server no longer takes the old token, and the device keeps its id.
    void signOutFromTheAccountPane()
    {
        LiveApp app(m_sandbox);
        QVERIFY(app.launchSignedIn(m_sandbox, QStringLiteral("demo@ostrel.test"),
                                   QStringLiteral("OstrelDemo-2026")));
        const QString device = app.session->deviceId();
        QVERIFY(!device.isEmpty());
        app.session->keychainStore().waitForIdle();
        QVERIFY(app.keychain.get(QStringLiteral("auth_token")).has_value());
        const QString oldToken = app.session->getAuthToken();

        app.delegate->showSection(Section::Account);
        auto *pane = qobject_cast<AccountPaneViewController *>(app.delegate->shell()->current());
        QVERIFY(pane);
        QTRY_COMPARE_WITH_TIMEOUT(pane->nameLabel()->text(), QStringLiteral("Alex Demo"), 10000);
        app.alerts.answer = 0; // "Sign out"
        pane->rowTitled(QStringLiteral("Sign out"))->onClick()();
        QTRY_VERIFY_WITH_TIMEOUT(app.page<LoginViewController>() != nullptr, 10000);
        QCOMPARE(app.alerts.shown.last().title, QStringLiteral("Sign out of Ostrel VPN?"));
        QVERIFY(!app.delegate->shell());
        auto *login = app.page<LoginViewController>();
        QCOMPARE(app.delegate->window()->contentSize(), login->size());
        QVERIFY(!app.delegate->window()->isResizable());

        QVERIFY(!app.session->hasResumableSession());
        app.session->keychainStore().waitForIdle();
        for (const char *item : {"auth_token", "refresh_token", "vpn_username", "vpn_password"})
            QVERIFY2(!app.keychain.get(QString::fromLatin1(item)).has_value(), item);
        QCOMPARE(app.defaults.stringForKey(SettingsKeys::DeviceId), device);
        QCOMPARE(app.session->deviceId(), device);

        // The server ends this device's session in the background.
        const auto meStatus = [&] {
            HttpRequest me;
            me.url = app.session->backendUrl(QStringLiteral("/api/auth/me"));
            me.setHeader("Authorization", QStringLiteral("Bearer %1").arg(oldToken).toUtf8());
            int status = -1;
            app.http.send(me, [&](const HttpResponse &r) { status = r.status; });
            QTest::qWaitFor([&] { return status != -1; }, 10000);
            return status;
        };
        QTRY_COMPARE_WITH_TIMEOUT(meStatus(), 401, 10000);
    }

private:
    SandboxProcess m_sandbox;
};

QTEST_MAIN(TestAppSandbox)
#include "tst_app_sandbox.moc"
