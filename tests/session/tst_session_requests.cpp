#include "sessionfixture.h"

#include <QTest>

#include <thread>

namespace {
const QString kRefreshPath = QStringLiteral("/api/auth/refresh-token");

struct Answer
{
    int caller;
    bool ok;
    QString token;
    bool operator==(const Answer &o) const { return caller == o.caller && ok == o.ok && token == o.token; }
};

char *toString(const Answer &a)
{
    return qstrdup(qPrintable(QStringLiteral("(%1, %2, %3)").arg(a.caller).arg(a.ok).arg(a.token)));
}
} // namespace

class TestSessionRequests : public QObject
{
    Q_OBJECT

private slots:
    void preparedHeaders_data();
    void preparedHeaders();
    void refreshExchangeShape();
    void concurrentCallersShareOneExchange();
    void waiterAskingAgainStartsFreshExchange();
    void failedRefreshLeavesSessionIntact_data();
    void failedRefreshLeavesSessionIntact();
    void accessTokenOnlyKeepsRefreshTokenAndExpiry();
    void refreshStoresNewExpiry_data();
    void refreshStoresNewExpiry();
    void managerGoneWhileRefreshing();
};

void TestSessionRequests::preparedHeaders_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("shortVersion");
    QTest::addColumn<QByteArray>("userAgent");

    QTest::newRow("token, version") << QStringLiteral("tok-1") << QStringLiteral("2.3.1")
                                    << QByteArray("OstrelVPN-macOS/2.3.1");
    QTest::newRow("no token") << QString() << QStringLiteral("2.3.1") << QByteArray("OstrelVPN-macOS/2.3.1");
    QTest::newRow("no short version")
        << QStringLiteral("tok-1") << QString() << QByteArray("OstrelVPN-macOS/1.0");
}

void TestSessionRequests::preparedHeaders()
{
    QFETCH(QString, token);
    QFETCH(QString, shortVersion);
    QFETCH(QByteArray, userAgent);

    SessionFixture f;
    f.fake.bundle.shortVersion = shortVersion;
    f.sm().setAuthToken(token);

    HttpRequest r;
    r.url = f.sm().backendUrl(QStringLiteral("/api/auth/me"));
    r.setHeader("Content-Type", "text/plain"); // replaced, not doubled
    f.sm().prepareRequest(r);

    QList<QPair<QByteArray, QByteArray>> expected{{"Content-Type", "application/json"},
                                                  {"Accept", "application/json"},
                                                  {"User-Agent", userAgent},
                                                  {"X-Device-ID", f.sm().deviceId().toUtf8()}};
    if (!token.isEmpty())
        expected.append({"Authorization", "Bearer " + token.toUtf8()});
    QCOMPARE(r.headers(), expected);
    QCOMPARE(r.url, QUrl(QStringLiteral("https://api.test/api/auth/me")));
}

void TestSessionRequests::refreshExchangeShape()
{
    SessionFixture f;
    f.signIn(QStringLiteral("old-access"), QStringLiteral("refresh-1"));
    f.fake.http.hold("POST", kRefreshPath);
    f.sm().refreshAccessToken(nullptr);
    f.fake.settle();

    QCOMPARE(f.fake.http.requests.size(), 1);
    const HttpRequest r = f.fake.http.last();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.url, QUrl(QStringLiteral("https://api.test/api/auth/refresh-token")));
    QCOMPARE(r.timeoutMs, 15000);
    QVERIFY(!r.hasHeader("Authorization"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(r.header("User-Agent"), QByteArray("OstrelVPN-macOS/2.3.1"));
    QCOMPARE(r.header("X-Device-ID"), f.sm().deviceId().toUtf8());
    QCOMPARE(SessionFixture::bodyOf(r),
             (QJsonObject{{QStringLiteral("refreshToken"), QStringLiteral("refresh-1")}}));
}

void TestSessionRequests::concurrentCallersShareOneExchange()
{
    SessionFixture f;
    f.signIn();
    f.fake.http.hold("POST", kRefreshPath);

    QList<Answer> answers;
    auto caller = [&answers](int n) {
        return [&answers, n](bool ok, const QString &token) { answers.append({n, ok, token}); };
    };
    // Three requests meet 401 in turn; one of them asks from another thread.
    f.sm().refreshAccessToken(caller(1));
    f.fake.settle();
    std::thread other([&] { f.sm().refreshAccessToken(caller(2)); });
    other.join();
    f.fake.settle();
    f.sm().refreshAccessToken(caller(3));
    f.fake.settle();

    QCOMPARE(f.fake.http.count("POST", kRefreshPath), 1);
    QVERIFY(answers.isEmpty());

    QVERIFY(f.fake.http.release(
        FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("access-2")}})));
    f.fake.settle();
    const QList<Answer> expected{{1, true, QStringLiteral("access-2")},
                                 {2, true, QStringLiteral("access-2")},
                                 {3, true, QStringLiteral("access-2")}};
    QCOMPARE(answers, expected);
    QCOMPARE(f.sm().getAuthToken(), QStringLiteral("access-2"));

    // Once idle, a new caller starts a new exchange.
    f.sm().refreshAccessToken(caller(4));
    f.fake.settle();
    QCOMPARE(f.fake.http.count("POST", kRefreshPath), 2);
}

