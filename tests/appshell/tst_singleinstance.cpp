#include "app/singleinstance.h"

#include <QSignalSpy>
#include <QTest>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondLaunchAsksTheFirstToComeForward()
    {
        SingleInstance first(QStringLiteral("com.ostrel.test"));
        QVERIFY(!first.notifyRunningInstance()); // nobody runs yet: this copy carries on
        QVERIFY(first.listen());
        QSignalSpy reopen(&first, &SingleInstance::reopenRequested);

        SingleInstance second(QStringLiteral("com.ostrel.test"));
        QVERIFY(second.notifyRunningInstance()); // the second copy should exit
        QVERIFY(reopen.wait(5000));
        QCOMPARE(reopen.count(), 1);

        SingleInstance other(QStringLiteral("com.ostrel.other"));
        QVERIFY(!other.notifyRunningInstance()); // another identifier is another app
    }

    // The desktop entry's Quit action reaches the running copy as a quit, never as a reopen.
    void quitActionAsksTheRunningCopyToQuit()
    {
        SingleInstance first(QStringLiteral("com.ostrel.test.quit"));
        QVERIFY(first.listen());
        QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
        QSignalSpy quit(&first, &SingleInstance::quitRequested);

        SingleInstance action(QStringLiteral("com.ostrel.test.quit"));
        QVERIFY(action.notifyRunningInstance(true));
        QVERIFY(quit.wait(5000));
        QCOMPARE(quit.count(), 1);
        QCOMPARE(reopen.count(), 0);
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
