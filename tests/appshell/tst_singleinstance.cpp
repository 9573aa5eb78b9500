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
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
