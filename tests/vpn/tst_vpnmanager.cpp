#include "atom/atomcountry.h"
#include "atom/atomexception.h"
#include "atom/atommanager.h"
#include "support/fakeatomengine.h"
#include "support/fakeplatform.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "vpn/vpnmanager.h"
#include "support/vpnrig.h"
#include "vpn/vpnstatelistener.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <limits>

Q_DECLARE_METATYPE(std::optional<AtomInventory>)

namespace {

// Records what it hears as short words, and whether anything arrived off the main thread.
class Recorder : public VPNStateListener
{
public:
    QStringList events;
    QList<OstrelError> errors;
    bool offMainThread = false;
    std::function<void(const QString &)> onState;

    QStringList states() const
    {
        QStringList out;
        for (const QString &e : events)
            if (e.startsWith(QLatin1String("state:")))
                out.append(e.mid(6));
        return out;
    }

    void onConnecting() override { note(QStringLiteral("connecting")); }
    void onConnectedWithConnectionDetails(const Details &d) override { note(QStringLiteral("connected"), d); }
    void onDisconnecting(const Details &d) override { note(QStringLiteral("disconnecting"), d); }
    void onDisconnectedWithConnectionDetails(const Details &d) override
    {
        note(QStringLiteral("disconnected"), d);
    }
    void onDialErrorWithError(const OstrelError &error, const Details &d) override
    {
        errors.append(error);
        note(QStringLiteral("error"), d);
    }
    void onStateChange(const QString &name) override
    {
        note(QStringLiteral("state:") + name);
        if (onState)
            onState(name);
    }

private:
    void note(const QString &e, const Details &details = std::nullopt)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
        events.append(details ? e + QLatin1Char(' ') + details->protocol() : e);
    }
};

// Kill switch reports in a script of SDK states.
constexpr int kKillSwitchOn = 100;
constexpr int kKillSwitchOff = 101;

AtomCountry country(const QString &code, const QString &name)
{
    AtomCountry c(code, name);
    AtomCity city(name + QStringLiteral(" City"));
    city.setCountry(code);
    c.setCities({city});
    c.setProtocols({AtomProtocol(QStringLiteral("IKEV"), QStringLiteral("IKEv2"))});
    return c;
}

AtomInventory inventory(const QString &recCountry, const QString &recCity, const QStringList &optimized)
{
    AtomInventory inv;
    AtomCountry de = country(QStringLiteral("DE"), QStringLiteral("Germany"));
    AtomCity frankfurt(QStringLiteral("Frankfurt"));
    frankfurt.setCountry(QStringLiteral("DE"));
    de.setCities({frankfurt});
    inv.setCountries({de, country(QStringLiteral("NL"), QStringLiteral("Netherlands"))});
    inv.setRecommended(recCountry, recCity);
    inv.setOptimized(optimized);
    return inv;
}

QByteArray subscriptionBody(bool trial, double limitGB)
{
    QJsonObject usage{{"used", 0}, {"limit", limitGB}};
    QJsonObject sub{{"plan", trial ? "trial" : "1 year"}, {"isTrial", trial}, {"dataUsage", usage}};
    return QJsonDocument(QJsonObject{{"subscription", sub}}).toJson();
}

// A manager wired to fakes in virtual time and to an SDK whose engine the test scripts.
struct Rig : VpnRig
{
    Recorder listener;

    Rig() { vpn.addStateListener(&listener); }

    void bind() { QVERIFY(VpnRig::bind()); }
    void dial(const QString &code = QStringLiteral("DE"))
    {
        dialCountry(country(code, code));
    }
    // Bound, dialled and connected.
    void connected()
    {
        bind();
        dial();
        reportConnected();
        QCOMPARE(vpn.getCurrentStatus(), VPNManager::Connected);
    }
    void useSubscription(bool trial, double limitGB, const QString &email)
    {
        session.setAuthToken(QStringLiteral("token"));
        if (!email.isEmpty())
            session.setUserData(QJsonObject{{"email", email}});
        HttpResponse r;
        r.status = 200;
        r.body = subscriptionBody(trial, limitGB);
        fake.http.on("GET", QStringLiteral("/api/subscription/current"), r);
        subscriptions.fetchCurrent();
        settle();
        QVERIFY(subscriptions.cached().has_value());
    }
};

} // namespace

class TestVPNManager : public QObject
{
    Q_OBJECT

private slots:
    void init() { rig = std::make_unique<Rig>(); }
    void cleanup()
    {
        if (rig)
            QVERIFY2(!rig->listener.offMainThread, "a listener was called off the main thread");
        rig.reset();
    }

