// The install and mover scripts run for real: they wait for a real process to end, swap bundles
// in a temporary folder whose name is full of shell syntax, and start the installed executable.
#include "updatefixture.h"

#include "platform/bundleinfo.h"
#include "update/installhousekeeping.h"

#include <QProcess>
#include <QTest>

class TestUpdateInstall : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    // Spaces, quotes and command syntax: none of it may change what a script does.
    QString folder() const
    {
        return m_temp.path() + QStringLiteral("/Apps 'q' \"d\" $(touch pwned); `touch pwned2`");
    }
    QString marker() const { return m_temp.path() + QStringLiteral("/marker"); }

    QString readMarker() const
    {
        QFile f(marker());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

    // Runs a script against a live stand-in for the app; checks it waits, then lets it go on.
    void runAgainstLiveProcess(const std::function<QStringList(qint64 pid)> &arguments, QProcess &script)
    {
        QProcess app;
        app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(app.waitForStarted());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_TEST_MARKER"), marker());
        script.setProcessEnvironment(env);
        script.setWorkingDirectory(m_temp.path());
        script.start(QStringLiteral("/bin/sh"), arguments(app.processId()));
        QVERIFY(script.waitForStarted());
        // While the app lives the script only waits.
        QVERIFY(!script.waitForFinished(900));
        QVERIFY(readMarker().isEmpty());
        app.kill();
        QVERIFY(app.waitForFinished()); // reaped, so it is gone for kill -0
        QVERIFY(script.waitForFinished(15000));
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    }

private slots:
    void init()
    {
        QVERIFY(m_temp.isValid());
        QDir(folder()).removeRecursively();
        QFile::remove(marker());
        QVERIFY(UpdateKit::makeBundle(folder() + QStringLiteral("/Ostrel VPN.app"), QStringLiteral("2.4"),
                                      QStringLiteral("old")));
        QVERIFY(UpdateKit::makeBundle(m_temp.path() + QStringLiteral("/update/Ostrel VPN.app"),
                                      QStringLiteral("2.5.0"), QStringLiteral("new")));
    }

    void installReplacesTheBundleOnceTheAppExits()
    {
        const QString installed = folder() + QStringLiteral("/Ostrel VPN.app");
        const QString update = m_temp.path() + QStringLiteral("/update/Ostrel VPN.app");
        QProcess script;
        runAgainstLiveProcess(
            [&](qint64 pid) {
                return OstrelUpdater::installArguments(pid, installed, update,
                                                       QStringLiteral("Contents/MacOS/ostrel-vpn"));
            },
            script);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(BundleInfo::read(installed).shortVersion, QStringLiteral("2.5.0"));
        QVERIFY(!QFileInfo::exists(installed + QStringLiteral(".old")));
        QCOMPARE(readMarker(), QStringLiteral("new")); // the installed (new) executable ran
        QVERIFY(QFileInfo::exists(update));            // the update's own copy is untouched
        QVERIFY(!QFileInfo::exists(m_temp.path() + QStringLiteral("/pwned")));
        QVERIFY(!QFileInfo::exists(m_temp.path() + QStringLiteral("/pwned2")));
    }

    void failingCopyRestoresTheOldBundle()
    {
        const QString installed = folder() + QStringLiteral("/Ostrel VPN.app");
        QProcess script;
        runAgainstLiveProcess(
            [&](qint64 pid) {
                return OstrelUpdater::installArguments(pid, installed,
                                                       m_temp.path() + QStringLiteral("/gone/Ostrel VPN.app"),
                                                       QStringLiteral("Contents/MacOS/ostrel-vpn"));
            },
            script);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(BundleInfo::read(installed).shortVersion, QStringLiteral("2.4"));
        QVERIFY(!QFileInfo::exists(installed + QStringLiteral(".old")));
        QCOMPARE(readMarker(), QStringLiteral("old")); // the restored app was started again
    }

    void failedMoveAsideKeepsTheInstalledBundle()
    {
        // A name so long that "<name>.old" cannot exist: moving the bundle aside fails, and the
        // bundle that was never moved must not be removed as if it were a half-made copy.
        const QString installed = folder() + QLatin1Char('/') + QString(248, QLatin1Char('O')) + QStringLiteral(".app");
        QVERIFY(QDir().rename(folder() + QStringLiteral("/Ostrel VPN.app"), installed));
        QProcess script;
        runAgainstLiveProcess(
            [&](qint64 pid) {
                return OstrelUpdater::installArguments(pid, installed,
                                                       m_temp.path() + QStringLiteral("/update/Ostrel VPN.app"),
                                                       QStringLiteral("Contents/MacOS/ostrel-vpn"));
            },
            script);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(BundleInfo::read(installed).shortVersion, QStringLiteral("2.4"));
        QCOMPARE(readMarker(), QStringLiteral("old")); // and it is the one started again
    }

    void moverCopiesIntoApplicationsAndStartsTheCopy()
    {
        // From the "installer" folder into Applications, over an older copy there.
        const QString installer = folder() + QStringLiteral("/Ostrel VPN.app");
        const QString target = m_temp.path() + QStringLiteral("/home/Applications/Ostrel VPN.app");
        QVERIFY(UpdateKit::makeBundle(target, QStringLiteral("1.0"), QStringLiteral("ancient")));
        QVERIFY(UpdateKit::writeFile(target + QStringLiteral("/Contents/Resources/stale.txt"), "stale"));
        QProcess script;
        runAgainstLiveProcess(
            [&](qint64 pid) {
                return InstallHousekeeping::moverArguments(pid, installer, target,
                                                           QStringLiteral("Contents/MacOS/ostrel-vpn"));
            },
            script);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(BundleInfo::read(target).shortVersion, QStringLiteral("2.4"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/Contents/Resources/stale.txt")));
        QCOMPARE(readMarker(), QStringLiteral("old"));
        QVERIFY(QFileInfo::exists(installer));
    }
};

QTEST_MAIN(TestUpdateInstall)
#include "tst_update_install.moc"
