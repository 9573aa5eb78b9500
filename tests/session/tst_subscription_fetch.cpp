/*
 * Runs fetchCurrent() of the subscription service against a scripted HTTP fake and checks what
 * reaches the caller, the cache and the subscriptionUpdated signal. A test scripts its routes,
 * starts a fetch with a recorder, and calls settle() so that the answers arrive before it
 * compares. Tests about fallback fill the cache first with a plan their own routes never send, so
 * "1 Year" in a result can only have come from the cache. Request counts then show whether the
 * token was refreshed and the fetch repeated.
 */
#include "sessionfixture.h"
#include "session/subscriptionservice.h"

#include <QSignalSpy>
#include <QTest>

namespace {
const QString kCurrent = QStringLiteral("/api/subscription/current");
const QString kRefresh = QStringLiteral("/api/auth/refresh-token");

// Builds the full envelope, data.subscription inside a success answer. Only the plan varies,
// because the tests tell answers apart by plan name.
HttpResponse subscription(const QString &plan)
{
    return FakeHttp::json(
        200, {{QStringLiteral("success"), true},
              {QStringLiteral("data"),
               QJsonObject{{QStringLiteral("subscription"),
                            QJsonObject{{QStringLiteral("plan"), plan},
                                        {QStringLiteral("status"), QStringLiteral("active")}}}}}});
}

// The HTTP status is 200, so the body alone marks this as a refusal.
HttpResponse expiredTokenBody()
{
    return FakeHttp::json(200, {{QStringLiteral("success"), false},
                                {QStringLiteral("message"), QStringLiteral("Token expired")}});
}

// Counts completions as well as keeping the last one, so a callback that runs twice fails a test
// even if both results are equal.
struct Fetch
{
    int calls = 0;
    std::optional<OstrelSubscription> result;
    // The returned callback holds a pointer to this object. The Fetch must stay in place and
    // outlive any answer still under way, which is why tests settle before it leaves scope.
    SubscriptionService::Completion recorder()
    {
        return [this](const std::optional<OstrelSubscription> &s) {
            ++calls;
            result = s;
        };
    }
    // The marker text lets a missing result fail as an ordinary string mismatch instead of reading
    // an empty optional.
    QString plan() const { return result ? result->planName : QStringLiteral("<none>"); }
};

// A session, a subscription service and a cached "1 Year" record to tell the cache apart.
struct Fixture : SessionFixture
{
    // The base class is built before this member and destroyed after it, so the session exists for
    // the service's whole life.
    SubscriptionService service{session.get()};

    // Call signIn() first: without a token, fetchCurrent() answers at once and sends nothing, so
    // there would be no record to cache.
    void primeCache()
    {
        fake.http.on("GET", kCurrent, subscription(QStringLiteral("12 months")));
        Fetch f;
        service.fetchCurrent(f.recorder());
        fake.settle();
        QVERIFY(service.cached());
        QCOMPARE(service.cached()->planName, QStringLiteral("1 Year"));
        // Wipes the log and the "12 months" route, so the test's counts start at zero and later
        // answers come from its own routes.
        fake.http.requests.clear();
        fake.http.clearRoutes();
    }
};
} // namespace

class TestSubscriptionFetch : public QObject
{
    Q_OBJECT

private slots:
    void requestShape();
    void noTokenAnswersAtOnce();
    void refusedThenRetried_data();
    void refusedThenRetried();
    void refusedOnRetryGivesCache();
    void refreshFailureGivesCache();
    void failuresKeepCache_data();
    void failuresKeepCache();
    void lastAnswerDecides();
};

