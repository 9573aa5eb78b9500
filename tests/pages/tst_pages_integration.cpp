// The signed-out pages against the real ostrel-sandbox over HTTPS: signing in by typing and
// pressing Return, and creating an account, reading its code from the outbox and verifying it.
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/httpclient.h"
#include "pages/emailverificationviewcontroller.h"
#include "pages/forgotpasswordviewcontroller.h"
#include "pages/inputrules.h"
#include "platform/keychain.h"
#include "pages/loginviewcontroller.h"
#include "pages/ostrelagreementtext.h"
#include "theme/ostrellabel.h"
#include "pages/ostrelprimarybutton.h"
#include "theme/ostreltheme.h"
#include "platform/qtclock.h"
#include "pages/registerviewcontroller.h"
#include "sandbox/certificateauthority.h"
#include "support/droppingproxy.h"
#include "support/sandboxprocess.h"
#include "session/sessionmanager.h"
#include "platform/userdefaults.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

namespace {
constexpr int kAnswerTimeoutMs = 15000;
}

class TestPagesIntegration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void signInByTypingAndReturn();
    void createAccountThenVerify();
    void lostAnswerShowsTheNetworkText_data();
    void lostAnswerShowsTheNetworkText();

private:
    void startSession(AppConfig &config);

    std::unique_ptr<SandboxProcess> m_sandbox;
    std::unique_ptr<QtHttpClient> m_http;
    QtClock m_clock;
    QtDispatcher m_dispatcher;
    AppConfig m_config;
    AppConfig m_proxyConfig; // outlives the session that points at it
    BundleInfo m_bundle;
    std::unique_ptr<MemoryUserDefaults> m_defaults;
    std::unique_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<OstrelTheme> m_theme;
};

void TestPagesIntegration::initTestCase()
{
    m_sandbox = std::make_unique<SandboxProcess>();
    QVERIFY2(m_sandbox->start(), qPrintable(m_sandbox->errorString()));
    m_http = std::make_unique<QtHttpClient>(m_sandbox->caPemPath());
    m_config = AppConfig::fromBuildSettings();
    m_config.rebaseOrigin(m_sandbox->baseUrl().toString());
    m_bundle = BundleInfo::forRunningApp();
    m_theme = std::make_unique<OstrelTheme>(nullptr, m_bundle.resourcesPath);
    OstrelTheme::registerFonts();
    OstrelTheme::applyAppearance();
}

void TestPagesIntegration::cleanupTestCase()
{
    m_session.reset();
    m_sandbox.reset();
}

void TestPagesIntegration::init()
{
    // A fresh store for every test: nothing signed in.
    m_session.reset();
    m_defaults = std::make_unique<MemoryUserDefaults>();
    m_keychain = std::make_unique<MemoryKeychain>();
    startSession(m_config);
}

// A session on this test's stores that talks to the service `config` names.
void TestPagesIntegration::startSession(AppConfig &config)
{
    m_session.reset();
    Platform p;
    p.clock = &m_clock;
    p.dispatcher = &m_dispatcher;
    p.http = m_http.get();
    p.defaults = m_defaults.get();
    p.keychain = m_keychain.get();
    p.config = &config;
    p.bundle = &m_bundle;
    m_session = std::make_unique<SessionManager>(p);
}

void TestPagesIntegration::signInByTypingAndReturn()
{
    // A token left from an earlier session must not ride along with the sign-in.
    m_session->setAuthToken("stale-token");
    LoginViewController page(m_session.get());
    int succeeded = 0;
    QObject::connect(&page, &LoginViewController::onSuccess, [&] { ++succeeded; });
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::keyClicks(page.emailField(), "demo@ostrel.test");
    QTest::keyClicks(page.passwordField(), "OstrelDemo-2026");
    QTest::keyClick(page.passwordField(), Qt::Key_Return);
    QCOMPARE(page.signIn()->text(), QString("Signing in…"));

    QTRY_COMPARE_WITH_TIMEOUT(succeeded, 1, kAnswerTimeoutMs);
    QVERIFY2(page.status()->isHidden(), qPrintable(page.status()->text()));
    QVERIFY(m_session->hasResumableSession());
    QVERIFY(!m_session->getAuthToken().isEmpty());
    QVERIFY(m_session->getAuthToken() != "stale-token");
    QCOMPARE(m_session->getUserEmail(), QString("demo@ostrel.test"));
    QCOMPARE(m_session->getRememberedPasswordForEmail("demo@ostrel.test"), QString("OstrelDemo-2026"));
    // The background profile fetch brings the VPN credentials.
    QTRY_VERIFY_WITH_TIMEOUT(!m_session->getVpnUsername().isEmpty(), kAnswerTimeoutMs);

    // The request the sandbox saw carried no bearer token.
    const QJsonArray log = m_sandbox->requestLog();
    bool sawLogin = false;
    for (const QJsonValue &entry : log) {
        const QJsonObject e = entry.toObject();
        if (e.value("path").toString() == "/api/auth/login") {
            sawLogin = true;
            QVERIFY2(!e.value("headers").toObject().contains("authorization"), "sign-in sent a bearer token");
        }
    }
    QVERIFY(sawLogin);
}

