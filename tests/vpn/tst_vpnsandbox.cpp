// VPNManager end to end: the demo account signed in against a running sandbox, the simulated SDK
// tunnel on its own thread, real timers and HTTP.
#include "platform/appconfig.h"
#include "atom/atomconfiguration.h"
#include "atom/atomcountry.h"
#include "atom/atommanager.h"
#include "atom/atomproperties.h"
#include "vpn/atomsetup.h"
#include "platform/bundleinfo.h"
#include "platform/httpclient.h"
#include "platform/keychain.h"
#include "platform/qtclock.h"
#include "support/liveplatform.h"
#include "support/sandboxprocess.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "platform/userdefaults.h"
#include "vpn/vpnmanager.h"
#include "vpn/vpnstatelistener.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

const QString kDemoEmail = QStringLiteral("demo@ostrel.test");
const QString kHomeAddress = QStringLiteral("192.0.2.44");

// Records what the manager tells its listeners. A callback on the wrong thread only sets a flag
// here, because a QVERIFY inside a callback would return from that callback and let the test run
// on; cleanup() checks the flag instead.
class StateLog : public VPNStateListener
{
public:
    QStringList states;
    int dialErrors = 0;
    bool offMainThread = false;
    void onStateChange(const QString &name) override
    {
        check();
        states.append(name);
    }
    void onDialErrorWithError(const OstrelError &, const Details &) override
    {
        check();
        ++dialErrors;
    }

private:
    void check()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
    }
};

} // namespace

