// Runs on a private bus that stands in for the system bus (tests/support/with-system-bus).
#include "app/appdelegate.h"
#include "atom/atomcountry.h"
#include "atom/atommanager.h"
#include "support/fakeatomengine.h"
#include "support/fakeplatform.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "vpn/vpnmanager.h"
#include "platform/workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

class TestWake : public QObject
{
    Q_OBJECT

private slots:
    void wakeAsksForTwoReconnects()
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        QVERIFY2(bus.isConnected(), "no private system bus");
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.login1")));

        FakePlatform fake;
        DesktopWorkspace workspace; // the real one, listening to logind
        fake.platform.workspace = &workspace;
        SessionManager session(fake.platform);
        SubscriptionService subscriptions(&session);
        auto *engine = new FakeAtomEngine;
        AtomManager atom{AtomConfiguration(), std::unique_ptr<AtomEngine>(engine)};
        VPNManager vpn(fake.platform, &session, &subscriptions, [&] { return &atom; });
        AppDelegate::Services s{&session, &subscriptions, &vpn, &atom};
        AppDelegate delegate(fake.platform, s);
        QObject::connect(&workspace, &Workspace::didWake, &delegate, &AppDelegate::systemDidWake);

        auto settle = [&] {
            for (int i = 0; i < 6; ++i) {
                atom.waitUntilIdle();
                fake.time.runPending();
            }
        };
        auto dials = [&] { return engine->dials().size(); };
        auto drop = [&] {
            engine->emitState(AtomManager::Disconnected);
            settle();
        };

        // A wanted tunnel that keeps dropping until the automatic redials are used up.
        bool ok = false;
        vpn.initializeWithCompletion([&](bool success) { ok = success; });
        QVERIFY(ok);
        vpn.configureCredentials(VPNCredentials::initWithUsername(QStringLiteral("u"), QStringLiteral("p")));
        AtomCountry de(QStringLiteral("DE"), QStringLiteral("Germany"));
        vpn.connectWithProperties(AtomProperties::initWithCountry(de, std::nullopt));
        settle();
        for (int i = 0; i < 4; ++i) {
            drop();
            fake.time.advance(2000);
            settle();
        }
        QCOMPARE(dials(), 4);
        QCOMPARE(vpn.getCurrentStatus(), VPNManager::Disconnected);
        QVERIFY(vpn.wantsConnection());

        QSignalSpy woke(&workspace, &Workspace::didWake);
        QDBusMessage sleep = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.login1.Manager"),
                                                        QStringLiteral("PrepareForSleep"));
        sleep << true;
        bus.send(sleep);
        QDBusMessage wake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("PrepareForSleep"));
        wake << false;
        bus.send(wake);
        QVERIFY(woke.wait(5000));
        QCOMPARE(woke.count(), 1); // going to sleep is not a wake

        fake.time.advance(2999);
        settle();
        QCOMPARE(dials(), 4);
        fake.time.advance(1);
        settle();
        QCOMPARE(dials(), 5);
        drop(); // the redial fails; the automatic ones are used up, so only the wake call redials
        fake.time.advance(8999);
        settle();
        QCOMPARE(dials(), 5);
        fake.time.advance(1);
        settle();
        QCOMPARE(dials(), 6);
    }
};

QTEST_MAIN(TestWake)
#include "tst_wake.moc"
