// The Subscription screen over fakes: what the current plan card, the plan rows and the reseller
// card show, the period bar, and the purchase button's hand-off.

#include "plans/planrules.h"
#include "plans/upgradeviewcontroller.h"
#include "platform/appconfig.h"
#include "platform/settingskeys.h"
#include "session/sessionfixture.h"
#include "theme/ostrelclickview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QJsonArray>
#include <QTest>

Q_DECLARE_METATYPE(OstrelSubscription)

namespace {
const QString kPlans = QStringLiteral("/api/subscription/plans");
const QString kCurrent = QStringLiteral("/api/subscription/current");
const QString kRefresh = QStringLiteral("/api/auth/refresh-token");

const QList<OstrelPlan> kThree{{"1 Month", 1, 9.99}, {"1 Year", 12, 59.99}, {"2 Years", 24, 79.99}};

HttpResponse catalogue(const QList<OstrelPlan> &plans)
{
    return FakeHttp::json(200, {{"data", QJsonDocument::fromJson(PlanRules::encode(plans)).array()}});
}

struct Fixture : SessionFixture
{
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, BundleInfo::forRunningApp().resourcesPath};
    SubscriptionService subscriptions{session.get()};
    std::unique_ptr<UpgradeViewController> screen;

    Fixture()
    {
        fake.config.websiteDomain = QStringLiteral("ostrel.example");
        signIn(QStringLiteral("stored"));
    }
    UpgradeViewController &make()
    {
        screen = std::make_unique<UpgradeViewController>(session.get(), &subscriptions);
        screen->resize(812, 680);
        return *screen;
    }
    QStringList badges() const
    {
        QStringList out;
        for (const auto &r : screen->rowTexts())
            out << r.badge;
        return out;
    }
};

OstrelSubscription record(const QString &plan, qint64 days)
{
    OstrelSubscription s;
    s.planName = plan;
    s.daysLeft = days;
    return s;
}
} // namespace

