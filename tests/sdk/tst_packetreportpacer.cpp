/*
 * Table-driven checks of when traffic totals are worth reporting and how long to wait between
 * looks at them. One test feeds a pacer pairs of total and time in order and compares the whole
 * series of answers, since each answer depends on the last total reported. The other calls a
 * static function that turns a rate and a step into an interval. Time is passed in as a number, so
 * nothing waits.
 */
#include "atom/packetreportpacer.h"

#include <QTest>

using Seen = QList<QPair<qint64, qint64>>; // (total, ms) as the engine sees them

class TestPacketReportPacer : public QObject
{
    Q_OBJECT

private slots:
    void reportsOnlyNews_data()
    {
        QTest::addColumn<qint64>("step");
        QTest::addColumn<Seen>("seen");
        QTest::addColumn<QList<bool>>("reported");
        const qint64 mb = 1'000'000;
        // The step counts from the last reported total, here 10: 1,000,009 has grown by 999,999
        // and stays quiet, 1,000,010 reaches the step.
        QTest::newRow("the first totals at once, then each step")
            << mb << Seen{{10, 1000},      {mb / 2, 2000},  {mb + 9, 3000},
                          {mb + 10, 4000}, {mb + 11, 5000}, {2 * mb + 10, 6000}}
            << QList<bool>{true, false, false, true, false, true};
        // The quiet interval counts from the report at 1000 ms, so 30,999 is one millisecond short
        // and 31,000 is due.
        QTest::newRow("a trickle every quiet interval")
            << mb << Seen{{0, 1000}, {100, 2000}, {200, 30'999}, {300, 31'000}, {400, 32'000}}
            << QList<bool>{true, false, false, true, false};
        QTest::newRow("unchanged totals never")
            << mb << Seen{{500, 0}, {500, 31'000}, {500, 120'000}} << QList<bool>{true, false, false};
        QTest::newRow("falling totals are a new session")
            << mb << Seen{{5 * mb, 0}, {1000, 1000}, {2000, 2000}} << QList<bool>{true, true, false};
        QTest::newRow("step 0: every change")
            << qint64(0) << Seen{{1, 0}, {2, 1}, {2, 2}, {3, 3}} << QList<bool>{true, true, false, true};
    }
    void reportsOnlyNews()
    {
        QFETCH(qint64, step);
        QFETCH(Seen, seen);
        QFETCH(QList<bool>, reported);
        PacketReportPacer pacer(step, 30'000);
        QList<bool> got;
        for (const auto &[total, ms] : seen)
            got.append(pacer.shouldReport(total, ms));
        QCOMPARE(got, reported);

        // A new session reports its first totals, whatever came before.
        pacer.reset();
        QVERIFY(pacer.shouldReport(seen.last().first, seen.last().second));
    }

    void intervalFollowsTheRate_data()
    {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<qint64>("intervalMs");
        QTest::newRow("idle: the quiet interval") << qint64(0) << qint64(1'000'000) << qint64(30'000);
        QTest::newRow("a trickle: the quiet interval")
            << qint64(1'000) << qint64(1'000'000) << qint64(30'000);
        QTest::newRow("200 kB/s: every 5 s") << qint64(200'000) << qint64(1'000'000) << qint64(5'000);
        // 1,000,000 / 300,000 is 3333.3 ms; 3333 ms would carry only 999,900 bytes, so the result
        // goes up to 3334.
        QTest::newRow("rounded up to carry the step")
            << qint64(300'000) << qint64(1'000'000) << qint64(3'334);
        QTest::newRow("busy: never more often than the minimum")
            << qint64(50'000'000) << qint64(1'000'000) << qint64(1'000);
        // Step 0 outweighs the idle rate, which with a real step gives 30,000 ms.
        QTest::newRow("step 0: the minimum") << qint64(0) << qint64(0) << qint64(1'000);
    }
    void intervalFollowsTheRate()
    {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(qint64, step);
        QFETCH(qint64, intervalMs);
        QCOMPARE(PacketReportPacer::intervalMs(bytesPerSecond, step, 1'000, 30'000), intervalMs);
    }
};

QTEST_APPLESS_MAIN(TestPacketReportPacer)
#include "tst_packetreportpacer.moc"