void TestSubscriptionFetch::requestShape()
{
    Fixture f;
    f.signIn(QStringLiteral("tok"));
    f.fake.http.on("GET", kCurrent, subscription(QStringLiteral("Monthly")));
    // The spy has to exist before the fetch starts, or it could miss the signal it counts.
    QSignalSpy updated(&f.service, &SubscriptionService::subscriptionUpdated);
    Fetch fetch;
    f.service.fetchCurrent(fetch.recorder());
    QCOMPARE(fetch.calls, 0); // answers on a later turn
    f.fake.settle();

    const HttpRequest r = f.fake.http.last(kCurrent);
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.url, QUrl(QStringLiteral("https://api.test/api/subscription/current")));
    QCOMPARE(r.timeoutMs, 20000);
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    QCOMPARE(r.header("User-Agent"), QByteArray("OstrelVPN-macOS/2.3.1"));
    QCOMPARE(r.header("X-Device-ID"), f.sm().deviceId().toUtf8());
    QCOMPARE(fetch.calls, 1);
    QCOMPARE(fetch.plan(), QStringLiteral("1 Month"));
    QCOMPARE(f.service.cached()->planName, QStringLiteral("1 Month"));
    QCOMPARE(updated.count(), 1);
}

// Without a token the completion runs inside fetchCurrent() itself, so calls is already 1 before
// settle(). The result is empty when nothing is cached and the cached record otherwise.
void TestSubscriptionFetch::noTokenAnswersAtOnce()
{
    Fixture f;
    Fetch empty;
    f.service.fetchCurrent(empty.recorder());
    QCOMPARE(empty.calls, 1);
    QVERIFY(!empty.result);

    f.signIn();
    f.primeCache();
    // Clearing the session removes the token but leaves the service's cached record usable.
    f.sm().clearSession();
    Fetch cached;
    f.service.fetchCurrent(cached.recorder());
    QCOMPARE(cached.calls, 1);
    QCOMPARE(cached.plan(), QStringLiteral("1 Year"));
    f.service.fetchCurrent(); // no completion is fine too
    f.fake.settle();
    // primeCache() emptied the log, so this covers the two fetches made after the session was
    // cleared. The count below it shows that settling brings no second completion.
    QVERIFY(f.fake.http.requests.isEmpty());
    QCOMPARE(cached.calls, 1);
}

// Three forms of refusal that must take the same path: two by HTTP status, one of them with a body
// that is not JSON, and one by body under status 200.
void TestSubscriptionFetch::refusedThenRetried_data()
{
    QTest::addColumn<HttpResponse>("refusal");
    QTest::newRow("401") << FakeHttp::json(401, {});
    QTest::newRow("403") << FakeHttp::text(403, "Forbidden");
    QTest::newRow("expired token in body") << expiredTokenBody();
}

void TestSubscriptionFetch::refusedThenRetried()
{
    QFETCH(HttpResponse, refusal);

    Fixture f;
    f.signIn(QStringLiteral("stale"));
    // The first GET gets the refusal and the second gets the record, so "2 Years" can only come
    // from the retry.
    f.fake.http.onSequence("GET", kCurrent, {refusal, subscription(QStringLiteral("24 months"))});
    f.fake.http.on("POST", kRefresh,
                   FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("fresh")}}));

    Fetch fetch;
    f.service.fetchCurrent(fetch.recorder());
    f.fake.settle();

    QCOMPARE(fetch.calls, 1);
    QCOMPARE(fetch.plan(), QStringLiteral("2 Years"));
    QCOMPARE(f.fake.http.count("GET", kCurrent), 2);
    QCOMPARE(f.fake.http.count("POST", kRefresh), 1);
    // The last GET must carry the refreshed token, which proves that the retry rebuilt its header
    // instead of resending the stale one.
    QCOMPARE(f.fake.http.last(kCurrent).header("Authorization"), QByteArray("Bearer fresh"));
}

// Both GETs are refused here. The second refusal must end in the cached record, not in another
// refresh, or a server that keeps refusing would cause an endless loop.
void TestSubscriptionFetch::refusedOnRetryGivesCache()
{
    Fixture f;
    f.signIn();
    f.primeCache();
    f.fake.http.on("GET", kCurrent, expiredTokenBody());
    f.fake.http.on("POST", kRefresh,
                   FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("fresh")}}));

    Fetch fetch;
    f.service.fetchCurrent(fetch.recorder());
    f.fake.settle();

    QCOMPARE(fetch.calls, 1);
    QCOMPARE(fetch.plan(), QStringLiteral("1 Year"));
    QCOMPARE(f.fake.http.count("GET", kCurrent), 2);
    QCOMPARE(f.fake.http.count("POST", kRefresh), 1);
}

