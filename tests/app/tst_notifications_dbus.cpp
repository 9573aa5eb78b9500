/*
 * Sends real notifications over D-Bus and checks what a notification service gets. One test drives
 * a connect and a disconnect through the status menu rig into a DBusUserNotifier and reads the
 * messages back from FakeDesktopBus. The other posts with no service on the bus, then brings one
 * up and posts again, so it needs the first test's fake service to be off the bus by then.
 */
#include "fakedesktopbus.h"
#include "platform/notifier.h"
#include "statusmenurig.h"

#include <QDBusConnectionInterface>
#include <QTest>

// Runs on a private session bus (dbus-run-session).
class TestNotificationsOverDBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

    void connectionChangesReachTheNotificationService()
    {
        FakeDesktopBus desktop(FakeDesktopBus::Notifications);
        QVERIFY(desktop.isReady());
        DBusUserNotifier notifier;
        StatusMenuRig rig(&notifier);
        rig.set(SettingsKeys::AllowNotifications, true);
        rig.set(SettingsKeys::RecentLocationName, kFrankfurt);

        rig.connect();
        QTRY_COMPARE(desktop.notifications().size(), 1);
        const FakeDesktopBus::Notification n = desktop.notifications().first();
        QCOMPARE(n.appName, QStringLiteral("Ostrel VPN"));
        QCOMPARE(n.summary, QStringLiteral("Ostrel VPN"));
        QCOMPARE(n.body, QStringLiteral("Connected to Frankfurt"));
        QCOMPARE(n.replacesId, 0u);
        // An expiry of -1 leaves the display time to the server; the replaces id of 0 makes this a
        // new notification, not an update.
        QCOMPARE(n.expireTimeout, -1);
        QVERIFY(n.actions.isEmpty());
        const QString identifier = n.hints.value(QLatin1String(DBusUserNotifier::kIdentifierHint)).toString();
        // fromString() gives a null UUID for malformed text, so a missing hint fails here too.
        QVERIFY(!QUuid::fromString(identifier).isNull());

        rig.vpn.disconnect();
        rig.engine->emitState(AtomManager::Disconnected);
        // The notice waits on the rig's clock, so advance that by the whole delay; QTRY then waits
        // for the bus delivery.
        rig.advance(StatusMenu::kDisconnectedNoticeDelayMs);
        QTRY_COMPARE(desktop.notifications().size(), 2);
        QCOMPARE(desktop.notifications().at(1).body, QStringLiteral("VPN disconnected"));
        QVERIFY(desktop.notifications().at(1).hints.value(QLatin1String(DBusUserNotifier::kIdentifierHint)) !=
                identifier);
    }

    void noServiceIsSilentAndNotSticky()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        DBusUserNotifier notifier;
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(!notifier.post(QStringLiteral("Ostrel VPN"), QStringLiteral("VPN connected")).isEmpty());
        // A round trip after it: the bus's refusal of the post has come back by then.
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.DBus")));

        FakeDesktopBus desktop(FakeDesktopBus::Notifications);
        QVERIFY(desktop.isReady());
        // The same notifier is used again: its earlier refused post must not stop this one.
        notifier.post(QStringLiteral("Ostrel VPN"), QStringLiteral("VPN disconnected"));
        QTRY_COMPARE(desktop.notifications().size(), 1);
        QCOMPARE(desktop.notifications().first().body, QStringLiteral("VPN disconnected"));
    }
};

QTEST_MAIN(TestNotificationsOverDBus)
#include "tst_notifications_dbus.moc"
#include "platform/settingskeys.h"
