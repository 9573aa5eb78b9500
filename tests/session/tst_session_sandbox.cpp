#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/httpclient.h"
#include "platform/keychain.h"
#include "platform/keychainstore.h"
#include "platform/qtclock.h"
#include "support/sandboxprocess.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "platform/userdefaults.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
const QString kDemoEmail = QStringLiteral("demo@ostrel.test");
const QString kDemoPassword = QStringLiteral("OstrelDemo-2026");
const QString kService = QStringLiteral("com.ostrel.vpn.sandboxtest");

// One launch of the app: the real seams over the same files and the same Secret Service.
struct Launch
{
    QtClock clock;
    QtDispatcher dispatcher;
    AppConfig config;
    BundleInfo bundle = BundleInfo::forRunningApp();
    std::unique_ptr<QtHttpClient> http;
    std::unique_ptr<SettingsUserDefaults> defaults;
    std::unique_ptr<SecretServiceKeychain> keychain;
    Platform platform;
    std::unique_ptr<SessionManager> session;

    Launch(SandboxProcess &sandbox, const QString &defaultsPath)
    {
        config = AppConfig::fromBuildSettings();
        config.rebaseOrigin(sandbox.baseUrl().toString());
        config.trustedCaFile = sandbox.caPemPath();
        http = std::make_unique<QtHttpClient>(config.trustedCaFile);
        defaults = std::make_unique<SettingsUserDefaults>(defaultsPath);
        keychain = std::make_unique<SecretServiceKeychain>(kService);
        platform.clock = &clock;
        platform.dispatcher = &dispatcher;
        platform.http = http.get();
        platform.defaults = defaults.get();
        platform.keychain = keychain.get();
        platform.config = &config;
        platform.bundle = &bundle;
        session = std::make_unique<SessionManager>(platform);
    }
};

struct ProfileResult
{
    bool done = false;
    std::optional<QJsonObject> profile;
    std::optional<OstrelError> error;
    SessionManager::ProfileCompletion recorder()
    {
        return [this](std::optional<QJsonObject> p, std::optional<OstrelError> e) {
            QVERIFY(!done); // exactly once
            done = true;
            profile = std::move(p);
            error = std::move(e);
        };
    }
};

QList<QJsonObject> entries(const QJsonArray &log)
{
    QList<QJsonObject> out;
    for (const auto &v : log)
        out << v.toObject();
    return out;
}
} // namespace

// Runs inside tests/support/with-keyring against a real ostrel-sandbox over HTTPS.
class TestSessionSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signInResumeRefreshAndSignOut();
    void concurrentRefusalsShareOneRefresh();
    void signOutEndsTheSessionOnTheServer_data();
    void signOutEndsTheSessionOnTheServer();

private:
    void signIn(Launch &app);

    std::unique_ptr<SandboxProcess> m_sandbox;
    QString m_defaultsPath;
};

void TestSessionSandbox::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "run me through tests/support/with-keyring");
    m_sandbox = std::make_unique<SandboxProcess>();
    QVERIFY2(m_sandbox->start(), qPrintable(m_sandbox->errorString()));
    m_defaultsPath = SettingsUserDefaults::defaultPath(kService);
    QDir().mkpath(QFileInfo(m_defaultsPath).absolutePath());
}

void TestSessionSandbox::signIn(Launch &app)
{
    HttpRequest login;
    login.url = app.session->backendUrl(QStringLiteral("/api/auth/login"));
    login.method = "POST";
    login.timeoutMs = 30000;
    app.session->prepareRequest(login);
    login.body = QJsonDocument(QJsonObject{{QStringLiteral("email"), kDemoEmail},
                                           {QStringLiteral("password"), kDemoPassword}})
                     .toJson(QJsonDocument::Compact);
    std::optional<HttpResponse> answer;
    app.http->send(login, [&](const HttpResponse &r) { answer = r; });
    QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
    QVERIFY2(answer->status == 200, qPrintable(answer->error + QString::fromUtf8(answer->body)));
    const auto body = SessionManager::jsonObject(answer->body);
    QVERIFY(body);
    app.session->saveLoginSession(*body);
}

