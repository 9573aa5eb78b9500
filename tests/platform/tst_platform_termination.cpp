// Termination signals reach the main thread as a Qt signal instead of ending the process.
#include "platform/terminationsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class TestTermination : public QObject
{
    Q_OBJECT
private slots:
    void signalsBecomeRequests_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalsBecomeRequests()
    {
        QFETCH(int, number);
        TerminationSignals watch;
        QVERIFY(watch.isInstalled());
        QSignalSpy spy(&watch, &TerminationSignals::requested);
        ::raise(number); // would end the test process if it were not caught
        ::raise(number);
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toInt(), number);
    }

    void oneWatchAtATimeAndDefaultsComeBack()
    {
        {
            TerminationSignals first;
            TerminationSignals second;
            QVERIFY(first.isInstalled());
            QVERIFY(!second.isInstalled());
        }
        struct sigaction current = {};
        ::sigaction(SIGTERM, nullptr, &current);
        QVERIFY(current.sa_handler == SIG_DFL);
        TerminationSignals again;
        QVERIFY(again.isInstalled());
    }
};

QTEST_MAIN(TestTermination)
#include "tst_platform_termination.moc"