// One sandbox and one platform serve the whole run, while init() builds a fresh session,
// subscription service, SDK manager and VPN manager for each test. Anything kept in the platform's
// defaults therefore carries over between tests, and a test that depends on a stored value has to
// set or remove it first.
class TestVPNSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sandbox.start(), qPrintable(m_sandbox.errorString()));
        m_live = std::make_unique<LivePlatform>(m_sandbox);
    }

    void init()
    {
        m_session = std::make_unique<SessionManager>(m_live->platform);
        m_subscriptions = std::make_unique<SubscriptionService>(m_session.get());
        AtomConfiguration sdkConfig = AtomSetup::configuration(m_live->config, QStringLiteral("com.ostrel.vpn"));
        // The tunnel provider's identifier is derived from the app's, by appending
        // ".PacketTunnelProvider" to "com.ostrel.vpn".
        QCOMPARE(sdkConfig.tunnelProviderBundleIdentifier(),
                 QStringLiteral("com.ostrel.vpn.PacketTunnelProvider"));
        // Short times let a dial, several packet reports and a teardown fit well inside the five
        // seconds a QTRY macro waits by default.
        sdkConfig.setDialTimeMs(200);
        sdkConfig.setPacketIntervalMs(50);
        sdkConfig.setPacketRate(2'000'000);
        sdkConfig.setTeardownTimeMs(100);
        m_atom = std::make_unique<AtomManager>(sdkConfig);
        m_vpn = std::make_unique<VPNManager>(m_live->platform, m_session.get(), m_subscriptions.get(),
                                             [this] { return m_atom.get(); });
        m_vpn->addStateListener(&m_log);
        // Clears the record in place. The object keeps its address, so the pointer just registered
        // with the manager stays valid.
        m_log = StateLog();

        // Sign in as the demo account and pick up its VPN credentials and its trial.
        const QJsonObject login = m_sandbox.login(kDemoEmail, QStringLiteral("OstrelDemo-2026"));
        QVERIFY(login.contains(QStringLiteral("accessToken")));
        m_session->saveLoginSession(login);
        // The reply arrives through the event loop, which QTRY_VERIFY keeps running until the
        // callback sets the flag.
        bool refreshed = false;
        m_session->refreshVpnCredentials([&refreshed] { refreshed = true; });
        QTRY_VERIFY(refreshed);
        QCOMPARE(m_session->getVpnUsername(), QStringLiteral("ostrel_demo"));
        bool fetched = false;
        m_subscriptions->fetchCurrent(
            [&fetched](const std::optional<OstrelSubscription> &) { fetched = true; });
        QTRY_VERIFY(fetched);
        // The tests below count trial data, so the account has to be on a trial before they start.
        QVERIFY(m_subscriptions->cached() && m_subscriptions->cached()->isTrial);

        bool bound = false;
        m_vpn->initializeWithCompletion([&bound](bool ok) { bound = ok; });
        // Checked without waiting: the completion has to run before initializeWithCompletion
        // returns.
        QVERIFY(bound);
        m_vpn->configureCredentials(
            VPNCredentials::initWithUsername(m_session->getVpnUsername(), m_session->getVpnPassword()));
    }

    void cleanup()
    {
        QVERIFY(!m_log.offMainThread);
        // Users go before what they use: the manager holds plain pointers to the session and
        // subscriptions and reaches the SDK through a lambda, and the subscription service points
        // at the session.
        m_vpn.reset();
        m_atom.reset();
        m_subscriptions.reset();
        m_session.reset();
    }

    void connectCountsTrialDataAndDisconnects()
    {
        const QString counterKey = VPNManager::trialDataKey(kDemoEmail);
        // A count left in the shared defaults, such as the nearly spent one from the allowance
        // test, would otherwise be the starting point here.
        m_live->defaults.remove(counterKey);
        const QList<AtomCountry> countries = loadCountries();
        QVERIFY(countries.size() > 10);

        m_vpn->connectWithProperties(AtomProperties::initWithCountry(countries.first(), std::nullopt));
        // No QTRY here, because the status must already have changed when connectWithProperties
        // returns.
        QCOMPARE(m_vpn->getCurrentStatus(), VPNManager::Connecting);
        QTRY_COMPARE(m_vpn->getCurrentStatus(), VPNManager::Connected);
        QVERIFY(ipEcho() != kHomeAddress);

        QTRY_VERIFY(m_vpn->trialDataUsed() > 0);
        // A second, higher reading shows that counting goes on while the tunnel is up, not just
        // once at connect.
        const double first = m_vpn->trialDataUsed();
        QTRY_VERIFY(m_vpn->trialDataUsed() > first);

        m_vpn->disconnect();
        QTRY_COMPARE(m_vpn->getCurrentStatus(), VPNManager::Disconnected);
        // Counted in memory while up, saved as the tunnel went down.
        QVERIFY(m_live->defaults.doubleForKey(counterKey) > first);
        QCOMPARE(m_live->defaults.doubleForKey(counterKey), m_vpn->trialDataUsed());
        // Comparing the whole list also catches a state that is repeated, missing or out of order.
        QCOMPARE(m_log.states, (QStringList{"CONNECTING", "CONNECTED", "DISCONNECTING", "DISCONNECTED"}));
        QCOMPARE(ipEcho(), kHomeAddress);
        QCOMPARE(m_log.dialErrors, 0);
    }

    void trialAllowanceStopsTheTunnel()
    {
        // The demo trial's allowance is 5 GB; leave it one packet report short.
        m_live->defaults.setValue(VPNManager::trialDataKey(kDemoEmail), 5e9 - 1000);
        // Watching starts before the dial, so the signal cannot slip by; the first packets may
        // already use up the 1000 bytes left.
        QSignalSpy limit(m_vpn.get(), &VPNManager::trialDataLimitReached);
        const QList<AtomCountry> countries = loadCountries();
        m_vpn->connectWithProperties(AtomProperties::initWithCountry(countries.first(), std::nullopt));
        QTRY_COMPARE(limit.count(), 1);
        QTRY_COMPARE(m_vpn->getCurrentStatus(), VPNManager::Disconnected);
        QCOMPARE(m_log.states, (QStringList{"CONNECTING", "CONNECTED", "DISCONNECTING", "DISCONNECTED"}));
        // Nothing in this test calls disconnect(), so the manager itself must both take the tunnel
        // down and drop the wish to be connected.
        QVERIFY(!m_vpn->wantsConnection());
        QCOMPARE(ipEcho(), kHomeAddress);
    }

    void wrongVpnCredentialsEndInError()
    {
        // Replaces the valid credentials from init(); the user name stays right and only the
        // password is wrong.
        m_vpn->configureCredentials(
            VPNCredentials::initWithUsername(QStringLiteral("ostrel_demo"), QStringLiteral("nope")));
        const QList<AtomCountry> countries = loadCountries();
        m_vpn->connectWithProperties(AtomProperties::initWithCountry(countries.first(), std::nullopt));
        QTRY_COMPARE(m_log.dialErrors, 1);
        QTRY_COMPARE(m_vpn->getCurrentStatus(), VPNManager::Disconnected);
        // A refused dial goes from CONNECTING through ERROR straight to DISCONNECTED, with no
        // CONNECTED or DISCONNECTING, since no tunnel ever came up.
        QCOMPARE(m_log.states, (QStringList{"CONNECTING", "ERROR", "DISCONNECTED"}));
        QVERIFY(!m_vpn->wantsConnection());
    }

private:
    // Turns the manager's callback into a plain return value by running the event loop until the
    // list has arrived.
    QList<AtomCountry> loadCountries()
    {
        QList<AtomCountry> countries;
        bool done = false;
        m_vpn->getCountriesWithCompletion([&](const QList<AtomCountry> &list) {
            countries = list;
            done = true;
        });
        // On failure QTRY_VERIFY expands to a bare return, which would not compile in a function
        // that returns a list, so it sits in a lambda of its own.
        [&] { QTRY_VERIFY(done); }();
        return countries;
    }
    // Trimmed so that a line ending in the reply cannot upset the comparison with kHomeAddress.
    QString ipEcho() { return QString::fromLatin1(m_sandbox.get(QStringLiteral("/ip")).body).trimmed(); }

    // Declared in order of dependence, since members are destroyed in reverse and the sandbox has
    // to outlast everything that talks to it.
    SandboxProcess m_sandbox;
    std::unique_ptr<LivePlatform> m_live;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<SubscriptionService> m_subscriptions;
    std::unique_ptr<AtomManager> m_atom;
    std::unique_ptr<VPNManager> m_vpn;
    StateLog m_log;
};

// Creates a QCoreApplication, so no display is needed; its thread is the one StateLog compares
// against.
QTEST_GUILESS_MAIN(TestVPNSandbox)
#include "tst_vpnsandbox.moc"