class TestUpgradeScreen : public QObject
{
    Q_OBJECT
private slots:
    // The cached catalogue shows at once; showing the screen asks for the subscription and the
    // catalogue again and redraws with both.
    void showsCacheThenFetches()
    {
        Fixture f;
        f.fake.defaults.setValue(SettingsKeys::PlansCache, PlanRules::encode({{"Old", 3, 20}}));
        f.fake.http.on(
            "GET", kCurrent,
            FakeHttp::json(
                200, {{"data",
                       QJsonObject{{"subscription", QJsonObject{{"plan", "12 months"},
                                                                {"status", "active"},
                                                                {"startDate", "2026-03-01T12:00:00Z"},
                                                                {"expiryDate", "2026-09-09T12:00:00Z"}}}}}}));
        f.fake.http.on("GET", kPlans, catalogue(kThree));
        UpgradeViewController &s = f.make();
        QCOMPARE(s.planName()->text(), QStringLiteral("Checking your plan…"));
        QCOMPARE(s.rowTexts().size(), 1);
        QCOMPARE(s.rowTexts()[0].name, QStringLiteral("Old"));

        s.show();
        f.fake.settle();
        QCOMPARE(f.fake.http.count("GET", kCurrent), 1);
        QCOMPARE(f.fake.http.count("GET", kPlans), 1);
        QCOMPARE(s.planName()->text(), QStringLiteral("1 Year"));
        const auto rows = s.rowTexts();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].detail, QStringLiteral("1 month of full access"));
        QCOMPARE(rows[0].price, QStringLiteral("€9.99"));
        QCOMPARE(rows[2].detail, QStringLiteral("2 years of full access · €3.33/mo"));
        QCOMPARE(f.badges(), (QStringList{"", "Current", "Best value"}));
        QCOMPARE(s.planList()->height(), 3 * 64);
    }

    void emptyCatalogueClearsListAndCache()
    {
        Fixture f;
        f.fake.defaults.setValue(SettingsKeys::PlansCache, PlanRules::encode(kThree));
        f.fake.http.on("GET", kPlans, catalogue({}));
        UpgradeViewController &s = f.make();
        QCOMPARE(s.rowTexts().size(), 3);
        s.loadPlans();
        f.fake.settle();
        QVERIFY(s.rowTexts().isEmpty());
        QVERIFY(s.plans().isEmpty());
        QVERIFY(PlanRules::decode(f.fake.defaults.dataForKey(SettingsKeys::PlansCache)).isEmpty());
        QCOMPARE(s.planList()->height(), 60);
    }

    void failedCatalogueKeepsRows()
    {
        Fixture f;
        f.fake.defaults.setValue(SettingsKeys::PlansCache, PlanRules::encode(kThree));
        f.fake.http.on("GET", kPlans, FakeHttp::text(502, "<html/>"));
        UpgradeViewController &s = f.make();
        s.loadPlans();
        f.fake.settle();
        QCOMPARE(s.rowTexts().size(), 3);
    }

    void card_data()
    {
        QTest::addColumn<OstrelSubscription>("sub");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("days");
        QTest::addColumn<bool>("reseller");
        OstrelSubscription paid = record("1 Year", 200);
        paid.statusText = "Canceled";
        QTest::newRow("paid") << paid << "1 Year"
                              << "Canceled"
                              << "200 days left" << false;
        QTest::newRow("one day, blank names") << record("", 1) << "Premium"
                                              << "Active"
                                              << "1 day left" << false;
        QTest::newRow("no days left") << record("1 Year", 0) << "No active plan"
                                      << "Pick a plan to keep every location unlocked."
                                      << "" << false;
        OstrelSubscription resold = record("1 Month", 20);
        resold.resellerMessage = "For upgrading or renewing please contact your reseller.";
        QTest::newRow("reseller") << resold << "1 Month"
                                  << "Active"
                                  << "20 days left" << true;
        OstrelSubscription blankReseller = record("1 Month", 20);
        blankReseller.resellerMessage = QString();
        QTest::newRow("empty reseller message") << blankReseller << "1 Month"
                                                << "Active"
                                                << "20 days left" << false;
    }
    void card()
    {
        QFETCH(OstrelSubscription, sub);
        QFETCH(QString, name);
        QFETCH(QString, status);
        QFETCH(QString, days);
        QFETCH(bool, reseller);
        Fixture f;
        UpgradeViewController &s = f.make();
        s.show();
        s.applyCurrent(sub);
        QCOMPARE(s.planName()->text(), name);
        QCOMPARE(s.planStatus()->text(), status);
        QCOMPARE(s.daysLeft()->text(), days);
        QCOMPARE(s.resellerCard()->isVisible(), reseller);
        QCOMPARE(s.getPlanButton()->isVisible(), !reseller);
        QCOMPARE(s.getPlanNote()->isVisible(), !reseller);
        QCOMPARE(s.resellerText()->text(), sub.resellerMessage.value_or(QString()));
        // The document reaches 36 below whichever of the two shows.
        QWidget *last = reseller ? static_cast<QWidget *>(s.resellerCard()) : s.getPlanNote();
        QCOMPARE(last->parentWidget()->height(), last->geometry().bottom() + 1 + 36);
    }

    // With a reseller the hand-off cannot start, even when asked directly.
    void resellerTapOpensNothing()
    {
        Fixture f;
        f.fake.http.on("POST", kRefresh, FakeHttp::json(200, {{"accessToken", "fresh"}}));
        UpgradeViewController &s = f.make();
        OstrelSubscription resold = record("1 Month", 20);
        resold.resellerMessage = "Call us";
        s.applyCurrent(resold);
        s.getPlanTapped();
        f.fake.time.advance(5000);
        QVERIFY(f.fake.workspace.opened.isEmpty());
        QCOMPARE(f.fake.http.count("POST", kRefresh), 0);
    }

    void bar_data()
    {
        QTest::addColumn<int>("startDaysAgo"); // -1: no start
        QTest::addColumn<int>("endInDays");    // -1: no expiry
        QTest::addColumn<double>("fraction");
        QTest::newRow("start") << 0 << 30 << 1.0;
        QTest::newRow("half") << 15 << 15 << 0.5;
        QTest::newRow("end") << 30 << 0 << 0.0;
        QTest::newRow("no start") << -1 << 15 << 0.0;
        QTest::newRow("no expiry") << 15 << -1 << 0.0;
    }
    void bar()
    {
        QFETCH(int, startDaysAgo);
        QFETCH(int, endInDays);
        QFETCH(double, fraction);
        Fixture f;
        UpgradeViewController &s = f.make();
        s.show();
        const QDateTime now = f.fake.time.now();
        OstrelSubscription sub = record("1 Month", 15);
        if (startDaysAgo >= 0)
            sub.startDate = now.addDays(-startDaysAgo);
        if (endInDays >= 0)
            sub.expiryDate = now.addDays(endInDays);
        s.applyCurrent(sub);
        QVERIFY(s.barTrack()->width() > 100);
        QCOMPARE(s.barFill()->width(), qRound(fraction * s.barTrack()->width()));
        // A wider window gives a wider track; the fill keeps its share.
        s.resize(1000, 680);
        QCOMPARE(s.barFill()->width(), qRound(fraction * s.barTrack()->width()));
    }

    // Two quick clicks open the browser once; the button comes back after the hand-off.
    void doubleClickOpensOnce()
    {
        Fixture f;
        f.fake.http.hold("POST", kRefresh);
        UpgradeViewController &s = f.make();
        s.show();
        QCOMPARE(s.getPlanButtonTitle(), QStringLiteral("Get a plan on ostrel.example"));
        QTest::mouseClick(s.getPlanButton(), Qt::LeftButton);
        QTest::mouseClick(s.getPlanButton(), Qt::LeftButton);
        s.getPlanTapped();
        QCOMPARE(s.getPlanButtonTitle(), QStringLiteral("Opening…"));
        QVERIFY(!s.getPlanButton()->isEnabled());
        f.fake.time.advance(3000);
        QCOMPARE(f.fake.workspace.opened.size(), 1);
        QVERIFY(f.fake.workspace.opened[0].toString().contains("#t=stored&d="));
        QVERIFY(s.getPlanButton()->isEnabled());
        QCOMPARE(s.getPlanButtonTitle(), QStringLiteral("Get a plan on ostrel.example"));
        f.fake.http.release(FakeHttp::json(200, {{"accessToken", "fresh"}}), kRefresh);
        f.fake.settle();
        f.fake.time.advance(10000);
        QCOMPARE(f.fake.workspace.opened.size(), 1);
        QCOMPARE(f.fake.http.count("POST", kRefresh), 1);
    }
};

QTEST_MAIN(TestUpgradeScreen)
#include "tst_upgrade_screen.moc"
