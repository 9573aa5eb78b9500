#include "platform/globalhotkey.h"
#include "platform/notifier.h"
#include "statusmenurig.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

using Rig = StatusMenuRig;

class TestStatusMenu : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Nothing here may complain, least of all a tray asked for where there is none.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        rig = std::make_unique<Rig>();
    }
    void cleanup() { rig.reset(); }

    void menuHoldsTheItemsInOrder()
    {
        QStringList texts;
        for (QAction *a : rig->menu->menu()->actions()) {
            texts.append(a->isSeparator() ? QStringLiteral("--") : a->text());
            QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
        }
        QCOMPARE(texts, (QStringList{"Not Connected", "--", "Quick Connect", "Turn Off Kill Switch",
                                     "Open Ostrel VPN", "--", "Quit Ostrel VPN"}));
        QVERIFY(!rig->menu->killSwitchItem()->isVisible());
        QVERIFY(!rig->menu->statusLineItem()->isEnabled());
        QVERIFY(rig->menu->toggleItem()->isEnabled());
        QCOMPARE(rig->menu->iconSymbolName(), QStringLiteral("shield.slash"));
        QVERIFY(!rig->menu->statusItem()->icon().isNull());
        QCOMPARE(rig->menu->statusItem()->toolTip(), QStringLiteral("Ostrel VPN"));

        // Offscreen there is no tray to show the item in; the item just stays hidden.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!rig->menu->statusItem()->isVisible());

        rig->menu->menu()->actions().at(4)->trigger();
        rig->menu->menu()->actions().at(6)->trigger();
        QCOMPARE(rig->windowOpens, 1);
        QCOMPARE(rig->quits, 1);
        QCOMPARE(rig->quickConnects, 0);
    }

    void itemFollowsTheTunnel()
    {
        rig->set(SettingsKeys::RecentLocationName, kFrankfurt);
        rig->dial();
        QCOMPARE(rig->line(), QStringLiteral("Connecting…"));
        QCOMPARE(rig->toggle(), QStringLiteral("Cancel"));
        QCOMPARE(rig->menu->iconSymbolName(), QStringLiteral("shield.lefthalf.fill"));
        QVERIFY(!rig->menu->isDurationTimerRunning());

        rig->connect();
        QCOMPARE(rig->line(), QStringLiteral("Connected — Frankfurt · 00:00:00"));
        QCOMPARE(rig->toggle(), QStringLiteral("Disconnect"));
        QCOMPARE(rig->menu->iconSymbolName(), QStringLiteral("shield.fill"));
        QVERIFY(!rig->menu->isDurationTimerRunning()); // the menu is closed
        rig->openMenu();
        QVERIFY(rig->menu->isDurationTimerRunning());

        rig->vpn.disconnect();
        rig->settle();
        QCOMPARE(rig->line(), QStringLiteral("Not Connected"));
        QCOMPARE(rig->toggle(), QStringLiteral("Quick Connect"));
        QCOMPARE(rig->menu->iconSymbolName(), QStringLiteral("shield.slash"));
        QVERIFY(!rig->menu->isDurationTimerRunning());
        QVERIFY(!rig->menu->connectedSince());
    }

    // With no tunnel and the kill switch in place, the item says traffic is blocked and offers to
    // lift it; a tunnel up under it, or the kill switch gone, brings the usual lines back.
    void killSwitchHoldingTrafficIsSaid()
    {
        rig->set(SettingsKeys::KillSwitch, true);
        rig->connect();
        rig->engine->emitKillSwitch(true);
        rig->settle();
        QCOMPARE(rig->line().left(9), QStringLiteral("Connected"));
        QVERIFY(!rig->menu->killSwitchItem()->isVisible());

        rig->drop();
        QCOMPARE(rig->line(), QStringLiteral("Traffic Blocked by Kill Switch"));
        QCOMPARE(rig->toggle(), QStringLiteral("Quick Connect"));
        QVERIFY(rig->menu->killSwitchItem()->isVisible());
        QVERIFY(rig->menu->statusItem()->toolTip().contains(QStringLiteral("blocked")));

        rig->menu->killSwitchItem()->trigger();
        rig->settle();
        QVERIFY(rig->engine->log().contains(QStringLiteral("onDemand alwaysOn=0")));
        QVERIFY(!rig->fake.defaults.boolForKey(SettingsKeys::KillSwitch));
        rig->engine->emitKillSwitch(false);
        rig->settle();
        QCOMPARE(rig->line(), QStringLiteral("Not Connected"));
        QVERIFY(!rig->menu->killSwitchItem()->isVisible());
        QCOMPARE(rig->menu->statusItem()->toolTip(), QStringLiteral("Ostrel VPN"));
    }

    void locationIsTheConnectScreensChoice()
    {
        // A choice made on the connect screen (remembered, not dialled: an update is pending).
        rig->controller->connectToCountry(AtomCountry(QStringLiteral("DE"), QStringLiteral("Germany")),
                                          AtomCity(kFrankfurt));
        rig->connect();
        QCOMPARE(rig->line(), QStringLiteral("Connected — Germany - Frankfurt · 00:00:00"));

        // Without a connect screen there is no location to name, whatever is stored.
        rig->controller.reset();
        QCOMPARE(rig->menu->connectedStatusLine(), QStringLiteral("Connected · 00:00:00"));
    }

    void clockShowsLocationAndRunningTime_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("line");
        QTest::newRow("1h 2m 3s") << kFrankfurt << qint64(3723'000) << "Connected — Frankfurt · 01:02:03";
        QTest::newRow("hours not wrapped")
            << kFrankfurt << qint64(25 * 3600'000 + 59'999) << "Connected — Frankfurt · 25:00:59";
        QTest::newRow("no location") << QString() << qint64(5'400) << "Connected · 00:00:05";
    }
    void clockShowsLocationAndRunningTime()
    {
        QFETCH(QString, location);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, line);
        rig->set(SettingsKeys::RecentLocationName, location);
        rig->connect();
        rig->openMenu();
        // The status line is what the 1-second tick last wrote.
        rig->fake.time.advance(elapsedMs);
        QCOMPARE(rig->line(), line);
        QCOMPARE(rig->menu->connectedStatusLine(), line);
    }

    void clockTicksOnlyWhileTheMenuIsOpen()
    {
        rig->set(SettingsKeys::RecentLocationName, kFrankfurt);
        rig->openMenu();
        rig->dial();
        QVERIFY(!rig->menu->isDurationTimerRunning());
        // Connected with the menu open: the clock starts at once.
        rig->reportConnected();
        QVERIFY(rig->menu->isDurationTimerRunning());
        rig->advance(2'000);
        QCOMPARE(rig->line(), QStringLiteral("Connected — Frankfurt · 00:00:02"));

        // Closed, nothing ticks and nothing waits to: nobody sees the line.
        rig->closeMenu();
        QVERIFY(!rig->menu->isDurationTimerRunning());
        const std::size_t pending = rig->fake.time.pendingCount();
        rig->advance(5'000);
        QCOMPARE(rig->line(), QStringLiteral("Connected — Frankfurt · 00:00:02"));
        QCOMPARE(rig->fake.time.pendingCount(), pending);

        // Opening brings the line up to date before it shows, then it ticks again.
        rig->openMenu();
        QCOMPARE(rig->line(), QStringLiteral("Connected — Frankfurt · 00:00:07"));
        QVERIFY(rig->menu->isDurationTimerRunning());
        rig->advance(1'000);
        QCOMPARE(rig->line(), QStringLiteral("Connected — Frankfurt · 00:00:08"));
        rig->closeMenu();

        // Connected while it was closed: the first opening shows the time since then.
        rig->vpn.disconnect();
        rig->settle();
        rig->connect();
        rig->advance(65'000);
        QCOMPARE(rig->line(), QStringLiteral("Connected — Frankfurt · 00:00:00"));
        rig->openMenu();
        QCOMPARE(rig->line(), QStringLiteral("Connected — Frankfurt · 00:01:05"));
    }

    void clockKeepsTheFirstConnectedTimeAndDropsTimeWhenTheClockGoesBack()
    {
        rig->set(SettingsKeys::RecentLocationName, kFrankfurt);
        rig->connect();
        rig->advance(10'000);
        const QDateTime since = *rig->menu->connectedSince();
        // A repeated connected event (the SDK reports it twice sometimes) keeps counting from the first.
        rig->menu->vpnStatusChanged(VPNManager::Connected);
        rig->settle();
        QCOMPARE(*rig->menu->connectedSince(), since);
        QCOMPARE(rig->line(), QStringLiteral("Connected — Frankfurt · 00:00:10"));

        // Less than a second behind still counts as zero; a full second behind shows no time.
        rig->fake.time.setWallClock(since.addMSecs(-900));
        QCOMPARE(rig->menu->connectedStatusLine(), QStringLiteral("Connected — Frankfurt · 00:00:00"));
        rig->fake.time.setWallClock(since.addSecs(-1));
        QCOMPARE(rig->menu->connectedStatusLine(), QStringLiteral("Connected — Frankfurt"));
    }

    void dialErrorStopsTheClock()
    {
        rig->connect();
        rig->openMenu();
        rig->advance(3'000);
        QVERIFY(rig->menu->isDurationTimerRunning());
        // The SDK reports the dial as failed after all: status 6.
        rig->engine->failDial(AtomError(QStringLiteral("AtomSDK"), 5001, QStringLiteral("Refused")));
        rig->settle();
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Error);
        QCOMPARE(rig->line(), QStringLiteral("Not Connected"));
        QCOMPARE(rig->toggle(), QStringLiteral("Quick Connect"));
        QCOMPARE(rig->menu->iconSymbolName(), QStringLiteral("shield.slash"));
        QVERIFY(!rig->menu->isDurationTimerRunning());
        QVERIFY(!rig->menu->connectedSince());
        const std::size_t pending = rig->fake.time.pendingCount();
        rig->advance(5'000);
        QCOMPARE(rig->line(), QStringLiteral("Not Connected"));
        QCOMPARE(rig->fake.time.pendingCount(), pending);
    }

    void toggleActsOnTheStatus_data()
    {
        QTest::addColumn<QString>("state"); // the tunnel before the click
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("engineCall");
        QTest::addColumn<int>("quickConnects");
        QTest::addColumn<int>("windowOpens");
        QTest::newRow("connecting: cancel") << "connecting" << true << "cancel" << 0 << 0;
        QTest::newRow("connected: disconnect") << "connected" << true << "disconnect" << 0 << 0;
        QTest::newRow("idle, signed in: quiet connect") << "idle" << true << "" << 1 << 0;
        QTest::newRow("failed, signed in: quiet connect") << "failed" << true << "" << 1 << 0;
        QTest::newRow("idle, signed out: open window") << "idle" << false << "" << 0 << 1;
    }
    void toggleActsOnTheStatus()
    {
        QFETCH(QString, state);
        QFETCH(bool, signedIn);
        QFETCH(QString, engineCall);
        QFETCH(int, quickConnects);
        QFETCH(int, windowOpens);
        if (signedIn)
            rig->signIn();
        if (state == QLatin1String("connecting")) {
            rig->dial();
        } else if (state == QLatin1String("connected")) {
            rig->connect();
        } else if (state == QLatin1String("failed")) {
            rig->dial();
            rig->engine->failDial(AtomError(QStringLiteral("AtomSDK"), 5001, QStringLiteral("Refused")));
            rig->settle();
            QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Error);
        }
        const QStringList before = rig->engine->log();

        rig->menu->toggleItem()->trigger();
        rig->settle();

        const QStringList calls = rig->engine->log().mid(before.size());
        QCOMPARE(calls, engineCall.isEmpty() ? QStringList() : QStringList{engineCall});
        QCOMPARE(rig->quickConnects, quickConnects);
        QCOMPARE(rig->windowOpens, windowOpens);
    }

    void noticesConnectionChanges_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("connectedBody");
        QTest::newRow("with location") << kFrankfurt << "Connected to Frankfurt";
        QTest::newRow("no location") << QString() << "VPN connected";
    }
    void noticesConnectionChanges()
    {
        QFETCH(QString, location);
        QFETCH(QString, connectedBody);
        rig->set(SettingsKeys::AllowNotifications, true);
        rig->set(SettingsKeys::RecentLocationName, location);
        rig->connect();
        QCOMPARE(rig->notifier.bodies(), QStringList{connectedBody});

        // The drop is redialled 2 s later: at 2.5 s the tunnel is coming up again, so no notice.
        rig->drop();
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Disconnected);
        rig->advance(2'000);
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Connecting);
        rig->advance(600);
        QCOMPARE(rig->notifier.bodies(), QStringList{connectedBody});

        // A disconnect the user asked for stays down: announced 2.5 s later, not before.
        rig->engine->emitState(AtomManager::Connected);
        rig->settle();
        rig->vpn.disconnect();
        rig->engine->emitState(AtomManager::Disconnected);
        rig->advance(2'400);
        QCOMPARE(rig->notifier.posted.size(), 2);
        rig->advance(100);
        QCOMPARE(rig->notifier.bodies(), (QStringList{connectedBody, connectedBody, "VPN disconnected"}));

        QSet<QString> identifiers;
        for (const auto &p : rig->notifier.posted) {
            QCOMPARE(p.title, QStringLiteral("Ostrel VPN"));
            QVERIFY(!QUuid::fromString(p.identifier).isNull());
            identifiers.insert(p.identifier);
        }
        QCOMPARE(identifiers.size(), 3);
    }

    void notificationsOffPostNothing()
    {
        rig->set(SettingsKeys::RecentLocationName, kFrankfurt);
        rig->connect();
        rig->vpn.disconnect();
        rig->engine->emitState(AtomManager::Disconnected);
        rig->advance(3'000);
        QVERIFY(rig->notifier.posted.isEmpty());
    }

    void shortcutFollowsTheSetting()
    {
        rig->signIn();
        FakeGlobalHotKey &key = rig->hotKey;
        rig->menu->applyGlobalShortcut();
        QCOMPARE(key.registrations, 0);
        QVERIFY(!rig->menu->hasHotKey());

        // Switched on twice in a row: the first registration is released before the second.
        rig->set(SettingsKeys::GlobalShortcut, true);
        rig->menu->applyGlobalShortcut();
        rig->menu->applyGlobalShortcut();
        QCOMPARE(key.registrations, 2);
        QCOMPARE(key.releases, 1);
        QVERIFY(key.isRegistered());
        QVERIFY(rig->menu->hasHotKey());

        // One press runs the toggle once, on a later turn of the main queue.
        key.press();
        QCOMPARE(rig->quickConnects, 0);
        rig->settle();
        QCOMPARE(rig->quickConnects, 1);

        rig->set(SettingsKeys::GlobalShortcut, false);
        rig->menu->applyGlobalShortcut();
        QVERIFY(!key.isRegistered());
        QCOMPARE(key.releases, 2);
        QVERIFY(!rig->menu->hasHotKey());
    }

    void shortcutOwnedElsewhereIsNotReported()
    {
        rig->hotKey.available = false;
        rig->set(SettingsKeys::GlobalShortcut, true);
        rig->menu->applyGlobalShortcut();
        QVERIFY(!rig->menu->hasHotKey());
        QVERIFY(rig->fake.alerts.shown.isEmpty());
        // Turning it off later has nothing to release.
        rig->set(SettingsKeys::GlobalShortcut, false);
        rig->menu->applyGlobalShortcut();
        QCOMPARE(rig->hotKey.releases, 0);
    }

    void realPlatformPiecesStayQuietWithoutADesktop()
    {
        // No session bus and no X11 here (offscreen, bus address pointing nowhere).
        DBusUserNotifier notifier;
        const QString id = notifier.post(QStringLiteral("Ostrel VPN"), QStringLiteral("VPN connected"));
        QVERIFY(!QUuid::fromString(id).isNull());
        X11GlobalHotKey key;
        QVERIFY(!key.registerHotKey());
        QVERIFY(!key.isRegistered());
        key.unregisterHotKey();
    }

private:
    std::unique_ptr<Rig> rig;
};

QTEST_MAIN(TestStatusMenu)
#include "tst_statusmenu.moc"
