// The connect screen end to end: the demo account signed in against a running sandbox over HTTPS,
// the simulated tunnel on the SDK's own thread, the public address from the sandbox's echo, real
// timers and the machine's own network watch.

#include "appconfig.h"
#include "atomconfiguration.h"
#include "atommanager.h"
#include "atomsetup.h"
#include "bundleinfo.h"
#include "connectviews.h"
#include "fakeplatform.h"
#include "httpclient.h"
#include "keychain.h"
#include "mainviewcontroller.h"
#include "maploader.h"
#include "ostrelfacttile.h"
#include "ostrellabel.h"
#include "ostreltheme.h"
#include "qtclock.h"
#include "sandboxprocess.h"
#include "sessionmanager.h"
#include "userdefaults.h"
#include "vpnmanager.h"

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
        m_config = AppConfig::fromBuildSettings();
        m_config.rebaseOrigin(m_sandbox.baseUrl().toString());
        m_config.sdkApiBaseURL = m_sandbox.baseUrl().toString() + QStringLiteral("/sdk");
        m_config.trustedCaFile = m_sandbox.caPemPath();
        m_config.sdkSecretKey = QString::fromLatin1(SandboxProcess::sdkSecretKey());
        m_bundle = BundleInfo::forRunningApp();
        m_http = std::make_unique<QtHttpClient>(m_config.trustedCaFile);
        m_platform.clock = &m_clock;
        m_platform.dispatcher = &m_dispatcher;
        m_platform.http = m_http.get();
        m_platform.defaults = &m_defaults;
        m_platform.keychain = &m_keychain;
        m_platform.alerts = &m_alerts;
        m_platform.config = &m_config;
        m_platform.bundle = &m_bundle;
        OstrelTheme::setShared(&m_theme);
        OstrelTheme::registerFonts();
    }

    void cleanupTestCase()
    {
        MapLoader::shared().waitForIdle();
        OstrelTheme::setShared(nullptr);
    }

    void connectsSeesItsAddressAndDisconnects()
    {
        SessionManager session(m_platform);
        const QJsonObject login =
            m_sandbox.login(QStringLiteral("demo@ostrel.test"), QStringLiteral("OstrelDemo-2026"));
        QVERIFY(login.contains(QStringLiteral("accessToken")));
        session.saveLoginSession(login);

        AtomConfiguration sdkConfig = AtomSetup::configuration(m_config, m_config.appBundleIdentifier);
        sdkConfig.setDialTimeMs(200);
        sdkConfig.setTeardownTimeMs(100);
        AtomManager atom(sdkConfig);
        VPNManager vpn(m_platform, &session, nullptr, [&atom] { return &atom; });

        MainViewController screen(m_platform, &session, &vpn);
        screen.setSdkProvider([&atom] { return &atom; });
        screen.resize(811, 680);
        screen.show();

        // The start-up fetched the VPN credentials and the server countries.
        QTRY_COMPARE_WITH_TIMEOUT(session.getVpnUsername(), QStringLiteral("ostrel_demo"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.countries().isEmpty(), 10000);
        std::optional<AtomCountry> germany;
        for (const AtomCountry &c : screen.countries()) {
            if (c.country() == QLatin1String("DE"))
                germany = c;
        }
        QVERIFY(germany);
        QCOMPARE(screen.renderState(), 0);
        QCOMPARE(screen.findChild<OstrelLabel *>("statusLabel")->text(), QStringLiteral("NOT CONNECTED"));

        screen.connectToCountry(germany, std::nullopt);
        QCOMPARE(screen.renderState(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(vpn.getCurrentStatus(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(screen.locationCard()->eyebrow()->text(), QStringLiteral("CONNECTED TO"),
                                  5000);
        QVERIFY(screen.findChild<OstrelLabel *>("statusLabel")
                    ->text()
                    .startsWith(QStringLiteral("PROTECTED · 00:00:")));
        QCOMPARE(atom.atomCredential().username(), QStringLiteral("ostrel_demo"));

        // The IP tile shows what the echo says while the tunnel is up.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.tunnelIp().isEmpty(), 10000);
        const QString echoed = QString::fromLatin1(m_sandbox.get(QStringLiteral("/ip")).body).trimmed();
        QCOMPARE(screen.tunnelIp(), echoed);
        QVERIFY(echoed != kHomeAddress);
        QCOMPARE(screen.ipTile()->valueLabel()->text(), echoed);
        QCOMPARE(screen.findChild<OstrelLabel *>("subline")->text(),
                 QStringLiteral("Seen as %1 · IKEv2").arg(echoed));

        screen.powerTapped();
        QTRY_COMPARE_WITH_TIMEOUT(vpn.getCurrentStatus(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(screen.findChild<OstrelLabel *>("statusLabel")->text(),
                                  QStringLiteral("NOT CONNECTED"), 5000);
        QCOMPARE(screen.ipTile()->valueLabel()->text(), QStringLiteral("Not connected"));
        QVERIFY(screen.tunnelIp().isEmpty());
        QCOMPARE(QString::fromLatin1(m_sandbox.get(QStringLiteral("/ip")).body).trimmed(), kHomeAddress);
        QVERIFY(m_alerts.shown.isEmpty());
    }

private:
    SandboxProcess m_sandbox;
    AppConfig m_config;
    BundleInfo m_bundle;
    QtClock m_clock;
    QtDispatcher m_dispatcher;
    std::unique_ptr<QtHttpClient> m_http;
    MemoryUserDefaults m_defaults;
    MemoryKeychain m_keychain;
    FakeAlerts m_alerts{&m_dispatcher};
    MemoryUserDefaults m_themeDefaults;
    OstrelTheme m_theme{&m_themeDefaults, BundleInfo::forRunningApp().resourcesPath};
    Platform m_platform;
};

QTEST_MAIN(TestConnectIntegration)
#include "tst_connect_integration.moc"
