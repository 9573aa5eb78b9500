// The menu-bar item over the real connect screen: what a cancelled dial and a location switch
// look like in the menu and in notifications.
#include "app/statusmenu.h"
#include "connect/connectfixture.h"
#include "support/fakehotkey.h"
#include "support/fakenotifier.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestStatusMenuConnect : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ConnectFixture> f;
    RecordingNotifier notifier;
    FakeGlobalHotKey hotKey;
    std::unique_ptr<StatusMenu> menu;

private slots:
    void init()
    {
        notifier.posted.clear();
        f = std::make_unique<ConnectFixture>();
        f->signInWithVpnCredentials();
        f->make();
        f->fake.defaults.setValue(SettingsKeys::AllowNotifications, true);
        menu = std::make_unique<StatusMenu>(f->fake.platform, &f->vpn, &f->session, &notifier, &hotKey,
                                            StatusMenu::Actions{{}, {}, {}, [this] { return &f->controller(); }});
        menu->installMenuBarItem();
    }
    void cleanup()
    {
        menu.reset();
        f.reset();
    }

    // Cancelling a dial is one disconnect, announced once: the manager reports it down at once, and
    // the SDK's teardown of the dial that follows (disconnecting, disconnected) is not news.
    void cancelledDialGivesOneNotice()
    {
        QSignalSpy statuses(&f->vpn, &VPNManager::statusChanged);
        f->controller().connectToCountry(country(QStringLiteral("DE"), QStringLiteral("Germany")), std::nullopt);
        f->settle();
        QCOMPARE(f->status(), VPNManager::Connecting);
        menu->menuBarToggle(); // "Cancel"
        f->advance(5000);
        QCOMPARE(f->status(), VPNManager::Disconnected);
        QList<VPNManager::Status> seen;
        for (const QList<QVariant> &args : std::as_const(statuses))
            seen << args.at(0).value<VPNManager::Status>();
        QCOMPARE(seen, (QList<VPNManager::Status>{VPNManager::Connecting, VPNManager::Disconnected}));
        QCOMPARE(notifier.bodies(), QStringList{QStringLiteral("VPN disconnected")});

        // The next disconnect is news again.
        f->connectTo(country(QStringLiteral("DE"), QStringLiteral("Germany")));
        menu->menuBarToggle(); // "Disconnect"
        f->advance(5000);
        QCOMPARE(notifier.bodies(), (QStringList{QStringLiteral("VPN disconnected"), QStringLiteral("Connected to Germany"),
                                                 QStringLiteral("VPN disconnected")}));
    }

    // The menu names the protocol the SDK says it dialled, not the one chosen, and nothing it has not
    // been told of.
    void statusLineNamesTheDialledProtocol()
    {
        f->fake.defaults.setValue(QStringLiteral("OstrelProtocolName"), QStringLiteral("IPSec"));
        f->controller().connectToCountry(country(QStringLiteral("DE"), QStringLiteral("Germany")), std::nullopt);
        f->settle();
        AtomConnectionDetails details;
        details.setProtocol(QStringLiteral("IKEV2"));
        f->engine->emitConnectionDetails(details);
        f->engine->completeDial();
        f->settle();
        QCOMPARE(menu->statusLineItem()->text(), QStringLiteral("Connected — Germany · IKEv2 · 00:00:00"));

        f->vpn.disconnect();
        f->advance(5000);
        f->connectTo(country(QStringLiteral("DE"), QStringLiteral("Germany")));
        QCOMPARE(menu->statusLineItem()->text(), QStringLiteral("Connected — Germany · 00:00:00"));
        // Told later, while up: the line follows.
        details.setProtocol(QStringLiteral("TCP"));
        f->engine->emitConnectionDetails(details);
        f->settle();
        QCOMPARE(menu->statusLineItem()->text(), QStringLiteral("Connected — Germany · OpenVPN TCP · 00:00:00"));
    }

    // Switching location while connecting: the menu stays on connecting until the new tunnel is up,
    // and nobody is told of a disconnect.
    void switchWhileConnectingIsNoDisconnect()
    {
        f->controller().connectToCountry(country(QStringLiteral("DE"), QStringLiteral("Germany")), std::nullopt);
        f->settle();
        QStringList shown;
        auto look = [&] {
            if (shown.isEmpty() || shown.last() != menu->iconSymbolName())
                shown << menu->iconSymbolName();
        };
        look();
        // After every change the menu has taken in (its own handling is queued the same way).
        QStringList lines;
        QObject::connect(&f->vpn, &VPNManager::statusChanged, menu.get(), [&] {
            f->fake.platform.dispatcher->post(menu.get(), [&] {
                look();
                lines << menu->statusLineItem()->text();
            });
        });
        // The old dial takes its time to go down.
        f->engine->setHoldTeardown(true);
        f->controller().connectToCountry(country(QStringLiteral("FR"), QStringLiteral("France")), std::nullopt);
        f->advance(1000);
        f->engine->finishTeardown();
        f->advance(3000);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.filter(QStringLiteral("Not Connected")), QStringList());
        QCOMPARE(f->dialledCodes(), (QStringList{QStringLiteral("DE"), QStringLiteral("FR")}));
        f->engine->completeDial();
        f->advance(5000);
        look();
        QCOMPARE(f->status(), VPNManager::Connected);
        QCOMPARE(shown, (QStringList{QStringLiteral("shield.lefthalf.fill"), QStringLiteral("shield.fill")}));
        QCOMPARE(notifier.bodies().filter(QStringLiteral("disconnected")), QStringList());
        QCOMPARE(notifier.bodies().size(), 1);
    }
};

QTEST_MAIN(TestStatusMenuConnect)
#include "tst_statusmenu_connect.moc"
