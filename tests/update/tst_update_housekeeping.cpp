// Launch housekeeping: where the app offers to move itself, what the mover is given, and which
// volumes are ejected (only an installer volume holding a copy of this app).
#include "updatefixture.h"

#include "platform/settingskeys.h"
#include "update/installhousekeeping.h"

#include <QTest>

namespace {

// Drives InstallHousekeeping through its launch check with a fake platform, a fake volume list and
// recorded process starts, so no dialog, mount or mover process is real; only the folders under a
// temporary directory are. Rig holds both the state a test sets up and the counters it reads
// afterwards, and make() wires them into the Environment. A test sets its answers and flags first,
// then calls make() and moveToApplicationsIfNeeded(), and finally compares the callback's value
// with the alerts shown, commands started and volumes ejected.
class FakeVolumes final : public InstallerVolumes
{
public:
    QList<MountedVolume> list;
    QStringList ejected;
    QList<MountedVolume> mounted() const override { return list; }
    bool eject(const MountedVolume &v) override
    {
        ejected.append(v.rootPath);
        return true;
    }
};

// The callbacks built in make() capture this, so a Rig must stay in place and outlive every
// InstallHousekeeping made from it. Counters and lists add up over several make() calls, which
// lets a test compare a second launch with the first.
struct Rig
{
    FakePlatform fake;
    QTemporaryDir temp;
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    QList<QStringList> started;
    bool startSucceeds = true;
    int quits = 0;
    int background = 0;
    bool developmentBuild = false;

    QString applications() const { return temp.path() + QStringLiteral("/home/Applications"); }

    InstallHousekeeping make(const QString &bundlePath, const QString &applicationsDir = QString())
    {
        // Only the parent is created. Applications itself stays missing, so the write check has to
        // work on the folder one level up.
        QDir().mkpath(temp.path() + QStringLiteral("/home"));
        InstallHousekeeping::Environment env;
        env.bundlePath = bundlePath;
        env.identifier = UpdateKit::identifier;
        env.executable = QStringLiteral("Contents/MacOS/ostrel-vpn");
        env.applicationsDir = applicationsDir.isEmpty() ? applications() : applicationsDir;
        env.tempDir = temp.path() + QStringLiteral("/tmp");
        env.volumes = volumes;
        // Running the work inline means ejections are finished when moveToApplicationsIfNeeded()
        // returns, so no test has to wait for a thread.
        env.runInBackground = [this](std::function<void()> work) {
            ++background;
            work();
        };
        env.startDetached = [this](const QString &program, const QStringList &args) {
            started.append(QStringList{program} + args);
            return startSucceeds;
        };
        env.quit = [this] { ++quits; };
        env.processId = 777;
        // Copied here, so developmentBuild must be set before make(); startSucceeds is read
        // through this only when a start is tried.
        env.developmentBuild = developmentBuild;
        return InstallHousekeeping(fake.platform, env);
    }
};

} // namespace