void TestSessionRequests::waiterAskingAgainStartsFreshExchange()
{
    SessionFixture f;
    f.signIn();
    f.fake.http.hold("POST", kRefreshPath);

    QList<Answer> answers;
    f.sm().refreshAccessToken([&](bool ok, const QString &token) {
        answers.append({1, ok, token});
        // The list is gone before waiters run: this joins nothing and starts a new exchange.
        f.sm().refreshAccessToken([&](bool ok2, const QString &token2) { answers.append({3, ok2, token2}); });
    });
    f.sm().refreshAccessToken([&](bool ok, const QString &token) { answers.append({2, ok, token}); });
    f.fake.settle();
    QCOMPARE(f.fake.http.count("POST", kRefreshPath), 1);

    f.fake.http.release(FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("first")}}));
    f.fake.settle();
    QCOMPARE(answers,
             (QList<Answer>{{1, true, QStringLiteral("first")}, {2, true, QStringLiteral("first")}}));
    QCOMPARE(f.fake.http.count("POST", kRefreshPath), 2);

    f.fake.http.release(FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("second")}}));
    f.fake.settle();
    QCOMPARE(answers.size(), 3);
    QCOMPARE(answers.last(), (Answer{3, true, QStringLiteral("second")}));
}

void TestSessionRequests::failedRefreshLeavesSessionIntact_data()
{
    QTest::addColumn<bool>("storedRefreshToken");
    QTest::addColumn<HttpResponse>("answer");

    const auto ok = [](const QByteArray &body) { return FakeHttp::text(200, body); };
    QTest::newRow("no refresh token") << false << HttpResponse();
    QTest::newRow("transport error") << true << FakeHttp::transportError();
    QTest::newRow("401") << true
                         << FakeHttp::json(401, {{QStringLiteral("message"), QStringLiteral("revoked")}});
    QTest::newRow("201 with a token")
        << true << FakeHttp::json(201, {{QStringLiteral("accessToken"), QStringLiteral("x")}});
    QTest::newRow("200 empty body") << true << ok({});
    QTest::newRow("200 not JSON") << true << ok("<html>");
    QTest::newRow("200 JSON array") << true << ok("[\"accessToken\"]");
    QTest::newRow("200 without accessToken") << true << ok(R"({"refreshToken":"r2","expiresIn":60})");
    QTest::newRow("200 accessToken not text") << true << ok(R"({"accessToken":42,"refreshToken":"r2"})");
}

void TestSessionRequests::failedRefreshLeavesSessionIntact()
{
    QFETCH(bool, storedRefreshToken);
    QFETCH(HttpResponse, answer);

    SessionFixture f;
    f.signIn(QStringLiteral("access-1"), storedRefreshToken ? QStringLiteral("refresh-1") : QString());
    f.sm().setVpnUsername(QStringLiteral("vu"), QStringLiteral("vp"));
    const auto expiry = f.fake.defaults.dateForKey(QStringLiteral("token_expiry"));
    const auto user = f.sm().getUserData();
    f.fake.http.on("POST", kRefreshPath, answer);

    QList<Answer> answers;
    for (int n = 1; n <= 2; ++n)
        f.sm().refreshAccessToken([&answers, n](bool ok, const QString &t) { answers.append({n, ok, t}); });
    f.fake.settle();

    QCOMPARE(answers, (QList<Answer>{{1, false, QString()}, {2, false, QString()}}));
    QCOMPARE(f.fake.http.count("POST", kRefreshPath), storedRefreshToken ? 1 : 0);
    QVERIFY(f.sm().hasResumableSession());
    QCOMPARE(f.sm().getAuthToken(), QStringLiteral("access-1"));
    QCOMPARE(f.keychainText(QStringLiteral("refresh_token")),
             storedRefreshToken ? QStringLiteral("refresh-1") : QString());
    QCOMPARE(f.fake.defaults.dateForKey(QStringLiteral("token_expiry")), expiry);
    QCOMPARE(f.sm().getUserData(), user);
    QCOMPARE(f.sm().getVpnUsername(), QStringLiteral("vu"));
}

