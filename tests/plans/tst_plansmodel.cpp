// The plans model on its own: the marks follow both the catalogue and the applied subscription,
// and views attached to it hear of every change (Qt's model contract, checked by the tester).
#include "plans/plansmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {
QStringList badges(const PlansModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.index(i).data(PlansModel::BadgeRole).toString();
    return out;
}
} // namespace

class TestPlansModel : public QObject
{
    Q_OBJECT
private slots:
    void marksFollowCatalogueAndSubscription_data()
    {
        QTest::addColumn<int>("months");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("changes"); // dataChanged signals the subscription caused
        QTest::newRow("no subscription") << 0 << QStringList{"", "", "Best value"} << 0;
        QTest::newRow("on the monthly plan") << 1 << QStringList{"Current", "", "Best value"} << 1;
        // The current plan's mark wins over the best value on the same row.
        QTest::newRow("on the best-value plan") << 24 << QStringList{"", "", "Current"} << 1;
        QTest::newRow("on a plan not on sale") << 6 << QStringList{"", "", "Best value"} << 1;
    }
    void marksFollowCatalogueAndSubscription()
    {
        QFETCH(int, months);
        QFETCH(QStringList, expected);
        QFETCH(int, changes);

        PlansModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setPlans({{"1 Month", 1, 10}, {"1 Year", 12, 60}, {"2 Years", 24, 80}});
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.index(1).data().toString(), QString("1 Year"));
        QCOMPARE(model.index(1).data(PlansModel::PriceRole).toString(), QString("€60"));

        model.setCurrentMonths(months);
        QCOMPARE(badges(model), expected);
        QCOMPARE(changed.size(), changes);
        if (changes)
            QCOMPARE(changed.last().at(2).value<QList<int>>(), QList<int>{PlansModel::BadgeRole});

        // A new catalogue keeps the subscription's mark and finds its own best value.
        model.setPlans({{"1 Month", 1, 5}, {"2 Years", 24, 200}});
        QCOMPARE(resets.size(), 2);
        QCOMPARE(badges(model),
                 (QStringList{months == 1 ? "Current" : "Best value", months == 24 ? "Current" : ""}));
    }
};

QTEST_GUILESS_MAIN(TestPlansModel)
#include "tst_plansmodel.moc"