// When the refresh itself fails there is no new token to retry with, so the GET count stays at 1.
// A transport error must not sign the user out either: the session stays resumable and keeps its
// old token.
void TestSubscriptionFetch::refreshFailureGivesCache()
{
    Fixture f;
    f.signIn(QStringLiteral("stale"));
    f.primeCache();
    f.fake.http.on("GET", kCurrent, FakeHttp::json(401, {}));
    f.fake.http.on("POST", kRefresh, FakeHttp::transportError());

    Fetch fetch;
    f.service.fetchCurrent(fetch.recorder());
    f.fake.settle();

    QCOMPARE(fetch.calls, 1);
    QCOMPARE(fetch.plan(), QStringLiteral("1 Year"));
    QCOMPARE(f.fake.http.count("GET", kCurrent), 1);
    QVERIFY(f.sm().hasResumableSession());
    QCOMPARE(f.sm().getAuthToken(), QStringLiteral("stale"));
}

// Answers that carry no usable record but are not refusals of the token, so they must not trigger
// a refresh. "Try later" reports failure without pointing at the sign-in.
void TestSubscriptionFetch::failuresKeepCache_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::newRow("transport error") << FakeHttp::transportError();
    QTest::newRow("server error page") << FakeHttp::text(500, "<html>oops</html>");
    QTest::newRow("success false") << FakeHttp::json(
        200, {{QStringLiteral("success"), false}, {QStringLiteral("message"), QStringLiteral("Try later")}});
    QTest::newRow("empty data") << FakeHttp::json(
        200, {{QStringLiteral("success"), true}, {QStringLiteral("data"), QJsonObject{}}});
    QTest::newRow("empty body") << FakeHttp::text(200, {});
}

void TestSubscriptionFetch::failuresKeepCache()
{
    QFETCH(HttpResponse, answer);

    Fixture f;
    f.signIn();
    f.primeCache();
    f.fake.http.on("GET", kCurrent, answer);
    // Created after primeCache(), whose own update would otherwise be counted.
    QSignalSpy updated(&f.service, &SubscriptionService::subscriptionUpdated);

    Fetch fetch;
    f.service.fetchCurrent(fetch.recorder());
    f.fake.settle();

    QCOMPARE(fetch.calls, 1);
    QCOMPARE(fetch.plan(), QStringLiteral("1 Year"));
    QCOMPARE(f.service.cached()->planName, QStringLiteral("1 Year"));
    QCOMPARE(updated.count(), 0);
    QCOMPARE(f.fake.http.count("POST", kRefresh), 0);
}

// Two overlapping fetches stay separate requests, and each caller gets its own answer. Each answer
// replaces the cache as it arrives, so the cache ends at "3 Months".
void TestSubscriptionFetch::lastAnswerDecides()
{
    Fixture f;
    f.signIn();
    f.fake.http.hold("GET", kCurrent);
    Fetch first, second;
    f.service.fetchCurrent(first.recorder());
    f.service.fetchCurrent(second.recorder());
    QCOMPARE(f.fake.http.pendingCount(), 2); // never merged

    // The held request made first is released first, which is why "6 months" belongs to the first
    // caller.
    f.fake.http.release(subscription(QStringLiteral("6 months")));
    f.fake.settle();
    f.fake.http.release(subscription(QStringLiteral("3 months")));
    f.fake.settle();
    QCOMPARE(first.plan(), QStringLiteral("6 Months"));
    QCOMPARE(second.plan(), QStringLiteral("3 Months"));
    QCOMPARE(f.service.cached()->planName, QStringLiteral("3 Months"));
}

// Supplies main() with an event loop but no GUI. The moc include below is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSubscriptionFetch)
#include "tst_subscription_fetch.moc"
