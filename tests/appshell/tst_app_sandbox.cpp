// The app end to end against the local sandbox: sign in, and create and verify an account, as a
// user would, each landing in the signed-in shell.
#include "app/appdelegate.h"
#include "atom/atommanager.h"
#include "pages/emailverificationviewcontroller.h"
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
        subscriptions = std::make_unique<SubscriptionService>(session.get());
        vpn = std::make_unique<VPNManager>(platform, session.get(), subscriptions.get(),
                                           [this] { return atom.get(); });
        AppDelegate::Services s{session.get(), subscriptions.get(), vpn.get(), atom.get()};
        delegate = std::make_unique<AppDelegate>(platform, s);
    }
    ~LiveApp()
    {
        delegate.reset();
        vpn.reset();
    }

    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, QString::fromUtf8(qgetenv("OSTREL_SOURCE_DIR")) + "/resources"};
    std::unique_ptr<AtomManager> atom;
    std::unique_ptr<SessionManager> session;
    std::unique_ptr<SubscriptionService> subscriptions;
    std::unique_ptr<VPNManager> vpn;
    std::unique_ptr<AppDelegate> delegate;

    template<typename T> T *page() const { return qobject_cast<T *>(delegate->window()->content()); }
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

private:
    SandboxProcess m_sandbox;
};

QTEST_MAIN(TestAppSandbox)
#include "tst_app_sandbox.moc"