void TestSessionSandbox::signInResumeRefreshAndSignOut()
{
    QString deviceId;
    QString firstToken;
    {
        Launch first(*m_sandbox, m_defaultsPath);
        signIn(first);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(first.session->hasResumableSession());
        QVERIFY(!first.session->isTokenExpired());
        QVERIFY(first.keychain->usesSecretService());
        deviceId = first.session->deviceId();
        firstToken = first.session->getAuthToken();
        QVERIFY(!firstToken.isEmpty());
    }

    // The next launch reads the same defaults file and Secret Service.
    Launch app(*m_sandbox, m_defaultsPath);
    QVERIFY(app.session->hasResumableSession());
    QCOMPARE(app.session->getAuthToken(), firstToken);
    QCOMPARE(app.session->getUserEmail(), kDemoEmail);
    QCOMPARE(app.session->deviceId(), deviceId);

    // Profile and subscription over HTTPS.
    ProfileResult profile;
    app.session->fetchUserProfile(profile.recorder());
    QVERIFY(QTest::qWaitFor([&] { return profile.done; }, 20000));
    QVERIFY2(!profile.error, qPrintable(profile.error ? profile.error->description : QString()));
    QCOMPARE(profile.profile->value(QStringLiteral("name")).toString(), QStringLiteral("Alex Demo"));
    QVERIFY(!profile.profile->contains(QStringLiteral("vpnCredentials")));
    QCOMPARE(app.session->getVpnUsername(), QStringLiteral("ostrel_demo"));
    QVERIFY(!app.session->getVpnPassword().isEmpty());

    SubscriptionService subscriptions(app.session.get());
    std::optional<std::optional<OstrelSubscription>> sub;
    subscriptions.fetchCurrent([&](const std::optional<OstrelSubscription> &s) { sub = s; });
    QVERIFY(QTest::qWaitFor([&] { return sub.has_value(); }, 20000));
    QVERIFY(sub->has_value());
    QCOMPARE((*sub)->planName, QStringLiteral("Free Trial"));
    QCOMPARE((*sub)->statusText, QStringLiteral("Free Trial"));
    QVERIFY((*sub)->isTrial);
    QCOMPARE((*sub)->daysLeft, qint64(3));
    QCOMPARE((*sub)->dataUsedGB, 1.2);
    QCOMPARE((*sub)->dataLimitGB, 5.0);

    // What the backend saw: the standard headers on every request.
    for (const QJsonObject &e : entries(m_sandbox->requestLog())) {
        if (!e.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/api/")))
            continue;
        const QJsonObject h = e.value(QStringLiteral("headers")).toObject();
        QCOMPARE(h.value(QStringLiteral("user-agent")).toString(),
                 QStringLiteral("OstrelVPN-macOS/") + app.bundle.shortVersion);
        QCOMPARE(h.value(QStringLiteral("x-device-id")).toString(), deviceId);
        QCOMPARE(h.value(QStringLiteral("accept")).toString(), QStringLiteral("application/json"));
    }

    // Expired tokens: one 401, one refresh, one successful retry.
    QVERIFY(m_sandbox->expireTokens());
    QVERIFY(m_sandbox->clearRequestLog());
    ProfileResult again;
    app.session->fetchUserProfile(again.recorder());
    QVERIFY(QTest::qWaitFor([&] { return again.done; }, 20000));
    QVERIFY2(!again.error, qPrintable(again.error ? again.error->description : QString()));
    QStringList seen;
    for (const QJsonObject &e : entries(m_sandbox->requestLog())) {
        seen << QStringLiteral("%1 %2 %3")
                    .arg(e.value(QStringLiteral("method")).toString(),
                         e.value(QStringLiteral("path")).toString())
                    .arg(e.value(QStringLiteral("status")).toInt());
        if (e.value(QStringLiteral("path")).toString() == QStringLiteral("/api/auth/refresh-token"))
            QVERIFY(!e.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
    }
    QCOMPARE(seen, (QStringList{"GET /api/auth/me 401", "POST /api/auth/refresh-token 200",
                                "GET /api/auth/me 200"}));
    QVERIFY(app.session->getAuthToken() != firstToken);
    QVERIFY(app.session->hasResumableSession());

    // Sign-out removes the items from the Secret Service; the device id stays.
    app.session->setRememberedPassword(kDemoPassword, kDemoEmail);
    app.session->clearSession();
    QVERIFY(app.session->keychainStore().waitForIdle(20000));
    Launch after(*m_sandbox, m_defaultsPath);
    QVERIFY(!after.session->hasResumableSession());
    QVERIFY(!after.keychain->get(QStringLiteral("auth_token")));
    QVERIFY(!after.keychain->get(QStringLiteral("refresh_token")));
    QVERIFY(!after.keychain->get(QStringLiteral("vpn_password")));
    QCOMPARE(after.session->getRememberedPasswordForEmail(kDemoEmail), kDemoPassword);
    QCOMPARE(after.session->deviceId(), deviceId);
    QVERIFY(after.keychain->usesSecretService());
}

void TestSessionSandbox::concurrentRefusalsShareOneRefresh()
{
    Launch app(*m_sandbox, m_defaultsPath);
    signIn(app);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_sandbox->expireTokens());
    QVERIFY(m_sandbox->clearRequestLog());
    // Hold the refresh answer back so that every refusal arrives while it is in flight.
    SandboxProcess::Fault slowRefresh;
    slowRefresh.method = "POST";
    slowRefresh.path = QStringLiteral("/api/auth/refresh-token");
    slowRefresh.delayMs = 1500;
    QVERIFY(m_sandbox->addFault(slowRefresh));

    ProfileResult a, b;
    std::optional<std::optional<OstrelSubscription>> sub;
    SubscriptionService subscriptions(app.session.get());
    app.session->fetchUserProfile(a.recorder());
    subscriptions.fetchCurrent([&](const std::optional<OstrelSubscription> &s) { sub = s; });
    app.session->fetchUserProfile(b.recorder());
    QVERIFY(QTest::qWaitFor([&] { return a.done && b.done && sub.has_value(); }, 20000));
    QVERIFY(m_sandbox->clearFaults());

    QVERIFY(!a.error);
    QVERIFY(!b.error);
    QVERIFY(sub->has_value());
    QCOMPARE((*sub)->planName, QStringLiteral("Free Trial"));
    int refreshes = 0, refusals = 0, successes = 0;
    for (const QJsonObject &e : entries(m_sandbox->requestLog())) {
        const int status = e.value(QStringLiteral("status")).toInt();
        if (e.value(QStringLiteral("path")).toString() == QStringLiteral("/api/auth/refresh-token"))
            ++refreshes;
        else if (status == 401)
            ++refusals;
        else if (status == 200)
            ++successes;
    }
    // Refresh tokens are single-use here: a second exchange would have failed someone.
    QCOMPARE(refreshes, 1);
    QCOMPARE(refusals, 3);
    QCOMPARE(successes, 3);
    app.session->clearSession();
}

void TestSessionSandbox::signOutEndsTheSessionOnTheServer_data()
{
    QTest::addColumn<bool>("expired");
    QTest::newRow("valid token") << false;
    QTest::newRow("expired access token") << true;
}

void TestSessionSandbox::signOutEndsTheSessionOnTheServer()
{
    QFETCH(bool, expired);
    Launch app(*m_sandbox, m_defaultsPath);
    signIn(app);
    if (QTest::currentTestFailed())
        return;
    const QString access = app.session->getAuthToken();
    const QString refresh = app.session->getValueFromKeychain(QStringLiteral("refresh_token"));
    QVERIFY(!refresh.isEmpty());
    if (expired)
        QVERIFY(m_sandbox->expireTokens());
    QVERIFY(m_sandbox->clearRequestLog());

    app.session->signOut();
    QVERIFY(!app.session->hasResumableSession());
    const auto ended = [&] {
        for (const QJsonObject &e : entries(m_sandbox->requestLog())) {
            if (e.value(QStringLiteral("method")).toString() == QStringLiteral("DELETE") &&
                e.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/api/sessions/")))
                return e.value(QStringLiteral("status")).toInt() == 200;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor(ended, 20000));

    // The tokens this device held are refused from now on.
    const auto send = [&](HttpRequest r) {
        std::optional<HttpResponse> answer;
        app.http->send(r, [&](const HttpResponse &a) { answer = a; });
        [&] { QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 20000)); }();
        return answer.value_or(HttpResponse());
    };
    HttpRequest me;
    me.url = app.session->backendUrl(QStringLiteral("/api/auth/me"));
    me.setHeader("Authorization", QStringLiteral("Bearer %1").arg(access).toUtf8());
    QCOMPARE(send(me).status, 401);
    HttpRequest exchange;
    exchange.method = "POST";
    exchange.url = app.session->backendUrl(QStringLiteral("/api/auth/refresh-token"));
    exchange.setHeader("Content-Type", "application/json");
    exchange.body = QJsonDocument(QJsonObject{{QStringLiteral("refreshToken"), refresh}}).toJson();
    QCOMPARE(send(exchange).status, 401);
}

QTEST_GUILESS_MAIN(TestSessionSandbox)
#include "tst_session_sandbox.moc"
