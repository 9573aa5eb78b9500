#include "sessionfixture.h"

#include <QJsonArray>
#include <QTest>

#include <thread>

namespace {
const QString kRefreshPath = QStringLiteral("/api/auth/refresh-token");
const QString kThingsPath = QStringLiteral("/api/things");
QString exchangeLine()
{
    return QStringLiteral("POST /api/auth/refresh-token -");
}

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
    void authorizedSend_data();
    void authorizedSend();
    void authorizedSendsShareOneRefresh();
    void preparedRequestsStayOffTheKeychain();
    void signOutEndsThisDevicesSession_data();
    void signOutEndsThisDevicesSession();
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
    QTest::addColumn<qint64>("lifetimeMs");

    // The same reading as a sign-in answer's.
    QTest::newRow("number") << QJsonValue(3600) << qint64(3600'000);
    QTest::newRow("fraction kept") << QJsonValue(90.9) << qint64(90'900);
    QTest::newRow("text") << QJsonValue(QStringLiteral("120")) << qint64(120'000);
    QTest::newRow("hours text") << QJsonValue(QStringLiteral("2h")) << qint64(7200'000);
}

void TestSessionRequests::refreshStoresNewExpiry()
{
    QFETCH(QJsonValue, expiresIn);
    QFETCH(qint64, lifetimeMs);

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
    QCOMPARE(f.fake.defaults.dateForKey(QStringLiteral("token_expiry")), asked.addMSecs(lifetimeMs));
    if (lifetimeMs == 3600'000) {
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

void TestSessionRequests::authorizedSend_data()
{
    QTest::addColumn<bool>("refusedOn403");
    QTest::addColumn<bool>("allowRefresh");
    QTest::addColumn<QList<HttpResponse>>("answers"); // in turn; the last repeats
    QTest::addColumn<HttpResponse>("refreshAnswer");
    QTest::addColumn<int>("sends");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<int>("status");         // of the answer handed back
    QTest::addColumn<bool>("refreshFailed");

    const HttpResponse ok = FakeHttp::json(200, {{"ok", true}});
    const HttpResponse refused = FakeHttp::json(401, {{"message", "Token expired"}});
    const HttpResponse forbidden = FakeHttp::json(403, {});
    const HttpResponse renewed = FakeHttp::json(200, {{"accessToken", "access-2"}});
    const HttpResponse denied = FakeHttp::json(401, {});

    QTest::newRow("200") << false << true << QList{ok} << renewed << 1 << 0 << 200 << false;
    QTest::newRow("401, refresh, retry 200")
        << false << true << QList{refused, ok} << renewed << 2 << 1 << 200 << false;
    QTest::newRow("401 twice: the second is handed back")
        << false << true << QList{refused} << renewed << 2 << 1 << 401 << false;
    QTest::newRow("401, refresh fails: no retry")
        << false << true << QList{refused, ok} << denied << 1 << 1 << 401 << true;
    QTest::newRow("403 where it does not count")
        << false << true << QList{forbidden, ok} << renewed << 1 << 0 << 403 << false;
    QTest::newRow("403 where it counts") << true << true << QList{forbidden, ok} << renewed << 2 << 1 << 200 << false;
    QTest::newRow("refresh not allowed") << false << false << QList{refused, ok} << renewed << 1 << 0 << 401 << false;
    QTest::newRow("transport error")
        << false << true << QList{FakeHttp::transportError(), ok} << renewed << 1 << 0 << 0 << false;
}

void TestSessionRequests::authorizedSend()
{
    QFETCH(bool, refusedOn403);
    QFETCH(bool, allowRefresh);
    QFETCH(QList<HttpResponse>, answers);
    QFETCH(HttpResponse, refreshAnswer);
    QFETCH(int, sends);
    QFETCH(int, refreshes);
    QFETCH(int, status);
    QFETCH(bool, refreshFailed);

    SessionFixture f;
    f.signIn(QStringLiteral("access-1"), QStringLiteral("refresh-1"));
    f.fake.http.onSequence("PUT", kThingsPath, answers);
    // A second refresh would fail: a sender that retried again would end there, not hang.
    f.fake.http.onSequence("POST", kRefreshPath, {refreshAnswer, FakeHttp::json(401, {})});

    HttpRequest request;
    request.url = f.sm().backendUrl(kThingsPath);
    request.method = "PUT";
    request.timeoutMs = 30000;
    request.body = R"({"a":1})";
    SessionManager::AuthorizedOptions options;
    options.refusedOn403 = refusedOn403;
    options.allowRefresh = allowRefresh;
    QList<std::pair<int, bool>> completions;
    f.sm().sendAuthorized(request, options, [&](const HttpResponse &r, bool failed) {
        completions.append({r.status, failed});
    });
    f.fake.settle();

    QCOMPARE(completions, (QList<std::pair<int, bool>>{{status, refreshFailed}}));
    QCOMPARE(f.fake.http.count("PUT", kThingsPath), sends);
    QCOMPARE(f.fake.http.count("POST", kRefreshPath), refreshes);
    // Every send is a prepared copy of the caller's request; a retry carries the new token.
    QList<QByteArray> bearers;
    for (const HttpRequest &sent : f.fake.http.requests) {
        if (sent.url.path() != kThingsPath)
            continue;
        QCOMPARE(sent.body, request.body);
        QCOMPARE(sent.timeoutMs, 30000);
        QCOMPARE(sent.header("X-Device-ID"), f.sm().deviceId().toUtf8());
        bearers << sent.header("Authorization");
    }
    QCOMPARE(bearers.first(), QByteArray("Bearer access-1"));
    if (sends == 2)
        QCOMPARE(bearers.last(), QByteArray("Bearer access-2"));
}

void TestSessionRequests::authorizedSendsShareOneRefresh()
{
    SessionFixture f;
    f.signIn();
    // Refused until the token changes.
    f.fake.http.on("GET", kThingsPath, [](const HttpRequest &r) {
        return r.header("Authorization") == "Bearer access-2" ? FakeHttp::json(200, {})
                                                              : FakeHttp::json(401, {});
    });
    f.fake.http.hold("POST", kRefreshPath);
    HttpRequest request;
    request.url = f.sm().backendUrl(kThingsPath);
    QList<int> statuses;
    for (int n = 0; n < 3; ++n)
        f.sm().sendAuthorized(request, {}, [&](const HttpResponse &r, bool) { statuses << r.status; });
    f.fake.settle();
    QCOMPARE(f.fake.http.count("POST", kRefreshPath), 1);
    QVERIFY(statuses.isEmpty());

    QVERIFY(f.fake.http.release(FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("access-2")}})));
    f.fake.settle();
    QCOMPARE(statuses, (QList<int>{200, 200, 200}));
    QCOMPARE(f.fake.http.count("GET", kThingsPath), 6);
}

void TestSessionRequests::preparedRequestsStayOffTheKeychain()
{
    SessionFixture f;
    f.fake.keychain.seed(QStringLiteral("auth_token"), "stored-access");
    f.fake.keychain.seed(QStringLiteral("refresh_token"), "stored-refresh");
    f.sm().setLoginStatus(true);
    QVERIFY(f.sm().keychainStore().waitForIdle(10000));
    f.fake.keychain.resetCounts();
    f.relaunch();
    QVERIFY(f.sm().keychainStore().waitForIdle(10000));
    QCOMPARE(f.fake.keychain.reads(), 1); // the one read at start-up
    f.fake.keychain.resetCounts();

    // Everything a signed-in session does between start-up and the next token change.
    HttpRequest request;
    request.url = f.sm().backendUrl(kThingsPath);
    for (int n = 0; n < 3; ++n) {
        f.sm().prepareRequest(request);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer stored-access"));
    }
    QVERIFY(f.sm().hasResumableSession());
    f.fake.http.on("GET", kThingsPath, FakeHttp::json(401, {}));
    f.fake.http.on("POST", kRefreshPath, FakeHttp::json(500, {}));
    f.sm().sendAuthorized(request, {}, nullptr);
    f.fake.settle();
    QCOMPARE(SessionFixture::bodyOf(f.fake.http.last(kRefreshPath)).value(QStringLiteral("refreshToken")).toString(),
             QStringLiteral("stored-refresh"));
    QCOMPARE(f.fake.keychain.reads(), 0);
    QCOMPARE(f.fake.keychain.writes(), 0);

    // A new token is written once, from the worker, never from the main thread.
    f.sm().setAuthToken(QStringLiteral("next"));
    QVERIFY(f.sm().keychainStore().waitForIdle(10000));
    QCOMPARE(f.fake.keychain.writeLog(), (QStringList{"remove auth_token", "set auth_token=next"}));
    QCOMPARE(f.fake.keychain.callsOnMainThread(), 0);
}

void TestSessionRequests::signOutEndsThisDevicesSession_data()
{
    QTest::addColumn<QList<HttpResponse>>("lists"); // answers to GET /api/sessions, in turn
    QTest::addColumn<HttpResponse>("refresh");      // answer to the token exchange
    QTest::addColumn<QStringList>("expected");      // "METHOD path bearer"; "@" is this device's id

    // "@" in a record stands for this device's id.
    const auto list = [](const QJsonArray &records) {
        return FakeHttp::json(
            200, QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("sessions"), records}});
    };
    const QJsonArray mine{QJsonObject{{"id", "ses_other"}, {"deviceId", "PHONE"}, {"isCurrent", false}},
                          QJsonObject{{"id", "ses/1"}, {"deviceId", "@"}, {"isCurrent", false}}};
    const HttpResponse refused = FakeHttp::json(401, QJsonObject{{"message", "Token expired."}});
    const HttpResponse fresh =
        FakeHttp::json(200, QJsonObject{{"accessToken", "fresh"}, {"refreshToken", "r2"}});
    const QString list1 = QStringLiteral("GET /api/sessions access-1");
    const QString exchange = exchangeLine();

    QTest::newRow("own session ended")
        << QList<HttpResponse>{list(mine)} << fresh
        << QStringList{list1, QStringLiteral("DELETE /api/sessions/ses%2F1 access-1")};
    QTest::newRow("no device id: the current record")
        << QList<HttpResponse>{list(QJsonArray{QJsonObject{{"id", "ses_x"}, {"deviceId", "PHONE"}},
                                               QJsonObject{{"id", 7}, {"isCurrent", true}}})}
        << fresh << QStringList{list1, QStringLiteral("DELETE /api/sessions/7 access-1")};
    QTest::newRow("expired token exchanged once")
        << QList<HttpResponse>{refused, list(mine)} << fresh
        << QStringList{list1, exchange, QStringLiteral("GET /api/sessions fresh"),
                       QStringLiteral("DELETE /api/sessions/ses%2F1 fresh")};
    QTest::newRow("exchange refused")
        << QList<HttpResponse>{refused} << refused << QStringList{list1, exchange};
    QTest::newRow("refused after the exchange")
        << QList<HttpResponse>{refused} << fresh
        << QStringList{list1, exchange, QStringLiteral("GET /api/sessions fresh")};
    QTest::newRow("this device not listed")
        << QList<HttpResponse>{list(QJsonArray{QJsonObject{{"id", "ses_other"}, {"deviceId", "PHONE"}}})}
        << fresh << QStringList{list1};
    QTest::newRow("server error") << QList<HttpResponse>{FakeHttp::text(500, "oops")} << fresh
                                  << QStringList{list1};
    QTest::newRow("offline") << QList<HttpResponse>{FakeHttp::transportError()} << fresh
                             << QStringList{list1};
}

void TestSessionRequests::signOutEndsThisDevicesSession()
{
    QFETCH(QList<HttpResponse>, lists);
    QFETCH(HttpResponse, refresh);
    QFETCH(QStringList, expected);
    SessionFixture f;
    f.signIn();
    const QString device = f.sm().deviceId();
    for (HttpResponse &r : lists)
        r.body.replace("\"@\"", "\"" + device.toUtf8() + "\"");
    f.fake.http.onSequence("GET", QStringLiteral("/api/sessions"), lists);
    f.fake.http.on("POST", kRefreshPath, refresh);
    f.fake.http.on("DELETE", QStringLiteral("/api/sessions/ses/1"), FakeHttp::json(200, QJsonObject()));
    f.fake.http.on("DELETE", QStringLiteral("/api/sessions/7"), FakeHttp::json(200, QJsonObject()));

    f.sm().signOut();
    // Signed out at once, whatever the server does later.
    QVERIFY(!f.sm().hasResumableSession());
    QVERIFY(f.sm().getAuthToken().isEmpty());
    f.fake.settle();

    QStringList seen;
    for (const HttpRequest &r : std::as_const(f.fake.http.requests)) {
        const QByteArray auth = r.header("Authorization");
        seen << QStringLiteral("%1 %2 %3")
                    .arg(QString::fromLatin1(r.method), r.url.path(QUrl::FullyEncoded),
                         auth.isEmpty() ? QStringLiteral("-") : QString::fromUtf8(auth.mid(7)));
        QCOMPARE(r.header("X-Device-ID"), device.toUtf8());
    }
    QCOMPARE(seen, expected);
    if (expected.contains(exchangeLine()))
        QCOMPARE(SessionFixture::bodyOf(f.fake.http.requests.at(1)),
                 (QJsonObject{{QStringLiteral("refreshToken"), QStringLiteral("refresh-1")}}));
    // Tokens met on the way out are never kept.
    QVERIFY(f.sm().getAuthToken().isEmpty());
    QVERIFY(f.keychainText(QStringLiteral("refresh_token")).isEmpty());
}

QTEST_GUILESS_MAIN(TestSessionRequests)
#include "tst_session_requests.moc"