    // The rig's settle runs until nothing is left on either side, and work that keeps bouncing
    // between the SDK thread and the main queue fails the test instead of being cut off silently.
    void rigSettlesUntilQuietAndFailsOnEndlessWork()
    {
        int hops = 0;
        int limit = 200;
        std::function<void()> bounce = [&] {
            if (++hops >= limit)
                return;
            // To the SDK thread and back to the main queue.
            QMetaObject::invokeMethod(rig->engine, [&] { rig->fake.time.post(&rig->vpn, bounce); },
                                      Qt::QueuedConnection);
        };
        rig->fake.time.post(&rig->vpn, bounce);
        rig->settle();
        QCOMPARE(hops, limit); // far more rounds than any fixed count of pumps

        hops = 0;
        limit = std::numeric_limits<int>::max();
        rig->fake.time.post(&rig->vpn, bounce);
        QEXPECT_FAIL("", "work that never stops fails the test", Continue);
        rig->settle();
        limit = 0; // let the bouncing end before the rig goes
        rig->settle();
    }

    void statusNames_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "DISCONNECTED";
        QTest::newRow("1") << 1 << "CONNECTING";
        QTest::newRow("2") << 2 << "CONNECTED";
        QTest::newRow("3") << 3 << "DISCONNECTING";
        QTest::newRow("4") << 4 << "REDIALING";
        QTest::newRow("5") << 5 << "PAUSED";
        QTest::newRow("6") << 6 << "ERROR";
        QTest::newRow("7") << 7 << "DISCONNECTED";
        QTest::newRow("-1") << -1 << "DISCONNECTED";
    }
    void statusNames()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(VPNManager::statusToString(code), name);
    }

    void dialNotifiesConnectingAndPassesCredentialAndKillSwitch()
    {
        rig->fake.defaults.setValue(QStringLiteral("OstrelKillSwitch"), true);
        rig->bind();
        rig->dial();
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Connecting);
        QCOMPARE(rig->listener.events, (QStringList{"state:CONNECTING", "connecting"}));
        QVERIFY(rig->vpn.wantsConnection());
        const auto dials = rig->engine->dials();
        QCOMPARE(dials.size(), 1);
        QCOMPARE(dials[0].credential.username(), QStringLiteral("ostrel_demo"));
        QCOMPARE(dials[0].credential.password(), QStringLiteral("pw"));
        QVERIFY(dials[0].alwaysOn);
    }

    void twoConnectedEventsChangeStateOnce()
    {
        rig->connected();
        rig->engine->emitState(AtomManager::Connected);
        rig->settle();
        QCOMPARE(rig->listener.states(), (QStringList{"CONNECTING", "CONNECTED"}));
        QCOMPARE(rig->listener.events.count(QStringLiteral("connected")), 2);
    }

    // What the SDK says it dialled reaches the listeners and stays while the tunnel is up; a tunnel
    // that is down, and the next dial, use none until the SDK says again.
    void connectionDetailsFollowTheDial()
    {
        rig->bind();
        QSignalSpy changed(&rig->vpn, &VPNManager::connectionDetailsChanged);
        rig->dial();
        AtomConnectionDetails details;
        details.setProtocol(QStringLiteral("IKEV2"));
        details.setServerIp(QStringLiteral("10.0.0.2"));
        rig->engine->emitConnectionDetails(details);
        rig->engine->emitState(AtomManager::Connected);
        rig->settle();
        QCOMPARE(rig->listener.events,
                 (QStringList{"state:CONNECTING", "connecting", "state:CONNECTED", "connected IKEV2"}));
        QCOMPARE(rig->vpn.connectionDetails(), details);
        QCOMPARE(changed.count(), 1);

        rig->engine->emitState(AtomManager::Disconnected);
        rig->settle();
        QVERIFY(!rig->vpn.connectionDetails());
        QCOMPARE(changed.count(), 2);

        rig->engine->emitConnectionDetails(details); // a late report of the old dial
        rig->settle();
        rig->dial();
        QVERIFY(!rig->vpn.connectionDetails());
        rig->engine->emitState(AtomManager::Connected);
        rig->settle();
        QCOMPARE(rig->listener.events.last(), QStringLiteral("connected"));
    }

    void connectingNobodyAskedForIsCancelled()
    {
        rig->bind();
        rig->engine->emitState(AtomManager::Connecting);
        rig->settle();
        QCOMPARE(rig->engine->log(), QStringList{"cancel"});
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Disconnected);
        QVERIFY(rig->listener.events.isEmpty());
    }

    void sdkEventsMapToStatuses_data()
    {
        using S = VPNManager::Status;
        QTest::addColumn<QList<int>>("sdkEvents");
        QTest::addColumn<QStringList>("heard");
        // statusChanged from the dial on: once per real change, never for a repeated status.
        QTest::addColumn<QList<VPNManager::Status>>("changes");
        QTest::newRow("reasserting and unknown are ignored")
            << QList<int>{2, 3, 4, 9} << QStringList{"connecting", "state:CONNECTED", "connected"}
            << QList<S>{S::Connecting, S::Connected};
        QTest::newRow("disconnecting then disconnected")
            << QList<int>{2, 3, 5, 1}
            << QStringList{"connecting",    "state:CONNECTED",    "connected",   "state:DISCONNECTING",
                           "disconnecting", "state:DISCONNECTED", "disconnected"}
            << QList<S>{S::Connecting, S::Connected, S::Disconnecting, S::Disconnected};
        QTest::newRow("connected twice changes once")
            << QList<int>{3, 3} << QStringList{"state:CONNECTED", "connected", "connected"}
            << QList<S>{S::Connecting, S::Connected};
        QTest::newRow("disconnected twice notifies twice")
            << QList<int>{1, 1} << QStringList{"state:DISCONNECTED", "disconnected", "disconnected"}
            << QList<S>{S::Connecting, S::Disconnected};
    }
    void sdkEventsMapToStatuses()
    {
        QFETCH(QList<int>, sdkEvents);
        QFETCH(QStringList, heard);
        QFETCH(QList<VPNManager::Status>, changes);
        QList<VPNManager::Status> emitted;
        bool consistent = true;
        bool onMainThread = true;
        QObject::connect(&rig->vpn, &VPNManager::statusChanged, &rig->vpn, [&](VPNManager::Status status) {
            emitted.append(status);
            consistent = consistent && rig->vpn.getCurrentStatus() == status;
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        rig->bind();
        rig->dial();
        rig->listener.events.clear();
        for (int e : sdkEvents)
            rig->engine->emitState(e);
        rig->settle();
        QCOMPARE(rig->listener.events, heard);
        QCOMPARE(emitted, changes);
        QVERIFY2(consistent, "statusChanged carried another value than the manager's status");
        QVERIFY(onMainThread);
    }

    void dropsAreRedialledThreeTimes()
    {
        rig->connected();
        for (int drop = 1; drop <= 3; ++drop) {
            rig->engine->emitState(AtomManager::Disconnected);
            rig->advance(VPNManager::kReconnectDelayMs - 1);
            QCOMPARE(rig->engine->dials().size(), drop);
            rig->advance(1);
            QCOMPARE(rig->engine->dials().size(), drop + 1);
            QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Connecting);
            rig->engine->emitState(AtomManager::Connecting); // dials again, never gets through
        }
        rig->engine->emitState(AtomManager::Disconnected);
        rig->advance(60000);
        QCOMPARE(rig->engine->dials().size(), 4);
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Disconnected);

        // The wish survives, so a wake reconnect still dials; reaching connected resets the count.
        QVERIFY(rig->vpn.wantsConnection());
        QVERIFY(rig->vpn.reconnectIfIntended());
        rig->engine->emitState(AtomManager::Connected);
        rig->settle();
        QCOMPARE(rig->vpn.autoReconnectAttempts(), 0);
        rig->engine->emitState(AtomManager::Disconnected);
        rig->advance(VPNManager::kReconnectDelayMs);
        QCOMPARE(rig->engine->dials().size(), 6);
    }

    void reconnectIfIntended_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("dials");
        QTest::newRow("never dialled") << "none" << false;
        QTest::newRow("dropped while wanted") << "dropped" << true;
        QTest::newRow("still connecting") << "connecting" << false;
        QTest::newRow("connected") << "connected" << false;
        QTest::newRow("after disconnect") << "disconnected" << false;
        QTest::newRow("after dial error") << "error" << false;
    }
    void reconnectIfIntended()
    {
        QFETCH(QString, situation);
        QFETCH(bool, dials);
        rig->bind();
        if (situation != QLatin1String("none"))
            rig->dial();
        if (situation == QLatin1String("dropped") || situation == QLatin1String("connected"))
            rig->engine->emitState(AtomManager::Connected);
        if (situation == QLatin1String("dropped"))
            rig->engine->emitState(AtomManager::Disconnected);
        if (situation == QLatin1String("disconnected")) {
            rig->vpn.disconnect();
            rig->engine->emitState(AtomManager::Disconnected);
        }
        if (situation == QLatin1String("error"))
            rig->engine->failDial(AtomError(QStringLiteral("AtomSDK"), 1103, QStringLiteral("refused")));
        rig->settle();
        const int before = rig->engine->dials().size();
        QCOMPARE(rig->vpn.reconnectIfIntended(), dials);
        rig->settle();
        QCOMPARE(rig->engine->dials().size(), before + (dials ? 1 : 0));
    }

    void connectWhileConnectedDisconnectsAndWhileConnectingDoesNothing()
    {
        rig->bind();
        rig->dial();
        rig->dial(QStringLiteral("NL"));
        QCOMPARE(rig->engine->dials().size(), 1);

        rig->engine->emitState(AtomManager::Connected);
        rig->settle();
        rig->dial(QStringLiteral("NL"));
        QCOMPARE(rig->engine->dials().size(), 1);
        QCOMPARE(rig->engine->log().last(), QStringLiteral("disconnect"));
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Disconnecting);
        QVERIFY(!rig->vpn.wantsConnection());
    }

    void disconnectTurnsKillSwitchOffFirst_data()
    {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<QStringList>("sdkCalls");
        QTest::newRow("kill switch on")
            << true << QStringList{"dial DE", "onDemand alwaysOn=0", "disconnect"};
        QTest::newRow("kill switch off") << false << QStringList{"dial DE", "disconnect"};
    }
    void disconnectTurnsKillSwitchOffFirst()
    {
        QFETCH(bool, killSwitch);
        QFETCH(QStringList, sdkCalls);
        rig->fake.defaults.setValue(QStringLiteral("OstrelKillSwitch"), killSwitch);
        rig->connected();
        QCOMPARE(rig->atom.vpnAlwaysOn(), killSwitch);
        rig->listener.events.clear();

        rig->vpn.disconnect();
        rig->settle();
        QCOMPARE(rig->engine->log(), sdkCalls);
        QVERIFY(!rig->atom.vpnAlwaysOn());
        QCOMPARE(rig->listener.events, (QStringList{"state:DISCONNECTING", "disconnecting"}));

        // The drop the disconnect causes is not redialled, and a second disconnect does nothing.
        rig->engine->emitState(AtomManager::Disconnecting);
        rig->engine->emitState(AtomManager::Disconnected);
        rig->advance(10000);
        rig->vpn.disconnect();
        rig->settle();
        QCOMPARE(rig->engine->log(), sdkCalls);
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Disconnected);
    }

    // The kill switch blocks when the SDK says it is in place and no tunnel is up. Script entries:
    // an SDK state (1..5), or kKillSwitchOn / kKillSwitchOff.
    void killSwitchBlockingFollowsTheSdk_data()
    {
        QTest::addColumn<bool>("onBeforeBinding");
        QTest::addColumn<QList<int>>("script");
        QTest::addColumn<bool>("blocking");
        QTest::addColumn<int>("changes");
        QTest::newRow("on while disconnected") << false << QList<int>{kKillSwitchOn} << true << 1;
        QTest::newRow("on before binding") << true << QList<int>{} << true << 0;
        QTest::newRow("on while connected") << false << QList<int>{2, 3, kKillSwitchOn} << false << 0;
        QTest::newRow("tunnel drops under it")
            << false << QList<int>{kKillSwitchOn, 2, 3, 1} << true << 3;
        QTest::newRow("on, then off") << false << QList<int>{kKillSwitchOn, kKillSwitchOff} << false << 2;
        QTest::newRow("repeated reports") << false << QList<int>{kKillSwitchOn, kKillSwitchOn} << true << 1;
    }
    void killSwitchBlockingFollowsTheSdk()
    {
        QFETCH(bool, onBeforeBinding);
        QFETCH(QList<int>, script);
        QFETCH(bool, blocking);
        QFETCH(int, changes);
        if (onBeforeBinding) {
            rig->engine->emitKillSwitch(true);
            rig->atom.waitUntilIdle();
        }
        QSignalSpy spy(&rig->vpn, &VPNManager::killSwitchBlockingChanged);
        rig->bind();
        if (!script.isEmpty() && script.contains(2))
            rig->dial();
        for (int step : script) {
            if (step == kKillSwitchOn || step == kKillSwitchOff)
                rig->engine->emitKillSwitch(step == kKillSwitchOn);
            else
                rig->engine->emitState(step);
            rig->settle();
        }
        QCOMPARE(rig->vpn.isKillSwitchBlocking(), blocking);
        QCOMPARE(spy.size(), changes + (onBeforeBinding ? 1 : 0));
        if (!spy.isEmpty())
            QCOMPARE(spy.last().at(0).toBool(), blocking);
    }

    void releasingTheKillSwitchLiftsItAndTheSetting()
    {
        rig->fake.defaults.setValue(QStringLiteral("OstrelKillSwitch"), true);
        rig->bind();
        rig->engine->emitKillSwitch(true);
        rig->settle();
        QVERIFY(rig->vpn.isKillSwitchBlocking());

        rig->vpn.releaseKillSwitch();
        rig->settle();
        QCOMPARE(rig->engine->log(), QStringList{"onDemand alwaysOn=0"});
        QVERIFY(!rig->fake.defaults.boolForKey(QStringLiteral("OstrelKillSwitch")));
        // Still blocking until the system says the kill switch is gone.
        QVERIFY(rig->vpn.isKillSwitchBlocking());
        rig->engine->emitKillSwitch(false);
        rig->settle();
        QVERIFY(!rig->vpn.isKillSwitchBlocking());
    }

    void dialRefusedBeforeTheSdk_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("no credentials") << true << ""
                                        << "" << 401 << "Authentication credentials not set";
        QTest::newRow("password missing") << true << "ostrel_demo"
                                          << "" << 401 << "Authentication credentials not set";
        QTest::newRow("not bound") << false << "ostrel_demo"
                                   << "pw" << 500 << "VPN SDK not initialized";
    }
    void dialRefusedBeforeTheSdk()
    {
        QFETCH(bool, bound);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QString, description);
        if (bound)
            rig->vpn.initializeWithCompletion({});
        rig->vpn.configureCredentials(VPNCredentials::initWithUsername(username, password));
        rig->dial();
        QCOMPARE(rig->listener.events, QStringList{"error"});
        QCOMPARE(rig->listener.errors[0].domain, QStringLiteral("VPNManager"));
        QCOMPARE(rig->listener.errors[0].code, code);
        QCOMPARE(rig->listener.errors[0].description, description);
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Disconnected);
        QVERIFY(!rig->vpn.wantsConnection());
        QVERIFY(rig->engine->log().isEmpty());
    }

    void bindingReportsAnSdkThatRaises()
    {
        VPNManager vpn(rig->fake.platform, &rig->session, &rig->subscriptions, []() -> AtomManager * {
            throw AtomException(QStringLiteral("AtomManagerNotConfigured"), QStringLiteral("not yet"));
        });
        std::optional<bool> result;
        vpn.initializeWithCompletion([&result](bool ok) { result = ok; });
        QCOMPARE(result, std::optional<bool>(false));
    }

    void dialCompletionCountsAsConnectedAfterASettleTime()
    {
        rig->bind();
        rig->dial();
        rig->engine->completeDial();
        rig->advance(VPNManager::kDialSettleMs - 1);
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Connecting);
        rig->advance(1);
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Connected);
        QCOMPARE(rig->listener.states(), (QStringList{"CONNECTING", "CONNECTED"}));

        // The SDK's own report arriving later changes nothing but is passed on.
        rig->engine->emitState(AtomManager::Connected);
        rig->settle();
        QCOMPARE(rig->listener.states(), (QStringList{"CONNECTING", "CONNECTED"}));
        QCOMPARE(rig->listener.events.count(QStringLiteral("connected")), 2);
    }

    void lateDialCompletionDoesNotReviveAnEndedDial_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("dropped") << "drop";
        QTest::newRow("redialled after a disconnect") << "redial";
    }
    void lateDialCompletionDoesNotReviveAnEndedDial()
    {
        QFETCH(QString, between);
        rig->bind();
        rig->dial();
        rig->engine->emitState(AtomManager::Connecting);
        rig->engine->completeDial();
        rig->settle();
        if (between == QLatin1String("cancel")) {
            rig->vpn.cancel();
        } else if (between == QLatin1String("drop")) {
            rig->engine->emitState(AtomManager::Disconnected);
        } else {
            rig->engine->emitState(AtomManager::Connected);
            rig->settle();
            rig->vpn.disconnect();
            rig->engine->emitState(AtomManager::Disconnected);
            rig->settle();
            rig->dial(QStringLiteral("NL"));
        }
        rig->advance(VPNManager::kDialSettleMs);
        QVERIFY(rig->vpn.getCurrentStatus() != VPNManager::Connected);
    }

    void sdkDialErrorIsPassedOnAndEndsTheWish()
    {
        rig->bind();
        rig->dial();
        rig->engine->emitState(AtomManager::Connecting);
        const AtomError error(QStringLiteral("AtomSDK"), AtomError::InvalidCredentials,
                              QStringLiteral("Invalid VPN credentials"));
        rig->engine->failDial(error);
        rig->settle();
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Error);
        QCOMPARE(rig->listener.states(), (QStringList{"CONNECTING", "ERROR"}));
        QCOMPARE(rig->listener.errors.size(), 1);
        QCOMPARE(rig->listener.errors[0].domain, error.domain());
        QCOMPARE(rig->listener.errors[0].code, error.code());
        QCOMPARE(rig->listener.errors[0].description, error.description());
        QVERIFY(!rig->vpn.wantsConnection());

        rig->engine->emitState(AtomManager::Disconnected);
        rig->advance(10000);
        QCOMPARE(rig->engine->dials().size(), 1);
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Disconnected);
    }

    void cancel()
    {
        rig->bind();
        rig->dial();
        rig->listener.events.clear();
        rig->vpn.cancel();
        rig->settle();
        QCOMPARE(rig->engine->log().last(), QStringLiteral("cancel"));
        QCOMPARE(rig->listener.events, (QStringList{"state:DISCONNECTED", "disconnected"}));
        rig->engine->emitState(AtomManager::Disconnecting);
        rig->engine->emitState(AtomManager::Disconnected);
        rig->advance(10000);
        QCOMPARE(rig->engine->dials().size(), 1);

        // While connected, cancel only withdraws the wish: no SDK call, and a later drop stays down.
        rig->dial();
        rig->engine->emitState(AtomManager::Connected);
        rig->settle();
        const int calls = rig->engine->log().size();
        rig->vpn.cancel();
        rig->settle();
        QCOMPARE(rig->engine->log().size(), calls);
        QCOMPARE(rig->vpn.getCurrentStatus(), VPNManager::Connected);
        rig->engine->emitState(AtomManager::Disconnected);
        rig->advance(10000);
        QCOMPARE(rig->engine->dials().size(), 2);
    }

    void trialDataIsCounted_data()
    {
        QTest::addColumn<bool>("trial");
        QTest::addColumn<double>("limitGB");
        QTest::addColumn<QString>("email");
        QTest::addColumn<double>("storedBefore");
        QTest::addColumn<QList<qint64>>("totals"); // successive packet totals of one tunnel
        QTest::addColumn<double>("counter");
        QTest::addColumn<bool>("limitReached");
        const QString e = QStringLiteral("trial@ostrel.test");
        QTest::newRow("under the default allowance")
            << true << 0.0 << e << 0.0 << QList<qint64>{1'000'000'000, 4'900'000'000} << 4.9e9 << false;
        QTest::newRow("default allowance is 5,000,000,000 bytes")
            << true << 0.0 << e << 0.0 << QList<qint64>{2'000'000'000, 5'000'000'000} << 5e9 << true;
        QTest::newRow("a falling total adds nothing")
            << true << 0.0 << e << 0.0 << QList<qint64>{3'000'000'000, 1'000'000'000, 1'500'000'000} << 3.5e9
            << false;
        QTest::newRow("plan allowance in decimal gigabytes")
            << true << 2.0 << e << 0.0 << QList<qint64>{1'999'999'999, 2'000'000'000} << 2e9 << true;
        QTest::newRow("counter continues from its stored value")
            << true << 0.0 << e << 4.5e9 << QList<qint64>{600'000'000} << 5.1e9 << true;
        QTest::newRow("no e-mail counts under unknown")
            << true << 0.0 << QString() << 0.0 << QList<qint64>{1'000'000'000} << 1e9 << false;
        QTest::newRow("small reports reach the allowance between saves")
            << true << 0.0 << e << 4.999e9 << QList<qint64>{400'000, 1'000'000} << 5.0e9 << true;
        QTest::newRow("paid plans are not counted")
            << false << 0.0 << e << 0.0 << QList<qint64>{6'000'000'000} << 0.0 << false;
    }
    void trialDataIsCounted()
    {
        QFETCH(bool, trial);
        QFETCH(double, limitGB);
        QFETCH(QString, email);
        QFETCH(double, storedBefore);
        QFETCH(QList<qint64>, totals);
        QFETCH(double, counter);
        QFETCH(bool, limitReached);

        const QString key = VPNManager::trialDataKey(email);
        QCOMPARE(key, email.isEmpty() ? QStringLiteral("OstrelTrialDataUsedBytes-unknown")
                                      : QStringLiteral("OstrelTrialDataUsedBytes-") + email);
        if (storedBefore > 0)
            rig->fake.defaults.setValue(key, storedBefore);
        rig->useSubscription(trial, limitGB, email);
        rig->connected();
        QSignalSpy limit(&rig->vpn, &VPNManager::trialDataLimitReached);

        for (qint64 total : totals)
            rig->engine->emitPackets(total - total / 4, total / 4); // the manager adds received and sent
        rig->settle();

        QCOMPARE(rig->fake.defaults.doubleForKey(key), counter);
        QCOMPARE(limit.count(), limitReached ? 1 : 0);
        QCOMPARE(rig->engine->count(QStringLiteral("disconnect")), limitReached ? 1 : 0);
        QCOMPARE(rig->vpn.getCurrentStatus(),
                 limitReached ? VPNManager::Disconnecting : VPNManager::Connected);
    }

    // The counter is kept in memory and saved after a minute or 50 MB, whichever comes first: a
    // crash loses less than either, and an idle tunnel does not write the settings every second.
    void trialCounterIsSavedNowAndThen_data()
    {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<int>("saves"); // in three minutes
        QTest::newRow("a trickle: once a minute") << qint64(1'000) << 2;
        QTest::newRow("a stream: every 50 MB") << qint64(20'000'000) << 60;
    }
    void trialCounterIsSavedNowAndThen()
    {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(int, saves);
        const QString key = VPNManager::trialDataKey(QStringLiteral("trial@ostrel.test"));
        rig->fake.defaults.setValue(key, 1e9);
        rig->useSubscription(true, 0.0, QStringLiteral("trial@ostrel.test"));
        rig->connected();

        double stored = 1e9;
        int saved = 0;
        qint64 total = 0;
        for (int second = 1; second <= 180; ++second) {
            rig->advance(1000);
            total += bytesPerSecond;
            rig->engine->emitPackets(total, 0);
            rig->settle();
            const double now = rig->fake.defaults.doubleForKey(key);
            if (now != stored)
                ++saved;
            stored = now;
            const double unsaved = 1e9 + double(total) - stored;
            QVERIFY2(unsaved < VPNManager::kTrialSaveStepBytes && unsaved <= 60.0 * double(bytesPerSecond),
                     qPrintable(QStringLiteral("%1 bytes unsaved after %2 s").arg(unsaved).arg(second)));
        }
        QCOMPARE(saved, saves);

        // A small report is kept in memory; one without new bytes still saves what is due.
        const double counted = 1e9 + double(total) + 1000;
        rig->engine->emitPackets(total + 1000, 0);
        rig->settle();
        QVERIFY(rig->fake.defaults.doubleForKey(key) < counted);
        rig->advance(VPNManager::kTrialSaveIntervalMs);
        rig->engine->emitPackets(total + 1000, 0);
        rig->settle();
        QCOMPARE(rig->fake.defaults.doubleForKey(key), counted);

        // Leaving the connected state saves at once (disconnect, sign-out, a drop).
        rig->engine->emitPackets(total + 3000, 0);
        rig->settle();
        QCOMPARE(rig->fake.defaults.doubleForKey(key), counted);
        rig->vpn.disconnect();
        rig->settle();
        QCOMPARE(rig->fake.defaults.doubleForKey(key), counted + 2000);

        // Saving with nothing new to save writes nothing.
        rig->fake.defaults.setValue(key, 7.0);
        rig->vpn.saveTrialData();
        QCOMPARE(rig->fake.defaults.doubleForKey(key), 7.0);
    }

    // What the application does when it quits with a tunnel up.
    void trialCounterIsSavedOnRequest()
    {
        const QString key = VPNManager::trialDataKey(QStringLiteral("trial@ostrel.test"));
        rig->useSubscription(true, 0.0, QStringLiteral("trial@ostrel.test"));
        rig->connected();
        rig->engine->emitPackets(1000, 0);
        rig->settle();
        QCOMPARE(rig->fake.defaults.doubleForKey(key), 0.0);
        QCOMPARE(rig->vpn.trialDataUsed(), 1000.0);
        rig->vpn.saveTrialData();
        QCOMPARE(rig->fake.defaults.doubleForKey(key), 1000.0);

        // Counting goes on from there, and the next save holds all of it once.
        rig->engine->emitPackets(3000, 0);
        rig->settle();
        rig->vpn.saveTrialData();
        QCOMPARE(rig->fake.defaults.doubleForKey(key), 3000.0);
    }

    void exhaustedTrialStopsEachNewTunnel()
    {
        rig->useSubscription(true, 1.0, QStringLiteral("trial@ostrel.test"));
        rig->fake.defaults.setValue(VPNManager::trialDataKey(QStringLiteral("trial@ostrel.test")), 1e9);
        rig->connected();
        QSignalSpy limit(&rig->vpn, &VPNManager::trialDataLimitReached);
        rig->engine->emitPackets(1000, 0);
        rig->settle();
        QCOMPARE(limit.count(), 1);
        rig->engine->emitState(AtomManager::Disconnected);
        rig->settle();

        rig->dial();
        rig->engine->emitState(AtomManager::Connected);
        rig->engine->emitPackets(10, 0); // a new tunnel starts counting from zero again
        rig->settle();
        QCOMPARE(limit.count(), 2);
        QCOMPARE(rig->engine->count(QStringLiteral("disconnect")), 2);
    }

    void countryListIsCachedForAnHour()
    {
        rig->bind();
        rig->engine->setInventoryAnswers({inventory(QString(), QString(), {})});
        QList<AtomCountry> got;
        bool answered = false;
        auto ask = [&] {
            answered = false;
            rig->vpn.getCountriesWithCompletion([&](const QList<AtomCountry> &list) {
                answered = true;
                got = list;
            });
            return answered; // true when the answer came inside the call
        };

        QVERIFY(!ask());
        rig->settle();
        QVERIFY(answered);
        QCOMPARE(got.size(), 2);
        QCOMPARE(rig->engine->count(QStringLiteral("inventory")), 1);

        rig->advance(59 * 60 * 1000);
        QVERIFY(ask());
        QCOMPARE(got.size(), 2);
        QCOMPARE(rig->engine->count(QStringLiteral("inventory")), 1);

        rig->advance(60 * 1000);
        QVERIFY(!ask());
        rig->settle();
        QCOMPARE(rig->engine->count(QStringLiteral("inventory")), 2);

        // A failed refresh answers nothing, although the old list is still stored.
        rig->engine->setInventoryAnswers({std::nullopt});
        rig->advance(60 * 60 * 1000);
        got = {country(QStringLiteral("XX"), QStringLiteral("stale"))};
        QVERIFY(!ask());
        rig->settle();
        QVERIFY(answered);
        QVERIFY(got.isEmpty());
    }

    void emptyCountryListIsNotServedFromTheCache()
    {
        rig->bind();
        AtomInventory empty;
        rig->engine->setInventoryAnswers({empty, inventory(QString(), QString(), {})});
        QList<AtomCountry> got;
        rig->vpn.getCountriesWithCompletion([&](const QList<AtomCountry> &list) { got = list; });
        rig->settle();
        QVERIFY(got.isEmpty());
        rig->vpn.getCountriesWithCompletion([&](const QList<AtomCountry> &list) { got = list; });
        rig->settle();
        QCOMPARE(got.size(), 2);
    }

    void recommendedLocation_data()
    {
        QTest::addColumn<QList<std::optional<AtomInventory>>>("answers");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("city");
        using Answers = QList<std::optional<AtomInventory>>;
        QTest::newRow("recommended city") << Answers{inventory("DE", "Frankfurt", {"NL"})} << "DE"
                                          << "Frankfurt";
        QTest::newRow("recommended country only") << Answers{inventory("DE", "", {"NL"})} << "DE"
                                                  << "";
        QTest::newRow("no recommendation: first optimized")
            << Answers{inventory("", "", {"NL", "DE"})} << "NL"
            << "";
        QTest::newRow("recommendation without a country: first optimized")
            << Answers{inventory("ZZ", "Nowhere", {"NL", "DE"})} << "NL"
            << "";
        QTest::newRow("nothing optimized") << Answers{inventory("", "", {})} << ""
                                           << "";
        QTest::newRow("optimized request fails") << Answers{inventory("", "", {"NL"}), std::nullopt} << ""
                                                 << "";
        QTest::newRow("recommendation request fails") << Answers{std::nullopt} << ""
                                                      << "";
    }
    void recommendedLocation()
    {
        QFETCH(QList<std::optional<AtomInventory>>, answers);
        QFETCH(QString, country);
        QFETCH(QString, city);
        rig->bind();
        rig->engine->setInventoryAnswers(answers);
        int calls = 0;
        std::optional<AtomCountry> gotCountry;
        std::optional<AtomCity> gotCity;
        rig->vpn.getRecommendedLocationWithCompletion(
            [&](const std::optional<AtomCountry> &c, const std::optional<AtomCity> &ci) {
                ++calls;
                gotCountry = c;
                gotCity = ci;
            });
        QCOMPARE(calls, 0);
        rig->settle();
        QCOMPARE(calls, 1);
        QCOMPARE(gotCountry ? gotCountry->country() : QString(), country);
        QCOMPARE(gotCity ? gotCity->name() : QString(), city);
        if (!country.isEmpty())
            QVERIFY(!gotCountry->cities().isEmpty()); // the full record, not a bare code
    }

    void listenersAreHeldWeakly()
    {
        auto second = std::make_unique<Recorder>();
        auto third = std::make_unique<Recorder>();
        rig->vpn.addStateListener(&rig->listener); // again: still one registration
        rig->vpn.addStateListener(second.get());
        rig->vpn.addStateListener(third.get());
        // The first listener's reaction destroys a later one in the middle of the fan-out.
        rig->listener.onState = [&third](const QString &) { third.reset(); };
        second.reset();
        rig->connected();
        QCOMPARE(rig->listener.states(), (QStringList{"CONNECTING", "CONNECTED"}));
        QVERIFY(!third);
    }

private:
    std::unique_ptr<Rig> rig;
};

QTEST_GUILESS_MAIN(TestVPNManager)
#include "tst_vpnmanager.moc"
