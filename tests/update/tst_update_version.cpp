// Version order and the running version's four-part form.
#include "update/ostrelupdater.h"

#include <QTest>

// Table-driven checks of two static OstrelUpdater functions, called without an updater object.
// currentVersion() joins a short version and a build into the four-part text that compare() can
// order.
class TestUpdateVersion : public QObject
{
    Q_OBJECT

private slots:
    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // The second part decides, 5 against 4, so the longer text on the other side does not
        // matter.
        QTest::newRow("2.5 newer than 2.4.0.57") << "2.5"
                                                 << "2.4.0.57" << 1;
        QTest::newRow("2.4.0 older than 2.4.0.57") << "2.4.0"
                                                   << "2.4.0.57" << -1;
        QTest::newRow("equal four parts") << "2.4.0.57"
                                          << "2.4.0.57" << 0;
        QTest::newRow("missing parts are 0") << "2.4"
                                             << "2.4.0.0" << 0;
        // The second parts compare as 10 > 9; as text, "10" would sort before "9".
        QTest::newRow("numbers, not text") << "2.10.0"
                                           << "2.9.9" << 1;
        QTest::newRow("fifth part ignored") << "2.4.0.57.9"
                                            << "2.4.0.57" << 0;
        // The third part "0-beta" is read as 0, so a beta counts as equal to its release, not
        // older.
        QTest::newRow("leading digits of a part") << "2.5.0-beta"
                                                  << "2.5.0.0" << 0;
        QTest::newRow("no digits counts as 0") << "2.x"
                                               << "2.0" << 0;
        QTest::newRow("smaller major decides") << "1.99.99.99"
                                               << "2" << -1;
        QTest::newRow("empty text") << ""
                                    << "0.0.0.1" << -1;
    }
    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(OstrelUpdater::compare(a, b), order);
        // Swapping the arguments must flip the sign. The comparison is exact, so compare() has to
        // return -1, 0 or 1 and not just any negative or positive number.
        QCOMPARE(OstrelUpdater::compare(b, a), -order);
    }

    void currentVersion_data()
    {
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("version");
        // The short version is padded to three parts, 2.4.0, before the build is added as the
        // fourth.
        QTest::newRow("two-part short version") << "2.4"
                                                << "57"
                                                << "2.4.0.57";
        // Only the build's leading number is kept: "12.1" gives 12, so the result still has four
        // parts.
        QTest::newRow("dotted build") << "1.0.3"
                                      << "12.1"
                                      << "1.0.3.12";
        // Empty input still gives a full version, one that compares as older than any release with
        // a non-zero part.
        QTest::newRow("nothing known") << ""
                                       << ""
                                       << "0.0.0.0";
        QTest::newRow("build without digits") << "3.1.4"
                                              << "rc"
                                              << "3.1.4.0";
    }
    void currentVersion()
    {
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        QFETCH(QString, version);
        QCOMPARE(OstrelUpdater::currentVersion(shortVersion, build), version);
    }
};

QTEST_MAIN(TestUpdateVersion)
#include "tst_update_version.moc"
