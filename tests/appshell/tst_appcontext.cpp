// The application context owns the whole graph: the VPN reaches the SDK manager the launch makes,
// and nothing of one context outlives it, so a second one can follow in the same process.
#include "app/appcontext.h"
#include "atom/atomconfiguration.h"
#include "atom/atomexception.h"
#include "atom/atommanager.h"
#include "session/sessionmanager.h"
#include "vpn/vpnmanager.h"
#include "support/fakeplatform.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

class TestAppContext : public QObject
{
    Q_OBJECT

private slots:
    void ownsTheSdkItsVpnUses()
    {
        QTemporaryDir dir;
        AtomConfiguration config;
        config.setHelperSocketPath(dir.filePath(QStringLiteral("helper.sock"))); // no helper
        config.setSimulatedEngineAllowed(true);
        FakePlatform fake;
        for (int run = 0; run < 2; ++run) {
            AppContext context(fake.platform);
            const AppDelegate::Services services = context.delegateServices();
            QCOMPARE(services.vpn, &context.vpn());
            QVERIFY(services.session && services.subscriptions && services.updater && services.extensions &&
                    services.maps && services.theme);
            QVERIFY(!services.atom); // made at launch

            std::optional<bool> bound;
            context.vpn().initializeWithCompletion([&bound](bool ok) { bound = ok; });
            QCOMPARE(bound, std::optional<bool>(false)); // nothing to bind to before the launch

            AtomManager *atom = AtomManager::sharedInstanceWithAtomConfiguration(config);
            bound.reset();
            context.vpn().initializeWithCompletion([&bound](bool ok) { bound = ok; });
            QCOMPARE(bound, std::optional<bool>(true));
            atom->disconnectVPN(); // the SDK thread has work when the context goes
        }
        bool raised = false;
        try {
            AtomManager::sharedInstance();
        } catch (const AtomException &) {
            raised = true;
        }
        QVERIFY(raised);
    }
};

QTEST_MAIN(TestAppContext)
#include "tst_appcontext.moc"
