#include "platform/qtclock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <thread>

namespace {
// Runs the loop until something quits it; false when the bound ran out first.
bool runLoop(QEventLoop &loop, int boundMs = 5000)
{
    bool timedOut = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    bound.start(boundMs);
    loop.exec();
    return !timedOut;
}
} // namespace

class TestQtDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void postRunsLaterInOrder();
    void postFromWorkerThreads();
    void timersFireByDelay();
    void cancelStopsTimers();
    void repeatingCancelledFromInside();
    void contextDeathDropsWork();
    void destroyedDispatcherRunsNothing();
    void clockMovesForward();
};

void TestQtDispatcher::postRunsLaterInOrder()
{
    QtDispatcher d;
    QObject context;
    QList<int> order;
    QEventLoop loop;
    for (int i = 0; i < 20; ++i)
        d.post(i % 2 ? &context : nullptr, [&order, i] { order << i; });
    d.post([&] { loop.quit(); });
    QVERIFY(order.isEmpty()); // never synchronously
    QVERIFY(runLoop(loop));
    QCOMPARE(order.size(), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(order.at(i), i);
}

void TestQtDispatcher::postFromWorkerThreads()
{
    QtDispatcher d;
    QList<int> order;
    bool allOnMain = true;
    QThread *main = QThread::currentThread();
    QEventLoop loop;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            d.post([&, i] {
                allOnMain = allOnMain && QThread::currentThread() == main;
                order << i;
                if (i == 199)
                    loop.quit();
            });
    });
    QVERIFY(runLoop(loop));
    worker.join();
    QVERIFY(allOnMain);
    QCOMPARE(order.size(), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(order.at(i), i);
}

void TestQtDispatcher::timersFireByDelay()
{
    QtDispatcher d;
    QStringList log;
    QEventLoop loop;
    d.after(90, [&] {
        log << QStringLiteral("slow");
        loop.quit();
    });
    d.after(10, [&] { log << QStringLiteral("fast"); });
    const TimerId middle = d.after(45, [&] {
        log << QStringLiteral("middle");
        // A one-shot is finished while it runs, so it can start another freely.
        d.after(0, [&] { log << QStringLiteral("chained"); });
    });
    QVERIFY(d.isActive(middle));
    QVERIFY(runLoop(loop));
    QCOMPARE(log, (QStringList{"fast", "middle", "chained", "slow"}));
    QVERIFY(!d.isActive(middle));
}

void TestQtDispatcher::cancelStopsTimers()
{
    QtDispatcher d;
    int cancelled = 0;
    QEventLoop loop;
    const TimerId a = d.after(10, [&] { ++cancelled; });
    const TimerId b = d.every(5, nullptr, [&] { ++cancelled; });
    d.cancel(a);
    d.cancel(b);
    d.cancel(987654); // unknown: ignored
    QVERIFY(!d.isActive(a));
    QVERIFY(!d.isActive(b));
    d.after(60, [&] { loop.quit(); });
    QVERIFY(runLoop(loop));
    QCOMPARE(cancelled, 0);
}

void TestQtDispatcher::repeatingCancelledFromInside()
{
    QtDispatcher d;
    int ticks = 0;
    TimerId id = 0;
    QEventLoop loop;
    id = d.every(5, nullptr, [&] {
        if (++ticks == 3) {
            d.cancel(id);
            d.after(50, [&] { loop.quit(); }); // time for stray ticks to show up
        }
    });
    QVERIFY(runLoop(loop));
    QCOMPARE(ticks, 3);
    QVERIFY(!d.isActive(id));
}

void TestQtDispatcher::contextDeathDropsWork()
{
    QtDispatcher d;
    auto *posted = new QObject;
    auto *delayed = new QObject;
    auto *repeating = new QObject;
    int postedRuns = 0, delayedRuns = 0, ticks = 0;
    QEventLoop loop;

    d.post(posted, [&] { ++postedRuns; });
    delete posted;
    const TimerId later = d.after(20, delayed, [&] { ++delayedRuns; });
    delete delayed;
    const TimerId every = d.every(5, repeating, [&] {
        if (++ticks == 2)
            delete repeating;
    });
    d.after(80, [&] { loop.quit(); });
    QVERIFY(runLoop(loop));

    QCOMPARE(postedRuns, 0);
    QCOMPARE(delayedRuns, 0);
    QCOMPARE(ticks, 2);
    QVERIFY(!d.isActive(later));
    QVERIFY(!d.isActive(every));
}

void TestQtDispatcher::destroyedDispatcherRunsNothing()
{
    int runs = 0;
    {
        QtDispatcher d;
        d.after(5, [&] { ++runs; });
        d.every(5, nullptr, [&] { ++runs; });
    }
    QtDispatcher other;
    QEventLoop loop;
    other.after(50, [&] { loop.quit(); });
    QVERIFY(runLoop(loop));
    QCOMPARE(runs, 0);
}

void TestQtDispatcher::clockMovesForward()
{
    QtClock clock;
    const QDateTime wall = clock.now();
    QCOMPARE(wall.timeSpec(), Qt::UTC);
    QVERIFY(qAbs(wall.msecsTo(QDateTime::currentDateTimeUtc())) < 5000);
    const auto first = clock.monotonicMs();
    QtDispatcher d;
    QEventLoop loop;
    d.after(20, [&] { loop.quit(); });
    QVERIFY(runLoop(loop));
    QVERIFY(clock.monotonicMs() >= first + 20);
}

QTEST_GUILESS_MAIN(TestQtDispatcher)
#include "tst_platform_dispatcher.moc"