class TestUpdateHousekeeping : public QObject
{
    Q_OBJECT

private slots:
    void locations_data()
    {
        QTest::addColumn<QString>("bundle"); // "@" stands for the test's temporary folder
        QTest::addColumn<bool>("offers");
        QTest::addColumn<bool>("ejects");
        QTest::newRow("in Applications") << "@/home/Applications/Ostrel VPN.app" << false << true;
        // Guards against a bare prefix test: "Applications Old" begins with "Applications" but is
        // a sibling folder, so it must not count as installed and trigger the eject.
        QTest::newRow("a folder that only starts alike")
            << "@/home/Applications Old/Ostrel VPN.app" << false << false;
        QTest::newRow("mounted under /media") << "/media/ann/OSTREL/Ostrel VPN.app" << true << false;
        QTest::newRow("mounted under /run/media") << "/run/media/ann/OSTREL/Ostrel VPN.app" << true << false;
        QTest::newRow("temporary folder") << "@/tmp/unpacked/Ostrel VPN.app" << true << false;
        QTest::newRow("anywhere else") << "/opt/ostrel-vpn/Ostrel VPN.app" << false << false;
    }
    void locations()
    {
        QFETCH(QString, bundle);
        QFETCH(bool, offers);
        QFETCH(bool, ejects);
        Rig rig;
        bundle.replace(QLatin1Char('@'), rig.temp.path());
        rig.fake.alerts.answer = 1; // "Not now"
        // Empty until the callback runs, so a callback that never comes fails the comparison
        // instead of passing as false.
        std::optional<bool> moving;
        // make() returns a temporary that is destroyed at the end of this statement, so an answer
        // that arrives during settle() must not rely on it.
        rig.make(bundle).moveToApplicationsIfNeeded([&](bool m) { moving = m; });
        rig.fake.settle();
        QCOMPARE(moving, std::optional<bool>(false));
        QCOMPARE(rig.fake.alerts.shown.size(), offers ? 1 : 0);
        QCOMPARE(rig.background, ejects ? 1 : 0);
        QVERIFY(rig.started.isEmpty());
        if (offers) {
            const AlertRequest a = rig.fake.alerts.shown.first();
            QCOMPARE(a.title, QStringLiteral("Move Ostrel VPN to Applications?"));
            QCOMPARE(a.text,
                     QStringLiteral("Ostrel VPN is running from the installer. Move it to your Applications "
                                    "folder so it stays installed and updates itself."));
            QCOMPARE(a.buttons,
                     (QStringList{QStringLiteral("Move to Applications"), QStringLiteral("Not now")}));
        }
        // "Not now" is remembered: the next launch from the same place asks nothing.
        moving.reset();
        // A fresh InstallHousekeeping on the same fake platform, so the refusal must have been
        // kept outside the first object. The alert list is cumulative: a count still at 1 means no
        // second question.
        rig.make(bundle).moveToApplicationsIfNeeded([&](bool m) { moving = m; });
        rig.fake.settle();
        QCOMPARE(moving, std::optional<bool>(false));
        QCOMPARE(rig.fake.alerts.shown.size(), offers ? 1 : 0);
    }

    void offerDependsOnBuildAndEarlierAnswer_data()
    {
        QTest::addColumn<bool>("developmentBuild");
        QTest::addColumn<QString>("declined"); // the location declined before; "@" is the temporary folder
        QTest::addColumn<bool>("offers");
        QTest::newRow("release, never asked") << false << QString() << true;
        QTest::newRow("development build") << true << QString() << false;
        QTest::newRow("declined at another location") << false << "@/tmp/older/Ostrel VPN.app" << true;
        QTest::newRow("declined here") << false << "@/tmp/unpacked/Ostrel VPN.app" << false;
    }
    // With the answer fixed at 0 (move), an offer leads straight to a started mover, so the one
    // offers flag predicts the callback's value, the alert count and the start count. A saved
    // refusal blocks the offer only for the same path: one for tmp/older does not silence
    // tmp/unpacked.
    void offerDependsOnBuildAndEarlierAnswer()
    {
        QFETCH(bool, developmentBuild);
        QFETCH(QString, declined);
        QFETCH(bool, offers);
        Rig rig;
        rig.developmentBuild = developmentBuild;
        if (!declined.isEmpty())
            rig.fake.defaults.setValue(SettingsKeys::MoveDeclinedBundlePath,
                                       declined.replace(QLatin1Char('@'), rig.temp.path()));
        rig.fake.alerts.answer = 0;
        std::optional<bool> moving;
        rig.make(rig.temp.path() + QStringLiteral("/tmp/unpacked/Ostrel VPN.app"))
            .moveToApplicationsIfNeeded([&](bool m) { moving = m; });
        rig.fake.settle();
        QCOMPARE(moving, std::optional<bool>(offers));
        QCOMPARE(rig.fake.alerts.shown.size(), offers ? 1 : 0);
        QCOMPARE(rig.started.size(), offers ? 1 : 0);
    }

