// The Subscription screen's rules that need no view: reading the catalogue, the marks on the
// plan rows, the texts and the period bar.

#include "plans/planrules.h"
#include "session/subscriptionservice.h"

#include <QLocale>
#include <QTest>

#include <limits>

// Types used as test data columns must be known to the meta-type system, and so must each list or
// optional of them that is used as a column.
Q_DECLARE_METATYPE(OstrelPlan)
Q_DECLARE_METATYPE(QList<OstrelPlan>)
Q_DECLARE_METATYPE(std::optional<OstrelSubscription>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)

namespace {

OstrelPlan plan(const QString &name, int months, double price)
{
    return OstrelPlan{name, months, price};
}

// Per month these cost 9.99, about 5.00 and about 3.33, so the last plan is the best value. The
// names differ from those of the subscription service, so a match by name would fail.
const QList<OstrelPlan> kThree{plan("Monthly", 1, 9.99), plan("Yearly", 12, 59.99),
                               plan("Two years", 24, 79.99)};

// A running subscription by default. Tests change one property at a time, so a lost mark can be
// traced to that property.
OstrelSubscription paid(const QString &planName, qint64 daysLeft = 200)
{
    OstrelSubscription s;
    s.planName = planName;
    s.daysLeft = daysLeft;
    return s;
}

// Works out the current duration and the best value once for the whole list, then asks for the
// mark of each row. The result has one entry per plan, empty where a row has no mark.
QStringList badges(const QList<OstrelPlan> &plans, const std::optional<OstrelSubscription> &sub)
{
    const int current = PlanRules::currentMonths(sub);
    const QString best = PlanRules::bestValueName(plans);
    QStringList out;
    for (const OstrelPlan &p : plans)
        out << PlanRules::badge(p, current, best);
    return out;
}

} // namespace

