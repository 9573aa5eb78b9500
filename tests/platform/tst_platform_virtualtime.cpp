/*
 * Checks a clock moved by hand together with the task queue that runs on it. Work enters through
 * post, after and every, and runs on the calling thread inside runPending or advance, by due time
 * and then by order of scheduling. While advancing, the clock stops at each due moment, so a task
 * reads the time it was due. Timers follow the monotonic count, while the wall clock can be set
 * separately.
 */
#include "support/virtualtime.h"

#include <QTest>

#include <thread>

class TestVirtualTime : public QObject
{
    Q_OBJECT

private slots:
    void nothingRunsUntilAdvanced();
    void dueOrderThenSchedulingOrder();
    void workScheduledWhileRunning();
    void repeatingTimer();
    void cancelFromInside();
    void contextDeath();
    void wallClock();
    void postFromAnotherThread();
};

void TestVirtualTime::nothingRunsUntilAdvanced()
{
    VirtualTime t;
    int runs = 0;
    t.post([&] { ++runs; });
    const TimerId id = t.after(100, [&] { ++runs; });
    QCOMPARE(runs, 0);
    QVERIFY(t.isActive(id));
    // Runs what is due now without moving time, so the posted task runs and the 100 ms timer
    // stays.
    t.runPending();
    QCOMPARE(runs, 1);
    // The due moment is inclusive: nothing happens at 99, and the timer fires at exactly 100.
    t.advance(99);
    QCOMPARE(runs, 1);
    t.advance(1);
    QCOMPARE(runs, 2);
    QVERIFY(!t.isActive(id));
    QCOMPARE(t.pendingCount(), std::size_t(0));
}

void TestVirtualTime::dueOrderThenSchedulingOrder()
{
    VirtualTime t;
    QStringList log;
    t.after(300, [&] { log << QStringLiteral("c@%1").arg(t.monotonicMs()); });
    t.after(100, [&] { log << QStringLiteral("a@%1").arg(t.monotonicMs()); });
    t.after(100, [&] { log << QStringLiteral("b@%1").arg(t.monotonicMs()); });
    t.post([&] { log << QStringLiteral("p@%1").arg(t.monotonicMs()); });
    t.after(-5, [&] { log << QStringLiteral("n@%1").arg(t.monotonicMs()); }); // negative: as soon as possible
    t.advance(1000);
    // The delay of -5 counts as 0, so n follows p, which was scheduled earlier; kept as -5 it
    // would have sorted first.
    QCOMPARE(log, (QStringList{"p@0", "n@0", "a@100", "b@100", "c@300"}));
    QCOMPARE(t.monotonicMs(), std::int64_t(1000));
}

void TestVirtualTime::workScheduledWhileRunning()
{
    VirtualTime t;
    QStringList log;
    // Delays set inside a task count from that task's due time: 100 + 50 = 150 falls within this
    // advance, while 100 + 500 = 600 stays pending.
    t.after(100, [&] {
        log << QStringLiteral("outer@%1").arg(t.monotonicMs());
        t.post([&] { log << QStringLiteral("posted@%1").arg(t.monotonicMs()); });
        t.after(50, [&] { log << QStringLiteral("later@%1").arg(t.monotonicMs()); });
        t.after(500, [&] { log << QStringLiteral("beyond@%1").arg(t.monotonicMs()); });
    });
    t.advance(200);
    QCOMPARE(log, (QStringList{"outer@100", "posted@100", "later@150"}));
    QCOMPARE(t.pendingCount(), std::size_t(1));
    t.advance(400);
    QCOMPARE(log.last(), QStringLiteral("beyond@600"));
}

void TestVirtualTime::repeatingTimer()
{
    VirtualTime t;
    QList<std::int64_t> ticks;
    const TimerId id = t.every(1000, nullptr, [&] { ticks << t.monotonicMs(); });
    // The first tick comes after a full period, so 3500 ms holds three ticks and the fourth waits
    // at 4000.
    t.advance(3500);
    QCOMPARE(ticks, (QList<std::int64_t>{1000, 2000, 3000}));
    QVERIFY(t.isActive(id));
    t.cancel(id);
    t.advance(5000);
    QCOMPARE(ticks.size(), 3);
    QVERIFY(!t.isActive(id));
    t.cancel(id); // unknown ids are ignored
}

void TestVirtualTime::cancelFromInside()
{
    VirtualTime t;
    int ticks = 0;
    // Declared before the timer exists so that the callback can capture it; the callback runs only
    // in advance(), when the id is already assigned.
    TimerId id = 0;
    id = t.every(10, nullptr, [&] {
        if (++ticks == 3)
            t.cancel(id);
    });
    int other = 0;
    TimerId second = 0;
    t.after(15, [&] { t.cancel(second); });
    second = t.after(20, [&] { ++other; });
    // The timer must not be rearmed after cancelling itself, or 1000 ms would give 100 ticks. The
    // other task, due at 20, is cancelled at 15.
    t.advance(1000);
    QCOMPARE(ticks, 3);
    QCOMPARE(other, 0);
    QCOMPARE(t.pendingCount(), std::size_t(0));
}

void TestVirtualTime::contextDeath()
{
    VirtualTime t;
    auto *context = new QObject;
    int oneShot = 0, repeating = 0, posted = 0, unbound = 0;
    t.after(100, context, [&] { ++oneShot; });
    t.every(30, context, [&] { ++repeating; });
    t.post(context, [&] { ++posted; });
    t.after(100, [&] { ++unbound; });
    t.advance(60);
    QCOMPARE(repeating, 2);
    QCOMPARE(posted, 1);
    // Deleting the context drops its one-shot due at 100 and its repeat due at 90, while the
    // unbound task still runs. The final count of zero shows the entries are removed and not
    // merely skipped.
    delete context;
    t.advance(1000);
    QCOMPARE(oneShot, 0);
    QCOMPARE(repeating, 2);
    QCOMPARE(unbound, 1);
    QCOMPARE(t.pendingCount(), std::size_t(0));
}

void TestVirtualTime::wallClock()
{
    const QDateTime start(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    VirtualTime t(start);
    t.advance(1500);
    QCOMPARE(t.now(), start.addMSecs(1500));
    const QDateTime moved(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC);
    int runs = 0;
    t.after(10, [&] { ++runs; });
    // The timer is due at monotonic 1510, so a jump of more than a year on the wall clock must not
    // fire it.
    t.setWallClock(moved);
    QCOMPARE(t.now(), moved);
    QCOMPARE(runs, 0); // setting the wall clock runs nothing
    QCOMPARE(t.monotonicMs(), std::int64_t(1500));
    t.advance(10);
    QCOMPARE(runs, 1);
    QCOMPARE(t.now(), moved.addMSecs(10));
}

void TestVirtualTime::postFromAnotherThread()
{
    VirtualTime t;
    QList<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            t.post([&order, i] { order << i; });
    });
    // Joining first means the list is touched by one thread only: the worker just queues, and the
    // tasks run here in runPending().
    worker.join();
    QVERIFY(order.isEmpty());
    t.runPending();
    QCOMPARE(order.size(), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(order.at(i), i);
}

QTEST_GUILESS_MAIN(TestVirtualTime)
#include "tst_platform_virtualtime.moc"