    void moveAnswers_data()
    {
        QTest::addColumn<bool>("startSucceeds");
        QTest::addColumn<bool>("moving");
        QTest::newRow("mover starts") << true << true;
        QTest::newRow("mover cannot start") << false << false;
    }
    // A failed start must report false and not quit, since quitting then would leave the user with
    // neither a running app nor a mover to restart it.
    void moveAnswers()
    {
        QFETCH(bool, startSucceeds);
        QFETCH(bool, moving);
        Rig rig;
        rig.startSucceeds = startSucceeds;
        rig.fake.alerts.answer = 0;
        const QString bundle = QStringLiteral("/media/ann/OSTREL/Ostrel VPN.app");
        std::optional<bool> answer;
        rig.make(bundle).moveToApplicationsIfNeeded([&](bool m) { answer = m; });
        rig.fake.settle();
        QCOMPARE(answer, std::optional<bool>(moving));
        QCOMPARE(rig.quits, moving ? 1 : 0);
        QCOMPARE(rig.started.size(), 1);
        // The expected list calls moverArguments() itself, so this checks what is handed over
        // (process 777, source bundle, target under Applications, executable), not the script's
        // text.
        QCOMPARE(rig.started.first(),
                 QStringList{"/bin/sh"} + InstallHousekeeping::moverArguments(
                                              777, bundle,
                                              rig.applications() + QStringLiteral("/Ostrel VPN.app"),
                                              QStringLiteral("Contents/MacOS/ostrel-vpn")));
        // The write probe leaves nothing behind (Applications does not exist yet: its parent is probed).
        QCOMPARE(QDir(rig.temp.path() + QStringLiteral("/home"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Uses a bundle path that gets an offer in locations(), so the missing offer is due to the
    // target alone: Linux's /proc refuses new entries, even for root.
    void noOfferWithoutWriteAccess()
    {
        Rig rig;
        std::optional<bool> answer;
        rig.make(QStringLiteral("/media/ann/OSTREL/Ostrel VPN.app"), QStringLiteral("/proc/Applications"))
            .moveToApplicationsIfNeeded([&](bool m) { answer = m; });
        rig.fake.settle();
        QCOMPARE(answer, std::optional<bool>(false));
        QVERIFY(rig.fake.alerts.shown.isEmpty());
        QVERIFY(rig.started.isEmpty());
    }

    void ejectsOnlyAnInstallerVolumeWithThisApp()
    {
        Rig rig;
        const auto volume = [&](const QString &name, const QString &bundleId, bool ejectable) {
            const QString root = rig.temp.path() + QLatin1Char('/') + name;
            QDir().mkpath(root);
            if (!bundleId.isEmpty())
                UpdateKit::makeBundle(root + QStringLiteral("/Ostrel VPN.app"), QStringLiteral("2.4"),
                                      QStringLiteral("x"), bundleId);
            rig.volumes->list.append(MountedVolume{root, QStringLiteral("/dev/sd") + name, ejectable});
            return root;
        };
        const QString installer = volume(QStringLiteral("installer"), UpdateKit::identifier, true);
        // Each of the other three volumes misses exactly one condition: a matching identifier, an
        // app at all, or being ejectable.
        volume(QStringLiteral("other-app"), QStringLiteral("com.other.vpn"), true);
        volume(QStringLiteral("usb-stick"), QString(), true);
        volume(QStringLiteral("fixed-disk"), UpdateKit::identifier, false);

        std::optional<bool> answer;
        rig.make(rig.applications() + QStringLiteral("/Ostrel VPN.app"))
            .moveToApplicationsIfNeeded([&](bool m) { answer = m; });
        // No settle() here: nothing is asked when the app runs from Applications, so the answer
        // must be there when the call returns.
        QCOMPARE(answer, std::optional<bool>(false));
        QCOMPARE(rig.background, 1);
        QCOMPARE(rig.volumes->ejected, QStringList{installer});
    }
};

QTEST_MAIN(TestUpdateHousekeeping)
#include "tst_update_housekeeping.moc"