void TestSessionRequests::accessTokenOnlyKeepsRefreshTokenAndExpiry()
{
    SessionFixture f;
    f.signIn(QStringLiteral("access-1"), QStringLiteral("refresh-1"));
    const auto expiry = f.fake.defaults.dateForKey(QStringLiteral("token_expiry"));
    QVERIFY(expiry);
    f.fake.time.advance(600'000);
    f.fake.http.on("POST", kRefreshPath,
                   FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("access-2")}}));

    bool success = false;
    f.sm().refreshAccessToken([&](bool ok, const QString &) { success = ok; });
    f.fake.settle();
    QVERIFY(success);
    QCOMPARE(f.sm().getAuthToken(), QStringLiteral("access-2"));
    QCOMPARE(f.keychainText(QStringLiteral("refresh_token")), QStringLiteral("refresh-1"));
    QCOMPARE(f.fake.defaults.dateForKey(QStringLiteral("token_expiry")), expiry);
}

void TestSessionRequests::refreshStoresNewExpiry_data()
{
    QTest::addColumn<QJsonValue>("expiresIn");
    QTest::addColumn<int>("seconds");

    QTest::newRow("number") << QJsonValue(3600) << 3600;
    QTest::newRow("fraction truncated") << QJsonValue(90.9) << 90;
    QTest::newRow("text") << QJsonValue(QStringLiteral("120")) << 120;
    QTest::newRow("text by leading integer") << QJsonValue(QStringLiteral("2h")) << 2;
}

void TestSessionRequests::refreshStoresNewExpiry()
{
    QFETCH(QJsonValue, expiresIn);
    QFETCH(int, seconds);

    SessionFixture f;
    f.signIn();
    f.fake.time.advance(1234);
    f.fake.http.on("POST", kRefreshPath,
                   FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("access-2")},
                                        {QStringLiteral("refreshToken"), QStringLiteral("refresh-2")},
                                        {QStringLiteral("expiresIn"), expiresIn}}));
    const QDateTime asked = f.fake.time.now();
    f.sm().refreshAccessToken(nullptr);
    f.fake.settle();

    QCOMPARE(f.keychainText(QStringLiteral("refresh_token")), QStringLiteral("refresh-2"));
    QCOMPARE(f.fake.defaults.dateForKey(QStringLiteral("token_expiry")), asked.addSecs(seconds));
    if (seconds == 3600) {
        // Five minutes of margin: fine after 3299 s, expired after 3301 s.
        f.fake.time.advance(3299'000);
        QVERIFY(!f.sm().isTokenExpired());
        f.fake.time.advance(2'000);
        QVERIFY(f.sm().isTokenExpired());
    }
}

void TestSessionRequests::managerGoneWhileRefreshing()
{
    FakePlatform fake;
    auto session = std::make_unique<SessionManager>(fake.platform);
    session->saveLoginSession({{QStringLiteral("accessToken"), QStringLiteral("a")},
                               {QStringLiteral("refreshToken"), QStringLiteral("r")}});
    fake.http.hold("POST", kRefreshPath);
    int calls = 0;
    session->refreshAccessToken([&](bool, const QString &) { ++calls; });
    fake.settle();
    QCOMPARE(fake.http.pendingCount(), 1);

    session.reset();
    fake.http.release(FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("late")}}));
    fake.settle();
    // The waiters went with the manager; the late answer touches nothing.
    QCOMPARE(calls, 0);
    QVERIFY(!fake.keychain.get(QStringLiteral("auth_token")).value_or(QByteArray()).startsWith("late"));
}

QTEST_GUILESS_MAIN(TestSessionRequests)
#include "tst_session_requests.moc"
