// The connect screen end to end: the demo account signed in against a running sandbox over HTTPS,
// the simulated tunnel on the SDK's own thread, the public address from the sandbox's echo, real
// timers and the machine's own network watch.

#include "platform/appconfig.h"
#include "atom/atomconfiguration.h"
#include "atom/atommanager.h"
#include "vpn/atomsetup.h"
#include "platform/bundleinfo.h"
#include "connect/connectviews.h"
#include "support/fakeplatform.h"
#include "platform/httpclient.h"
#include "platform/keychain.h"
#include "connect/mainviewcontroller.h"
#include "map/maploader.h"
#include "support/testmaps.h"
#include "connect/ostrelfacttile.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"
#include "platform/qtclock.h"
#include "support/liveplatform.h"
#include "support/sandboxprocess.h"
#include "session/sessionmanager.h"
#include "platform/userdefaults.h"
#include "vpn/vpnmanager.h"

#include <QTest>

namespace {
const QString kHomeAddress = QStringLiteral("192.0.2.44"); // what the echo answers without a tunnel
}

class TestConnectIntegration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(m_sandbox.start(), qPrintable(m_sandbox.errorString()));
        m_live = std::make_unique<LivePlatform>(m_sandbox);
        OstrelTheme::registerFonts();
    }

    void cleanupTestCase()
    {
        testMaps().waitForIdle();
    }

    void connectsSeesItsAddressAndDisconnects()
    {
        SessionManager session(m_live->platform);
        const QJsonObject login =
            m_sandbox.login(QStringLiteral("demo@ostrel.test"), QStringLiteral("OstrelDemo-2026"));
        QVERIFY(login.contains(QStringLiteral("accessToken")));
        session.saveLoginSession(login);

        AtomConfiguration sdkConfig = AtomSetup::configuration(m_live->config, m_live->config.appBundleIdentifier);
        sdkConfig.setDialTimeMs(200);
        sdkConfig.setTeardownTimeMs(100);
        AtomManager atom(sdkConfig);
        VPNManager vpn(m_live->platform, &session, nullptr, [&atom] { return &atom; });

        MainViewController::Dependencies deps;
        deps.connect.session = &session;
        deps.connect.vpn = &vpn;
        deps.maps = &testMaps();
        deps.theme = &m_theme;
        MainViewController screen(m_live->platform, deps);
        screen.resize(811, 680);
        screen.show();

        // The start-up fetched the VPN credentials and the server countries.
        QTRY_COMPARE_WITH_TIMEOUT(session.getVpnUsername(), QStringLiteral("ostrel_demo"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller()->countries().isEmpty(), 10000);
        std::optional<AtomCountry> germany;
        for (const AtomCountry &c : screen.controller()->countries()) {
            if (c.country() == QLatin1String("DE"))
                germany = c;
        }
        QVERIFY(germany);
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Idle);
        QCOMPARE(screen.findChild<OstrelLabel *>("statusLabel")->text(), QStringLiteral("NOT CONNECTED"));

        screen.controller()->connectToCountry(germany, std::nullopt);
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Connecting);
        QTRY_COMPARE_WITH_TIMEOUT(vpn.getCurrentStatus(), VPNManager::Connected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(screen.locationCard()->eyebrow()->text(), QStringLiteral("CONNECTED TO"),
                                  5000);
        QVERIFY(screen.findChild<OstrelLabel *>("statusLabel")
                    ->text()
                    .startsWith(QStringLiteral("PROTECTED · 00:00:")));
        QCOMPARE(atom.atomCredential().username(), QStringLiteral("ostrel_demo"));

        // The IP tile shows what the echo says while the tunnel is up.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller()->tunnelIp().isEmpty(), 10000);
        const QString echoed = QString::fromLatin1(m_sandbox.get(QStringLiteral("/ip")).body).trimmed();
        QCOMPARE(screen.controller()->tunnelIp(), echoed);
        QVERIFY(echoed != kHomeAddress);
        QCOMPARE(screen.ipTile()->valueLabel()->text(), echoed);
        QCOMPARE(screen.findChild<OstrelLabel *>("subline")->text(),
                 QStringLiteral("Seen as %1 · IKEv2").arg(echoed));

        screen.controller()->powerTapped();
        QTRY_COMPARE_WITH_TIMEOUT(vpn.getCurrentStatus(), VPNManager::Disconnected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(screen.findChild<OstrelLabel *>("statusLabel")->text(),
                                  QStringLiteral("NOT CONNECTED"), 5000);
        QCOMPARE(screen.ipTile()->valueLabel()->text(), QStringLiteral("Not connected"));
        QVERIFY(screen.controller()->tunnelIp().isEmpty());
        QCOMPARE(QString::fromLatin1(m_sandbox.get(QStringLiteral("/ip")).body).trimmed(), kHomeAddress);
        QVERIFY(m_live->alerts.shown.isEmpty());
    }

private:
    SandboxProcess m_sandbox;
    std::unique_ptr<LivePlatform> m_live;
    MemoryUserDefaults m_themeDefaults;
    OstrelTheme m_theme{&m_themeDefaults, BundleInfo::forRunningApp().resourcesPath};
};

QTEST_MAIN(TestConnectIntegration)
#include "tst_connect_integration.moc"
