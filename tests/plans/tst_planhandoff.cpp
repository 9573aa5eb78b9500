// The hand-off to the web dashboard: one browser opening per tap, with the freshest token the
// refresh gives within 3 seconds, the stored one otherwise, in the address fragment.

#include "plans/planhandoff.h"
#include "platform/appconfig.h"
#include "session/sessionfixture.h"

#include <QTest>

namespace {
const QString kRefresh = QStringLiteral("/api/auth/refresh-token");
const QString kBase = QStringLiteral("https://dash.example.test");

struct Fixture : SessionFixture
{
    PlanHandoff handoff{session.get()};
    // Counts the completion callbacks. One tap must end in exactly one, whichever of the refresh
    // and the fallback comes first.
    int finished = 0;

    void open()
    {
        handoff.open([this] { ++finished; });
    }
    // Joins the parts without encoding, so it suits only tokens and device ids that need none. The
    // encoding itself is tested in address().
    QString handoffUrl(const QString &token)
    {
        return fake.config.dashboardBaseURL + "/auth/handoff#t=" + token + "&d=" + session->deviceId();
    }
    QStringList opened() const
    {
        QStringList out;
        for (const QUrl &u : fake.workspace.opened)
            out << u.toString();
        return out;
    }
};
} // namespace

class TestPlanHandoff : public QObject
{
    Q_OBJECT
private slots:
    void address_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "abc.def-ghi_1"
                               << "DEV-1" << kBase + "/auth/handoff#t=abc.def-ghi_1&d=DEV-1";
        // The query set keeps these as they are ...
        QTest::newRow("query characters kept") << "a+b/c="
                                               << "d?e" << kBase + "/auth/handoff#t=a+b/c=&d=d?e";
        // ... and encodes anything else.
        QTest::newRow("space, hash, percent, quote")
            << "a b#c%d\""
            << "é" << kBase + "/auth/handoff#t=a%20b%23c%25d%22&d=%C3%A9";
        // The device part is kept with an empty value, so the shape of the fragment does not
        // change.
        QTest::newRow("no device") << "tok"
                                   << "" << kBase + "/auth/handoff#t=tok&d=";
        // An empty token decides alone: the device is ignored and the address has no fragment.
        QTest::newRow("no token: the subscription page") << ""
                                                         << "DEV" << kBase + "/subscription";
    }
    void address()
    {
        QFETCH(QString, token);
        QFETCH(QString, device);
        QFETCH(QString, expected);
        // Compared fully encoded, because the default toString() shows some escapes decoded, such
        // as %20 as a space, and would hide what is really sent.
        QCOMPARE(PlanHandoff::address(kBase, token, device).toString(QUrl::FullyEncoded), expected);
    }

    void refreshedTokenOpensAtOnce()
    {
        Fixture f;
        f.signIn(QStringLiteral("stored"));
        f.fake.http.on("POST", kRefresh, FakeHttp::json(200, {{"accessToken", "fresh"}}));
        f.open();
        // Nothing is finished inside the tap itself; the refresh answer comes in settle().
        QCOMPARE(f.finished, 0);
        f.fake.settle();
        QCOMPARE(f.opened(), QStringList{f.handoffUrl("fresh")});
        QCOMPARE(f.finished, 1);
        // The fallback finds the opener spent.
        f.fake.time.advance(PlanHandoff::FallbackMs);
        QCOMPARE(f.fake.workspace.opened.size(), 1);
        QCOMPARE(f.finished, 1);
    }

    void failedRefreshUsesStoredToken()
    {
        Fixture f;
        f.signIn(QStringLiteral("stored"));
        f.fake.http.on("POST", kRefresh, FakeHttp::json(401, {{"message", "bad refresh token"}}));
        f.open();
        f.fake.settle();
        // The 401 opens the stored token during settle(), with no time advanced, so a failed
        // refresh does not wait for the fallback.
        QCOMPARE(f.opened(), QStringList{f.handoffUrl("stored")});
        f.fake.time.advance(PlanHandoff::FallbackMs);
        QCOMPARE(f.fake.workspace.opened.size(), 1);
    }

    void slowRefreshFallsBackAfterThreeSeconds()
    {
        Fixture f;
        f.signIn(QStringLiteral("stored"));
        // Keeps the request unanswered until release(), so the clock alone decides when the
        // browser opens.
        f.fake.http.hold("POST", kRefresh);
        f.open();
        // Stops one millisecond short of the limit, then steps over it, which pins the moment of
        // the fallback exactly.
        f.fake.time.advance(PlanHandoff::FallbackMs - 1);
        QVERIFY(f.fake.workspace.opened.isEmpty());
        QCOMPARE(f.finished, 0);
        f.fake.time.advance(1);
        QCOMPARE(f.opened(), QStringList{f.handoffUrl("stored")});
        // The late answer opens nothing more.
        QVERIFY(f.fake.http.release(FakeHttp::json(200, {{"accessToken", "late"}}), kRefresh));
        // Delivers the late answer. Had it opened the browser too, the user would see two pages
        // for one tap and the callback would run twice.
        f.fake.settle();
        QCOMPARE(f.fake.workspace.opened.size(), 1);
        QCOMPARE(f.finished, 1);
    }

    void noTokenOpensSubscriptionPage()
    {
        Fixture f;
        // There is no signIn before this, so the session has no token to hand over.
        f.open();
        // Advancing by the full fallback time covers both ways of getting here: opening at once,
        // or only when the timer fires.
        f.fake.time.advance(PlanHandoff::FallbackMs);
        QCOMPARE(f.opened(), QStringList{f.fake.config.dashboardBaseURL + "/subscription"});
        QCOMPARE(f.finished, 1);
    }
};

QTEST_GUILESS_MAIN(TestPlanHandoff)
#include "tst_planhandoff.moc"
