#include "app/appbushooks.h"
#include "app/appdelegate.h"
#include "app/ostrelmainwindow.h"
#include "atom/atominventory.h"
#include "dbus/busnames.h"
#include "dbus/vpnbusservice.h"
#include "map/maploader.h"
#include "support/testmaps.h"
#include "pages/ostrelvpnpermissionviewcontroller.h"
#include "platform/settingskeys.h"
#include "support/vpnrig.h"
#include "theme/ostreltheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QTest>

namespace {

const QString kClientConnection = QStringLiteral("ostrel-test-client");

// The app's delegate on fakes in virtual time, with the bus service wired to it as main() wires
// it, on the test's session bus.
struct AppRig : VpnRig
{
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/resources")};
    ExtensionManager extensions;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<VpnBusService> service;
    QDBusConnection client{QDBusConnection::connectToBus(QDBusConnection::SessionBus, kClientConnection)};
    bool registered = false;

    AppRig()
    {
        AtomCountry germany(QStringLiteral("DE"), QStringLiteral("Germany"));
        germany.setProtocols({AtomProtocol(QStringLiteral("IKEV"), QStringLiteral("IKEv2"))});
        AtomInventory inventory;
        inventory.setCountries({germany});
        engine->setInventory(inventory);
        AppDelegate::Services s;
        s.session = &session;
        s.subscriptions = &subscriptions;
        s.vpn = &vpn;
        s.atom = &atom;
        s.extensions = &extensions;
        s.maps = &testMaps();
        s.theme = &theme;
        delegate = std::make_unique<AppDelegate>(fake.platform, s);
        service = std::make_unique<VpnBusService>(fake.platform, &vpn, &session, appBusHooks(delegate.get(), nullptr));
        registered = service->registerOn(QDBusConnection::sessionBus());
    }
    ~AppRig()
    {
        service.reset();
        QDBusConnection::disconnectFromBus(kClientConnection);
        testMaps().waitForIdle();
    }
    void signIn()
    {
        session.saveLoginSession(
            QJsonObject{{"accessToken", "access"},
                        {"refreshToken", "refresh"},
                        {"user", QJsonObject{{"email", "alex@ostrel.test"}, {"name", "Alex"}}}});
        session.setVpnUsername(QStringLiteral("vpn-alex"), QStringLiteral("vpn-secret"));
    }
    QDBusMessage call(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(OstrelBus::kService), QLatin1String(OstrelBus::kPath),
                                           QLatin1String(OstrelBus::kInterface), method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(client.asyncCall(message));
        QElapsedTimer clock;
        clock.start();
        while (!watcher.isFinished() && clock.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            settle();
        }
        return watcher.isFinished() ? watcher.reply() : QDBusMessage();
    }
    QStringList dialledCodes() const
    {
        QStringList codes;
        for (const AtomDialRequest &r : engine->dials())
            codes << r.properties.countryCode();
        return codes;
    }
    bool primerShown() const
    {
        for (auto *primer : delegate->window()->findChildren<OstrelVpnPermissionViewController *>())
            if (primer->isVisible())
                return true;
        return false;
    }
};

} // namespace

class TestBusServiceApp : public QObject
{
    Q_OBJECT

private slots:
    // Through the delegate's own connect screen: the permission primer comes first (and the window
    // with it), and once it has been seen the same call dials.
    void connectGoesThroughTheAppsConnectScreen()
    {
        AppRig rig;
        QVERIFY(rig.registered);
        rig.signIn();
        rig.fake.defaults.setValue(SettingsKeys::VpnPermissionShown, false);
        rig.delegate->buildWindow();
        rig.settle();
        rig.delegate->window()->hide();

        QDBusMessage reply = rig.call(QStringLiteral("ConnectTo"), {QStringLiteral("de"), QString()});
        QCOMPARE(reply.errorName(), QLatin1String(OstrelBus::kErrorNeedsUser));
        QVERIFY(rig.primerShown());
        QVERIFY(rig.delegate->window()->isVisible());
        QVERIFY(rig.engine->dials().isEmpty());

        rig.fake.defaults.setValue(SettingsKeys::VpnPermissionShown, true);
        reply = rig.call(QStringLiteral("ConnectTo"), {QStringLiteral("de"), QString()});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(rig.dialledCodes(), QStringList{"DE"});
        QCOMPARE(rig.service->location(), QStringLiteral("Germany"));
    }

    // Before the window exists there is no screen to dial from; Show() works signed out.
    void noScreenBeforeTheWindowAndShowWhileSignedOut()
    {
        AppRig rig;
        rig.signIn();
        QCOMPARE(rig.call(QStringLiteral("Connect")).errorName(), QLatin1String(OstrelBus::kErrorNotReady));
        rig.session.clearSession();
        rig.delegate->buildWindow();
        rig.delegate->window()->hide();
        QCOMPARE(rig.call(QStringLiteral("Show")).type(), QDBusMessage::ReplyMessage);
        QVERIFY(rig.delegate->window()->isVisible());
        QVERIFY(rig.engine->dials().isEmpty());
    }
};

QTEST_MAIN(TestBusServiceApp)
#include "tst_busservice_app.moc"