class TestPlanRules : public QObject
{
    Q_OBJECT
private slots:
    void catalogue_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<OstrelPlan>>("expected");
        // Numbers given as text are not converted, so "12" reads as 0. "Free" and "Year" then tie
        // at 0 and keep the order of the answer, so the sort has to be stable.
        QTest::newRow("sorted by duration, missing numbers read 0")
            << QByteArray(R"({"data":[{"name":"2 Years","duration":24,"price":79.99},
                                     {"name":"Monthly","duration":1,"price":9.99},
                                     {"name":"Free"},
                                     {"name":"Year","duration":"12","price":"59.99"}]})")
            << true
            << QList<OstrelPlan>{plan("Free", 0, 0), plan("Year", 0, 0), plan("Monthly", 1, 9.99),
                                 plan("2 Years", 24, 79.99)};
        // Only a real false or the number 0 drops a plan. The text "no" keeps it, as does leaving
        // the field out.
        QTest::newRow("active filter: false and 0 drop, absent and text keep")
            << QByteArray(R"({"data":[{"name":"A","duration":1,"active":false},
                                     {"name":"B","duration":2,"active":0},
                                     {"name":"C","duration":3,"active":true},
                                     {"name":"D","duration":4,"active":"no"},
                                     {"name":"E","duration":5}]})")
            << true << QList<OstrelPlan>{plan("C", 3, 0), plan("D", 4, 0), plan("E", 5, 0)};
        // One bad entry is skipped without spoiling the rest of the array.
        QTest::newRow("name must be non-empty text; non-objects skipped")
            << QByteArray(R"({"data":[{"name":"","duration":1},{"name":7,"duration":2},{"duration":3},
                                     "x",4,null,{"name":"Ok","duration":6}]})")
            << true << QList<OstrelPlan>{plan("Ok", 6, 0)};
        // A plain conversion of 1e300 to int is undefined in C++, so the value is clamped to the
        // limits of int first. 2.9 becomes 2, not 3.
        QTest::newRow("durations beyond an int saturate, fractions truncate")
            << QByteArray(R"({"data":[{"name":"Huge","duration":1e300},{"name":"Two","duration":2.9},
                                     {"name":"Below","duration":-1e300}]})")
            << true
            << QList<OstrelPlan>{plan("Below", std::numeric_limits<int>::min(), 0), plan("Two", 2, 0),
                                 plan("Huge", std::numeric_limits<int>::max(), 0)};
        // An empty array is a valid answer with no plans. The rows below are unreadable instead,
        // and the flag is what lets a caller clear the cache in one case and keep it in the other.
        QTest::newRow("empty data clears") << QByteArray(R"({"data":[]})") << true << QList<OstrelPlan>{};
        QTest::newRow("data not an array")
            << QByteArray(R"({"data":{"name":"A"}})") << false << QList<OstrelPlan>{};
        QTest::newRow("no data") << QByteArray(R"({"success":true})") << false << QList<OstrelPlan>{};
        QTest::newRow("top-level array") << QByteArray(R"([{"name":"A"}])") << false << QList<OstrelPlan>{};
        QTest::newRow("not JSON") << QByteArray("<html>502</html>") << false << QList<OstrelPlan>{};
    }
    void catalogue()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        QFETCH(QList<OstrelPlan>, expected);
        // The optional is empty for an unreadable body and holds a list, possibly an empty one,
        // for a readable one.
        const auto got = PlanRules::parseCatalogue(body);
        QCOMPARE(got.has_value(), readable);
        if (got) {
            QCOMPARE(*got, expected);
            // What is cached reads back as it was.
            QCOMPARE(PlanRules::decode(PlanRules::encode(*got)), expected);
        }
    }

    void cacheThatIsNotAnArrayReadsEmpty()
    {
        QVERIFY(PlanRules::decode(QByteArray()).isEmpty());
        // The cache holds a bare array, not the answer with its "data" wrapper, so the wrapped
        // form reads as empty.
        QVERIFY(PlanRules::decode(R"({"data":[{"name":"A"}]})").isEmpty());
        // Reading the cache applies the name rule again, so the entry with an empty name is
        // dropped here too.
        QCOMPARE(PlanRules::decode(R"([{"name":"A","duration":1,"price":2.5},{"name":""}])"),
                 QList<OstrelPlan>{plan("A", 1, 2.5)});
    }

    void monthsForPlanName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("months");
        // The display names the subscription service hands out.
        QTest::newRow("2 Years") << "2 Years" << 24;
        QTest::newRow("1 Year") << "1 Year" << 12;
        QTest::newRow("6 Months") << "6 Months" << 6;
        QTest::newRow("3 Months") << "3 Months" << 3;
        QTest::newRow("1 Month") << "1 Month" << 1;
        // 0 means that the name tells no duration, and such a subscription marks no plan as
        // current.
        QTest::newRow("Premium") << "Premium" << 0;
        // Upper case is accepted too, so the match does not depend on case.
        QTest::newRow("24 before year") << "24 MONTHS" << 24;
        // Guards the order of the rules: a test for "month" ahead of the one for "12" would answer
        // 1.
        QTest::newRow("12 before month") << "12 months" << 12;
        // The rules look for text inside the name, and "36" contains a "6". A new duration
        // therefore needs its rule ahead of every rule whose text it contains.
        QTest::newRow("first rule wins: 36 reads 6") << "36 months" << 6;
        QTest::newRow("Free Trial") << "Free Trial" << 0;
    }
    void monthsForPlanName()
    {
        QFETCH(QString, name);
        QFETCH(int, months);
        QCOMPARE(PlanRules::monthsForPlanName(name), months);
    }

    void marks_data()
    {
        QTest::addColumn<QList<OstrelPlan>>("plans");
        QTest::addColumn<std::optional<OstrelSubscription>>("subscription");
        QTest::addColumn<QStringList>("expected");
        const std::optional<OstrelSubscription> none;
        QTest::newRow("three plans, no subscription") << kThree << none << QStringList{"", "", "Best value"};
        // 5 / 1, 60 / 12 and 120 / 24 all come to 5 a month. Only a strictly lower price may
        // replace the plan found so far.
        QTest::newRow("equal monthly price: the earlier wins")
            << QList<OstrelPlan>{plan("A", 1, 5), plan("B", 12, 60), plan("C", 24, 120)} << none
            << QStringList{"Best value", "", ""};
        // With one plan in the list there is nothing to be better than, so the mark is left out.
        QTest::newRow("a single plan is never best value")
            << QList<OstrelPlan>{plan("A", 12, 60)} << none << QStringList{""};
        // At a price of 0 the first two would win every comparison, and a duration of 0 would also
        // mean dividing by zero. B is left, and is marked because the list itself holds more than
        // one plan.
        QTest::newRow("unpriced plans do not compete")
            << QList<OstrelPlan>{plan("Free", 0, 0), plan("A", 1, 0), plan("B", 3, 12)} << none
            << QStringList{"", "", "Best value"};
        // A has a duration but no price, B a price but no duration. A plan needs both to compete.
        QTest::newRow("no priced plan: none")
            << QList<OstrelPlan>{plan("A", 1, 0), plan("B", 0, 9)} << none << QStringList{"", ""};
        // "1 Year" becomes 12 months, which matches the plan called "Yearly". The match goes by
        // duration, not by name.
        QTest::newRow("1 Year subscription marks the 12-month plan")
            << kThree << std::optional(paid("1 Year")) << QStringList{"", "Current", "Best value"};
        // The 24-month plan earns both marks, but a row shows one. "Best value" does not move on
        // to another plan.
        QTest::newRow("Current outranks Best value on the same row")
            << kThree << std::optional(paid("2 Years")) << QStringList{"", "", "Current"};
        // Same plan name as the row that marks "Yearly" as current, so the trial flag alone makes
        // the difference.
        OstrelSubscription trial = paid("1 Year");
        trial.isTrial = true;
        QTest::newRow("a trial marks nothing current")
            << kThree << std::optional(trial) << QStringList{"", "", "Best value"};
        QTest::newRow("no days left marks nothing current")
            << kThree << std::optional(paid("1 Year", 0)) << QStringList{"", "", "Best value"};
        // The name gives 0 months, which must not be taken for the duration of a plan.
        QTest::newRow("Premium matches no plan")
            << kThree << std::optional(paid("Premium")) << QStringList{"", "", "Best value"};
    }
    void marks()
    {
        QFETCH(QList<OstrelPlan>, plans);
        QFETCH(std::optional<OstrelSubscription>, subscription);
        QFETCH(QStringList, expected);
        QCOMPARE(badges(plans, subscription), expected);
    }

    void texts_data()
    {
        QTest::addColumn<OstrelPlan>("plan");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("price");
        QTest::newRow("1 month: no monthly price") << kThree[0] << "1 month of full access"
                                                   << "€9.99";
        // 59.99 / 12 is 4.99917. That is not a whole amount, so it is shown with cents and rounds
        // to 5.00. Whether cents are shown is decided before rounding, not after.
        QTest::newRow("12 months") << kThree[1] << "12 months of full access · €5.00/mo"
                                   << "€59.99";
        // 24 and 36 months are written as years, but 12 stays in months.
        QTest::newRow("24 months") << kThree[2] << "2 years of full access · €3.33/mo"
                                   << "€79.99";
        // 180 / 36 is exactly 5, so no cents are shown, unlike the 5.00 of the 12-month plan.
        QTest::newRow("36 months, whole price") << plan("X", 36, 180) << "3 years of full access · €5/mo"
                                                << "€180";
        QTest::newRow("6 months") << plan("X", 6, 30) << "6 months of full access · €5/mo"
                                  << "€30";
        // Without a price the monthly part is left out rather than shown as €0/mo.
        QTest::newRow("unpriced") << plan("X", 6, 0) << "6 months of full access"
                                  << "€0";
        QTest::newRow("no duration") << plan("X", 0, 10) << "Full access to every location"
                                     << "€10";
        // A negative duration can come out of the catalogue reader, so the text must treat it like
        // a missing one.
        QTest::newRow("negative duration") << plan("X", -3, 10) << "Full access to every location"
                                           << "€10";
        QTest::newRow("thousands") << plan("X", 1, 1234.5) << "1 month of full access"
                                   << "€1,234.50";
    }
    void texts()
    {
        QFETCH(OstrelPlan, plan);
        QFETCH(QString, detail);
        QFETCH(QString, price);
        QCOMPARE(PlanRules::detailText(plan), detail);
        QCOMPARE(PlanRules::money(plan.price), price);
    }

    // Prices are Irish English even when the process runs in German.
    void moneyIgnoresTheProcessLocale()
    {
        // The default locale belongs to the whole process. The results are collected first and the
        // locale is put back before the compares, since a failing QCOMPARE returns at once and
        // would leave German set for the tests that follow.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString whole = PlanRules::money(60);
        const QString cents = PlanRules::money(59.99);
        const QString big = PlanRules::money(1234.5);
        const QString detail = PlanRules::detailText(kThree[2]);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(whole, QStringLiteral("€60"));
        QCOMPARE(cents, QStringLiteral("€59.99"));
        QCOMPARE(big, QStringLiteral("€1,234.50"));
        QCOMPARE(detail, QStringLiteral("2 years of full access · €3.33/mo"));
    }

    void shortDate_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<std::optional<QDateTime>>("date");
        QTest::addColumn<QString>("expected");
        // Noon UTC falls on the same day in the test's zone, so these rows check the format and
        // nothing else.
        const QDateTime march(QDate(2026, 3, 3), QTime(12, 0), Qt::UTC);
        QTest::newRow("English") << "en_GB" << std::optional(march) << "3 Mar 2026";
        // The month name follows the locale, but the order of day, month and year stays the same,
        // without the dot usual in German.
        QTest::newRow("German") << "de_DE" << std::optional(march) << "3 März 2026";
        QTest::newRow("no date") << "en_GB" << std::optional<QDateTime>() << "";
        // Shown in the user's zone (the test runs in UTC+1 in winter).
        QTest::newRow("local day") << "en_GB"
                                   << std::optional(QDateTime(QDate(2026, 1, 31), QTime(23, 30), Qt::UTC))
                                   << "1 Feb 2026";
    }
    void shortDate()
    {
        QFETCH(QString, locale);
        QFETCH(std::optional<QDateTime>, date);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(locale));
        const QString got = PlanRules::shortDate(date);
        // Put back before the compare, so a failure cannot leave the row's locale behind.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(got, expected);
    }

    void periodFraction_data()
    {
        QTest::addColumn<std::optional<QDateTime>>("start");
        QTest::addColumn<std::optional<QDateTime>>("expiry");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<double>("fraction");
        // With a period of 30 days, the fraction is the time left divided by 30 days: full at the
        // start, empty at the expiry.
        const QDateTime s(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime e = s.addDays(30);
        const std::optional<QDateTime> S(s), E(e), none;
        QTest::newRow("at the start: full") << S << E << s << 1.0;
        // Two days early would give 32 / 30, so the result is capped at 1. After the expiry it is
        // held at 0 in the same way.
        QTest::newRow("before the start: full") << S << E << s.addDays(-2) << 1.0;
        QTest::newRow("half way") << S << E << s.addDays(15) << 0.5;
        // Three quarters of 30 days is 1,944,000 seconds, or 22.5 days. That leaves 7.5 of 30
        // days, which is 0.25.
        QTest::newRow("a quarter left") << S << E << s.addSecs(3600 * 24 * 30 * 3 / 4) << 0.25;
        QTest::newRow("at the expiry: empty") << S << E << e << 0.0;
        QTest::newRow("after the expiry: empty") << S << E << e.addDays(3) << 0.0;
        // Without both ends there is no period to measure, so the bar is empty rather than full.
        QTest::newRow("no start") << none << E << s.addDays(15) << 0.0;
        QTest::newRow("no expiry") << S << none << s.addDays(15) << 0.0;
        // A period of no length would mean dividing by zero. It reads as empty, although the time
        // is also at its start, which otherwise means full.
        QTest::newRow("empty period") << S << S << s << 0.0;
        QTest::newRow("reversed period") << E << S << s.addDays(15) << 0.0;
    }
    void periodFraction()
    {
        QFETCH(std::optional<QDateTime>, start);
        QFETCH(std::optional<QDateTime>, expiry);
        QFETCH(QDateTime, now);
        QFETCH(double, fraction);
        // QCOMPARE allows doubles a tiny relative difference, but next to 0.0 that leaves no room,
        // so the empty cases must give exactly 0.
        QCOMPARE(PlanRules::periodFraction(start, expiry, now), fraction);
    }
};

QTEST_GUILESS_MAIN(TestPlanRules)
#include "tst_planrules.moc"