void TestPagesIntegration::createAccountThenVerify()
{
    const QString tag = QString::number(QRandomGenerator::global()->bounded(100000, 999999));
    const QString email = QStringLiteral("pages-%1@ostrel.test").arg(tag);
    const QString password = QStringLiteral("Pages-test-%1!").arg(tag);

    RegisterViewController reg(m_session.get());
    QStringList handedOver;
    QObject::connect(&reg, &RegisterViewController::onVerifyEmail,
                     [&](const QString &address) { handedOver << address; });
    reg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reg));
    QTest::keyClicks(reg.usernameField(), "pg" + tag);
    QTest::keyClicks(reg.emailField(), email);
    QTest::keyClicks(reg.passwordField(), password);
    QTest::keyClicks(reg.confirmField(), password);
    QTest::mouseClick(reg.agreement(), Qt::LeftButton, {}, reg.agreement()->pieceRect(0).center());
    QVERIFY(reg.terms()->isChecked());
    QTest::mouseClick(reg.signUp(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(handedOver.size(), 1, kAnswerTimeoutMs);
    QVERIFY2(reg.status()->isHidden(), qPrintable(reg.status()->text()));
    QCOMPARE(handedOver.first(), email);
    QCOMPARE(m_session->getRememberedPasswordForEmail(email), password);

    const QString code = m_sandbox->latestCode(email);
    QCOMPARE(code.size(), 6);

    EmailVerificationViewController verify(m_session.get());
    verify.setEmail(email);
    QList<bool> verified;
    QObject::connect(&verify, &EmailVerificationViewController::onVerified,
                     [&](bool signedIn) { verified << signedIn; });
    verify.show();
    QVERIFY(QTest::qWaitForWindowExposed(&verify));
    QTest::keyClicks(verify.codeField(), code.left(3) + "-" + code.mid(3));
    QTRY_COMPARE_WITH_TIMEOUT(verified.size(), 1, kAnswerTimeoutMs);
    QVERIFY2(verify.status()->isHidden(), qPrintable(verify.status()->text()));
    QCOMPARE(verified.first(), true);
    QVERIFY(m_session->hasResumableSession());
    QCOMPARE(m_session->getUserEmail(), email);
}

void TestPagesIntegration::lostAnswerShowsTheNetworkText_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("path");
    QTest::newRow("sign-in") << "login" << "/api/auth/login";
    QTest::newRow("password reset") << "reset" << "/api/auth/forgot-password";
}

// The connection drops after the service has handled the request: the page says the service
// could not be reached, the service saw the request once (one reset e-mail, one sign-in), and
// nothing is signed in.
void TestPagesIntegration::lostAnswerShowsTheNetworkText()
{
    QFETCH(QString, page);
    QFETCH(QString, path);
    QSslConfiguration serverSide;
    QString error;
    QVERIFY2(CertificateAuthority(m_sandbox->stateDir()).serverConfiguration(&serverSide, &error),
             qPrintable(error));
    DroppingProxy proxy(serverSide, m_sandbox->baseUrl(), m_sandbox->sslConfiguration());
    QVERIFY(proxy.listenOnLoopback());
    m_proxyConfig = AppConfig::fromBuildSettings();
    m_proxyConfig.rebaseOrigin(proxy.url().toString());
    startSession(m_proxyConfig);
    QVERIFY(m_sandbox->clearRequestLog());

    OstrelLabel *status = nullptr;
    std::unique_ptr<QWidget> shown;
    if (page == "login") {
        auto *login = new LoginViewController(m_session.get());
        shown.reset(login);
        login->show();
        QVERIFY(QTest::qWaitForWindowExposed(login));
        status = login->status();
        QTest::keyClicks(login->emailField(), "demo@ostrel.test");
        QTest::keyClicks(login->passwordField(), "OstrelDemo-2026");
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
    } else {
        auto *reset = new ForgotPasswordViewController(m_session.get());
        shown.reset(reset);
        reset->show();
        QVERIFY(QTest::qWaitForWindowExposed(reset));
        status = reset->status();
        QTest::keyClicks(reset->emailField(), "demo@ostrel.test");
        reset->sendTapped();
    }
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), InputRules::transportErrorText(), kAnswerTimeoutMs);
    QVERIFY(!status->isHidden());
    QTest::qWait(300); // room for a copy that must not come
    QCOMPARE(proxy.requestsForwarded(), 1);
    int handled = 0;
    for (const QJsonValue &entry : m_sandbox->requestLog())
        handled += entry.toObject().value("path").toString() == path;
    QCOMPARE(handled, 1);
    QVERIFY(!m_session->hasResumableSession());
    QVERIFY(m_session->getAuthToken().isEmpty());
}

QTEST_MAIN(TestPagesIntegration)
#include "tst_pages_integration.moc"
