// The plan catalogue: one authorised GET, the answer cached for good, failures silent.

#include "plans/plancatalogue.h"
#include "plans/planrules.h"
#include "platform/appconfig.h"
#include "platform/settingskeys.h"
#include "session/sessionfixture.h"

#include <QJsonArray>
#include <QTest>

namespace {
const QString kPlans = QStringLiteral("/api/subscription/plans");
const QString kRefresh = QStringLiteral("/api/auth/refresh-token");

HttpResponse catalogue(const QJsonArray &data)
{
    return FakeHttp::json(200, {{QStringLiteral("success"), true}, {QStringLiteral("data"), data}});
}

// Leaves out "active", which counts as an active plan; the inactive one is written out by hand in
// the test that needs it.
QJsonObject entry(const QString &name, int months, double price)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("duration"), months},
            {QStringLiteral("price"), price}};
}

// Matches none of the catalogues answered below, so a cache that was kept can be told from one
// that was written again.
const QList<OstrelPlan> kCachedPlans{{QStringLiteral("Old"), 3, 20}};

struct Load
{
    int calls = 0;
    QList<OstrelPlan> plans;
    // The callback holds a plain pointer to this object, so the Load has to live for as long as
    // the callback may still run.
    std::function<void(const QList<OstrelPlan> &)> recorder()
    {
        return [this](const QList<OstrelPlan> &p) {
            ++calls;
            plans = p;
        };
    }
};

struct Fixture : SessionFixture
{
    // The session belongs to the base class, so it is built before the catalogue and destroyed
    // after it.
    PlanCatalogue catalogue{session.get()};

    // Writes the cache directly under the key the catalogue reads, in the encoding it reads,
    // without a request.
    void primeCache() { fake.defaults.setValue(SettingsKeys::PlansCache, PlanRules::encode(kCachedPlans)); }
};
} // namespace

class TestPlanCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void loadsSortsAndCaches()
    {
        Fixture f;
        f.signIn(QStringLiteral("tok"));
        f.primeCache();
        // The answer is out of order on purpose and holds an inactive plan. The expected list has
        // the 1-month plan first, then the 24-month one, and no "Old".
        f.fake.http.on("GET", kPlans,
                       catalogue({entry("2 Years", 24, 79.99), entry("1 Month", 1, 9.99),
                                  QJsonObject{{"name", "Old"}, {"duration", 6}, {"active", false}}}));
        Load load;
        f.catalogue.load(load.recorder());
        QCOMPARE(load.calls, 0); // the answer comes on a later turn
        f.fake.settle();

        const HttpRequest request = f.fake.http.last(kPlans);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.url.toString(), f.fake.config.dashboardBaseURL + kPlans);
        QCOMPARE(request.timeoutMs, 15000);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));

        const QList<OstrelPlan> expected{{"1 Month", 1, 9.99}, {"2 Years", 24, 79.99}};
        QCOMPARE(load.calls, 1);
        QCOMPARE(load.plans, expected);
        QCOMPARE(f.catalogue.cached(), expected);
        // The cache outlives the session and the catalogue object.
        f.relaunch();
        f.session->clearAllSessionData();
        // A new catalogue is built on the session as it stands after the relaunch, so the plans
        // can only come from the stored cache.
        QCOMPARE(PlanCatalogue(f.session.get()).cached(), expected);
    }

    void emptyAnswerClearsTheCache()
    {
        Fixture f;
        f.signIn();
        f.primeCache();
        f.fake.http.on("GET", kPlans, catalogue({}));
        Load load;
        f.catalogue.load(load.recorder());
        f.fake.settle();
        QCOMPARE(load.calls, 1);
        QVERIFY(load.plans.isEmpty());
        QVERIFY(f.catalogue.cached().isEmpty());
        // An empty answer is stored as an empty list. The key stays; it is not removed.
        QVERIFY(f.fake.defaults.contains(SettingsKeys::PlansCache));
    }

    void failuresKeepTheCache_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::newRow("offline") << FakeHttp::transportError();
        QTest::newRow("server error page") << FakeHttp::text(502, "<html>Bad gateway</html>");
        // Status 200 is not enough: "data" must be an array. An object there counts as a failure,
        // whereas an empty array clears the cache.
        QTest::newRow("no data array") << FakeHttp::json(200, {{"data", QJsonObject{{"name", "A"}}}});
        QTest::newRow("error object") << FakeHttp::json(500, {{"success", false}, {"message", "boom"}});
        // The refresh that follows a refused token fails too: silent, and not asked again.
        QTest::newRow("refused, refresh fails") << FakeHttp::json(401, {{"message", "Token expired"}});
    }
    void failuresKeepTheCache()
    {
        QFETCH(HttpResponse, answer);
        Fixture f;
        f.signIn(QStringLiteral("stale"));
        f.primeCache();
        f.fake.http.on("GET", kPlans, answer);
        // Matters for the 401 row, where the refused token leads to a refresh. Its failure must
        // end the load without a second GET.
        f.fake.http.on("POST", kRefresh, FakeHttp::transportError());
        Load load;
        f.catalogue.load(load.recorder());
        f.fake.settle();
        QCOMPARE(f.fake.http.count("GET", kPlans), 1);
        // A failure does not reach the callback, not even with an empty list, so callers must not
        // wait for it to learn that a load has ended.
        QCOMPARE(load.calls, 0);
        QCOMPARE(f.catalogue.cached(), kCachedPlans);
    }

    // An expired token is refreshed once and the catalogue asked again with the new one.
    void refusedTokenIsRefreshed()
    {
        Fixture f;
        f.signIn(QStringLiteral("stale"));
        // Answers are handed out in order: the first GET is refused, and the repeat after the
        // refresh gets the catalogue.
        f.fake.http.onSequence(
            "GET", kPlans,
            {FakeHttp::json(401, {{"message", "Token expired"}}), catalogue({entry("1 Year", 12, 59.99)})});
        f.fake.http.on("POST", kRefresh, FakeHttp::json(200, {{"accessToken", "fresh"}}));
        Load load;
        f.catalogue.load(load.recorder());
        f.fake.settle();
        QCOMPARE(f.fake.http.count("POST", kRefresh), 1);
        // One refused request and one repeat. A higher count would mean the retry is not limited
        // to once.
        QCOMPARE(f.fake.http.count("GET", kPlans), 2);
        QCOMPARE(f.fake.http.last(kPlans).header("Authorization"), QByteArray("Bearer fresh"));
        QCOMPARE(load.calls, 1);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(load.plans, (QList<OstrelPlan>{{"1 Year", 12, 59.99}}));
    }

    // A catalogue destroyed while its request is out neither calls back nor crashes.
    void answerAfterDestructionIsDropped()
    {
        Fixture f;
        f.signIn();
        f.fake.http.on("GET", kPlans, catalogue({entry("1 Month", 1, 9.99)}));
        Load load;
        {
            // The inner scope destroys the catalogue after load() has sent its request and before
            // settle() delivers the answer. The Load lives outside it, so a wrong call would be
            // counted.
            PlanCatalogue gone(f.session.get());
            gone.load(load.recorder());
        }
        f.fake.settle();
        QCOMPARE(load.calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestPlanCatalogue)
#include "tst_plancatalogue.moc"
