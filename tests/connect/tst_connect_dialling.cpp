// The connect screen's selection and dialling, against the real VPN manager over an SDK whose
// tunnel engine the test drives, in virtual time.

#include "connectfixture.h"
#include "connect/connectmessagebanner.h"
#include "theme/ostrelclickview.h"
#include "theme/ostrellabel.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace {
const QString kRecents = QStringLiteral("OstrelRecentLocations");
}

class TestConnectDialling : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        f = std::make_unique<ConnectFixture>();
        f->signInWithVpnCredentials();
    }
    void cleanup() { f.reset(); }

    // ---- switching location ---------------------------------------------------------------

    void choiceWhileConnectedDisconnectsOnceThenDials()
    {
        auto &screen = f->make();
        f->connectTo(country(QStringLiteral("DE"), QStringLiteral("Germany")));
        QCOMPARE(f->status(), VPNManager::Connected);
        f->engine->setHoldTeardown(true);

        screen.controller()->connectToCountry(country(QStringLiteral("FR"), QStringLiteral("France")), std::nullopt);
        // The connecting look at once, before the old tunnel has gone.
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Connecting);
        QVERIFY(screen.controller()->isSwitchingLocation());
        f->advance(1000);
        QCOMPARE(f->engine->disconnects(), 1);
        QCOMPARE(f->dialledCodes(), QStringList{QStringLiteral("DE")});
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Connecting);

        f->engine->finishTeardown();
        f->advance(200);
        QCOMPARE(f->dialledCodes(), (QStringList{QStringLiteral("DE"), QStringLiteral("FR")}));
        QCOMPARE(f->engine->disconnects(), 1);
        f->engine->completeDial();
        f->settle();
        QCOMPARE(f->status(), VPNManager::Connected);
        QVERIFY(!screen.controller()->isSwitchingLocation());
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Connected);
    }

    void choiceWhileConnectingCancels()
    {
        auto &screen = f->make();
        screen.controller()->connectToCountry(country(QStringLiteral("DE"), QStringLiteral("Germany")), std::nullopt);
        f->settle();
        QCOMPARE(f->status(), VPNManager::Connecting);

        screen.controller()->connectToCountry(country(QStringLiteral("FR"), QStringLiteral("France")), std::nullopt);
        f->advance(400);
        QCOMPARE(f->engine->cancels(), 1);
        QCOMPARE(f->engine->disconnects(), 0);
        QCOMPARE(f->dialledCodes(), (QStringList{QStringLiteral("DE"), QStringLiteral("FR")}));
        QCOMPARE(f->status(), VPNManager::Connecting);
    }

    void twoQuickChoicesDialOnlyTheSecond()
    {
        auto &screen = f->make();
        f->connectTo(country(QStringLiteral("DE"), QStringLiteral("Germany")));
        f->engine->setHoldTeardown(true);

        screen.controller()->connectToCountry(country(QStringLiteral("FR"), QStringLiteral("France")), std::nullopt);
        f->advance(400);
        screen.controller()->connectToCountry(country(QStringLiteral("JP"), QStringLiteral("Japan")), std::nullopt);
        f->advance(400);
        f->engine->finishTeardown();
        f->advance(20000);
        QCOMPARE(f->dialledCodes(), (QStringList{QStringLiteral("DE"), QStringLiteral("JP")}));
        QCOMPARE(f->engine->disconnects(), 1);
    }

    void powerButtonDuringSwitchEndsItWithoutDial()
    {
        auto &screen = f->make();
        f->connectTo(country(QStringLiteral("DE"), QStringLiteral("Germany")));
        f->engine->setHoldTeardown(true);
        screen.controller()->connectToCountry(country(QStringLiteral("FR"), QStringLiteral("France")), std::nullopt);
        f->settle();
        const auto generation = screen.controller()->switchGeneration();

        screen.controller()->powerTapped();
        QVERIFY(!screen.controller()->isSwitchingLocation());
        QCOMPARE(screen.controller()->switchGeneration(), generation + 1);
        QCOMPARE(screen.controller()->renderState(),
                 ConnectRules::RenderState::Disconnecting); // the old tunnel is still going down
        f->engine->finishTeardown();
        f->advance(16000);
        QCOMPARE(f->dialledCodes(), QStringList{QStringLiteral("DE")});
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Idle);
    }

    void locationCardDuringSwitchOnlyCancels()
    {
        auto &screen = f->make();
        f->connectTo(country(QStringLiteral("DE"), QStringLiteral("Germany")));
        f->engine->setHoldTeardown(true);
        screen.controller()->connectToCountry(country(QStringLiteral("FR"), QStringLiteral("France")), std::nullopt);
        f->settle();

        screen.controller()->locationTapped();
        QVERIFY(!f->app.calls.contains(QStringLiteral("showLocations")));
        QVERIFY(screen.controller()->isSwitchingLocation());
        f->engine->finishTeardown();
        f->advance(400);
        QCOMPARE(f->dialledCodes(), (QStringList{QStringLiteral("DE"), QStringLiteral("FR")}));

        // Outside a dial the card opens the Locations pane.
        f->engine->completeDial();
        f->settle();
        screen.controller()->locationTapped();
        QVERIFY(f->app.calls.contains(QStringLiteral("showLocations")));
    }

    void switchDialsAfter75PollsWhenTheOldTunnelNeverReportsDown()
    {
        auto &screen = f->make();
        f->connectTo(country(QStringLiteral("DE"), QStringLiteral("Germany")));
        f->engine->setHoldTeardown(true);
        screen.controller()->connectToCountry(country(QStringLiteral("FR"), QStringLiteral("France")), std::nullopt);
        f->advance(14800);
        QCOMPARE(f->dialledCodes(), QStringList{QStringLiteral("DE")});
        f->advance(400);
        QCOMPARE(f->dialledCodes(), (QStringList{QStringLiteral("DE"), QStringLiteral("FR")}));
    }

    void quickConnectAndPowerButtonDoNothingWhereTheyShouldNot()
    {
        auto &screen = f->make();
        screen.controller()->connectToCountry(country(QStringLiteral("DE"), QStringLiteral("Germany")), std::nullopt);
        f->settle();
        screen.controller()->quickConnect(); // connecting
        f->settle();
        f->engine->completeDial();
        f->settle();
        screen.controller()->quickConnect(); // connected
        f->settle();
        QCOMPARE(f->dialledCodes().size(), 1);

        f->engine->setHoldTeardown(true);
        screen.controller()->powerTapped(); // connected: disconnect
        f->settle();
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Disconnecting);
        screen.controller()->powerTapped(); // disconnecting: nothing
        f->settle();
        QCOMPARE(f->engine->disconnects(), 1);
        QCOMPARE(f->engine->cancels(), 0);
        QCOMPARE(f->dialledCodes().size(), 1);
    }

    // ---- recents and the restored choice -------------------------------------------------------

    void recentsAreRememberedPerChoice_data()
    {
        QTest::addColumn<QStringList>("choices"); // "CODE" or "CODE/City"
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("lastName");
        QTest::newRow("A B C A") << QStringList{"DE", "FR", "JP", "DE"} << QStringList{"DE/", "JP/", "FR/"}
                                 << "Germany";
        QTest::newRow("A twice") << QStringList{"DE", "DE"} << QStringList{"DE/"} << "Germany";
        QTest::newRow("same country, other city")
            << QStringList{"DE/Berlin", "DE/Frankfurt"} << QStringList{"DE/Frankfurt", "DE/Berlin"}
            << "Germany - Frankfurt";
        QTest::newRow("fourth drops the oldest")
            << QStringList{"DE", "FR", "JP", "US"} << QStringList{"US/", "JP/", "FR/"}
            << ""; // a country without a name
        QTest::newRow("four letters not remembered")
            << QStringList{"FR", "DEUT"} << QStringList{"FR/"} << "France";
    }
    void recentsAreRememberedPerChoice()
    {
        QFETCH(QStringList, choices);
        QFETCH(QStringList, expected);
        QFETCH(QString, lastName);
        auto &screen = f->make();
        // A pending required update stops each choice after it was remembered, before any dial.
        int prompts = 0;
        f->setUpdateGate([] { return true; }, [&prompts] { ++prompts; });
        const QHash<QString, QString> names{
            {"DE", "Germany"}, {"FR", "France"}, {"JP", "Japan"}, {"DEUT", "Deutschland"}};
        for (const QString &choice : choices) {
            const QString code = choice.section(QLatin1Char('/'), 0, 0);
            const QString city = choice.section(QLatin1Char('/'), 1);
            screen.controller()->connectToCountry(AtomCountry(code, names.value(code)),
                                    city.isEmpty() ? std::nullopt : std::optional<AtomCity>(AtomCity(city)));
        }
        f->settle();
        QCOMPARE(prompts, choices.size());
        QVERIFY(f->engine->dials().isEmpty());

        QStringList got;
        for (const QVariant &v : f->fake.defaults.value(kRecents).toList()) {
            const QVariantMap m = v.toMap();
            got << m.value("code").toString() + "/" + m.value("city").toString();
        }
        QCOMPARE(got, expected);
        QCOMPARE(f->fake.defaults.stringForKey("OstrelRecentLocationName"), lastName);
    }

    // The restored country takes its name from the first recent entry only when that entry is a
    // dictionary for the same code with a name in text; otherwise the stored display name stands.
    void restoredNameFromTheFirstRecent_data()
    {
        QTest::addColumn<QVariantList>("recents");
        QTest::addColumn<QString>("name");
        const QString stored = QStringLiteral("Germany - Frankfurt");
        QTest::newRow("same code") << QVariantList{QVariantMap{{"code", "DE"}, {"name", "Germany"}}}
                                   << "Germany";
        QTest::newRow("other code first") << QVariantList{QVariantMap{{"code", "FR"}, {"name", "France"}},
                                                          QVariantMap{{"code", "DE"}, {"name", "Germany"}}}
                                          << stored;
        QTest::newRow("name not text") << QVariantList{QVariantMap{{"code", "DE"}, {"name", 7}}} << stored;
        QTest::newRow("empty name") << QVariantList{QVariantMap{{"code", "DE"}, {"name", ""}}} << stored;
        QTest::newRow("first not a dictionary")
            << QVariantList{QStringLiteral("DE"), QVariantMap{{"code", "DE"}, {"name", "Germany"}}} << stored;
        QTest::newRow("none") << QVariantList{} << stored;
    }
    void restoredNameFromTheFirstRecent()
    {
        QFETCH(QVariantList, recents);
        QFETCH(QString, name);
        f->fake.defaults.setValue("OstrelRecentLocationCode", "DE");
        f->fake.defaults.setValue("OstrelRecentLocationName", "Germany - Frankfurt");
        f->fake.defaults.setValue(kRecents, recents);
        auto &screen = f->make();
        QVERIFY(screen.controller()->selectedCountry());
        QCOMPARE(screen.controller()->selectedCountry()->name(), name);
    }

    void restoredLowerCaseCodeDialsTheServerRecord()
    {
        f->fake.defaults.setValue("OstrelRecentLocationCode", "de");
        f->fake.defaults.setValue("OstrelRecentLocationName", "Germany - Frankfurt");
        f->fake.defaults.setValue("OstrelRecentLocationCity", "frankfurt");
        f->fake.defaults.setValue(
            kRecents, QVariantList{QVariantMap{{"code", "de"}, {"name", "Germany"}, {"city", "frankfurt"}}});
        auto &screen = f->make();
        QCOMPARE(screen.controller()->selectedCountry()->country(), QStringLiteral("de"));
        QCOMPARE(screen.controller()->selectedCountry()->name(), QStringLiteral("Germany")); // from the first recent entry
        QVERIFY(screen.controller()->selectedCountry()->cities().isEmpty());

        screen.controller()->quickConnect();
        f->settle();
        const QList<AtomDialRequest> dials = f->engine->dials();
        QCOMPARE(dials.size(), 1);
        QVERIFY(dials[0].properties.city());
        QCOMPARE(dials[0].properties.city()->name(), QStringLiteral("Frankfurt"));
        QCOMPARE(dials[0].properties.countryCode(), QStringLiteral("DE"));
        QCOMPARE(screen.controller()->selectedCountry()->country(), QStringLiteral("DE"));
        QCOMPARE(screen.controller()->selectedCountry()->cities().size(), 2);
        QCOMPARE(screen.controller()->selectedCity()->name(), QStringLiteral("Frankfurt"));
    }

    void cityNoLongerOfferedDialsTheWholeCountry()
    {
        auto &screen = f->make();
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), AtomCity("Munich"));
        f->settle();
        const QList<AtomDialRequest> dials = f->engine->dials();
        QCOMPARE(dials.size(), 1);
        QVERIFY(!dials[0].properties.city());
        QCOMPARE(dials[0].properties.country()->country(), QStringLiteral("DE"));
        QVERIFY(!screen.controller()->selectedCity());
    }

    void fastestBecomesTheRememberedChoice()
    {
        auto &screen = f->make();
        QCOMPARE(screen.controller()->smartCountry()->country(), QStringLiteral("FR"));
        const int inventoryAsks = f->engine->inventoryRequests();
        screen.controller()->connectFastest();
        f->settle();
        QCOMPARE(f->dialledCodes(), QStringList{"FR"});
        QCOMPARE(f->fake.defaults.stringForKey("OstrelRecentLocationName"), QStringLiteral("France - Paris"));
        f->engine->completeDial();
        f->settle();
        screen.controller()->powerTapped();
        f->settle();
        QCOMPARE(f->status(), VPNManager::Disconnected);

        screen.controller()->quickConnect();
        f->settle();
        QCOMPARE(f->dialledCodes(), (QStringList{"FR", "FR"}));
        QCOMPARE(f->engine->dials().last().properties.city()->name(), QStringLiteral("Paris"));
        QCOMPARE(f->engine->inventoryRequests(), inventoryAsks); // no new recommendation asked
    }

    void fastestWithoutRecommendationTakesTheFirstCountry()
    {
        AtomInventory inventory = standardInventory();
        inventory.setRecommended(QString(), QString());
        f->engine->setInventory(inventory);
        auto &screen = f->make();
        QVERIFY(!screen.controller()->smartCountry());
        screen.controller()->quickConnect(); // nothing remembered: the fastest
        f->settle();
        QCOMPARE(f->dialledCodes(), QStringList{"DE"});
        QVERIFY(!f->engine->dials().first().properties.city());
    }

    // ---- the country list -----------------------------------------------------------------

    void dialsWaitForTheCountryListWhichIsRetriedEveryFiveSeconds()
    {
        f->engine->setInventory(std::nullopt);
        auto &screen = f->make();
        const int first = f->engine->inventoryRequests();
        QCOMPARE(first, 1);
        screen.controller()->connectToCountry(AtomCountry("de", "Germany"), std::nullopt);
        QList<AtomCountry> paneGot;
        screen.controller()->whenCountriesLoaded([&paneGot](const QList<AtomCountry> &list) { paneGot = list; });
        f->advance(4900);
        QCOMPARE(f->engine->inventoryRequests(), 1);
        f->advance(200);
        QCOMPARE(f->engine->inventoryRequests(), 2);
        f->advance(20000);
        QCOMPARE(f->engine->inventoryRequests(), 6);
        QVERIFY(f->engine->dials().isEmpty());

        f->engine->setInventory(standardInventory());
        f->advance(5000);
        QCOMPARE(f->dialledCodes(), QStringList{"DE"});
        QCOMPARE(paneGot.size(), 3);
        QCOMPARE(screen.controller()->countries().size(), 3);
        QCOMPARE(screen.controller()->smartCountry()->country(), QStringLiteral("FR")); // asked once the list is there
        // Later callers are answered at once.
        bool atOnce = false;
        screen.controller()->whenCountriesLoaded([&atOnce](const QList<AtomCountry> &) { atOnce = true; });
        QVERIFY(atOnce);
    }

    // ---- protocol, options, credentials ---------------------------------------------------------

    void dialOptionsFollowTheSettings_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QList<AtomProtocol>>("offered");
        QTest::addColumn<bool>("adBlocker");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("extension");
        QTest::newRow("automatic") << "" << QList<AtomProtocol>{udp(), ikev2()} << false << "IKEV" << false;
        QTest::newRow("openvpn") << "OpenVPN" << QList<AtomProtocol>{ikev2(), udp()} << true << "UDP" << true;
        QTest::newRow("openvpn where only ikev2")
            << "OpenVPN" << QList<AtomProtocol>{ikev2()} << false << "IKEV" << false;
        QTest::newRow("ipsec") << "IPSec" << QList<AtomProtocol>{ikev2(), ipsec()} << false << "IPSEC"
                               << false;
    }
    void dialOptionsFollowTheSettings()
    {
        QFETCH(QString, setting);
        QFETCH(QList<AtomProtocol>, offered);
        QFETCH(bool, adBlocker);
        QFETCH(QString, protocol);
        QFETCH(bool, extension);
        AtomInventory inventory;
        inventory.setCountries({country("DE", "Germany", {}, offered)});
        f->engine->setInventory(inventory);
        f->fake.defaults.setValue("OstrelProtocolName", setting);
        f->fake.defaults.setValue("AdBlockerEnabled", adBlocker);
        auto &screen = f->make();
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();

        QCOMPARE(f->engine->dials().size(), 1);
        const AtomProperties p = f->engine->dials().first().properties;
        QCOMPARE(p.protocol()->protocol(), protocol);
        QCOMPARE(f->app.calls.contains("activateSystemExtension"), extension);
        QVERIFY(!p.enableProtocolSwitch());
        QVERIFY(!p.useOptimization());
        QVERIFY(!p.useSmartDialing());
        QVERIFY(p.useFailover());
        QCOMPARE(p.atomShieldFeatureList(),
                 adBlocker ? std::optional<QList<int>>(QList<int>{0, 1}) : std::nullopt);
    }

    void storedCredentialsAreUsedAndRefreshedAfterwards()
    {
        auto &screen = f->make();
        const int fetchesBefore = f->fake.http.count("GET", "/api/auth/me");
        f->fake.http.hold("GET", "/api/auth/me");
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();
        QCOMPARE(f->fake.http.pendingCount(), 1);
        QCOMPARE(f->engine->dials().size(), 1); // dialled without waiting for the refresh
        QCOMPARE(f->engine->dials().first().credential.username(), QStringLiteral("vpn-ann"));
        QCOMPARE(f->atom.atomCredential().password(), QStringLiteral("vpn-secret"));
        QCOMPARE(f->fake.http.count("GET", "/api/auth/me"), fetchesBefore + 1);
    }

    void fallbackCredentialsFromAccountNameAndRememberedPassword()
    {
        f = std::make_unique<ConnectFixture>();
        f->signIn();
        f->session.setRememberedPassword("account-pw", "ann@example.com");
        auto &screen = f->make();
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();
        QCOMPARE(f->engine->dials().size(), 1);
        QCOMPARE(f->engine->dials().first().credential.username(), f->fake.config.vpnUsernamePrefix + "ann");
        QCOMPARE(f->engine->dials().first().credential.password(), QStringLiteral("account-pw"));
    }

    void missingCredentialsFailWithTheAccountText()
    {
        f = std::make_unique<ConnectFixture>();
        f->signIn();
        auto &screen = f->make();
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();
        QVERIFY(f->engine->dials().isEmpty());
        QVERIFY(screen.controller()->failed());
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Failed);
        QCOMPARE(screen.findChild<OstrelLabel *>("subline")->text(),
                 QStringLiteral("Your account details could not be loaded. Sign out and sign in again."));
        QCOMPARE(screen.findChild<OstrelLabel *>("headline")->text(),
                 QStringLiteral("Germany didn't answer"));
    }

    // ---- failures -------------------------------------------------------------------------

    void dialErrorShowsTheServerTextNotTheSdkOne()
    {
        auto &screen = f->make();
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();
        f->engine->failDial();
        f->settle();
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Failed);
        const QString subline = screen.findChild<OstrelLabel *>("subline")->text();
        QCOMPARE(
            subline,
            QStringLiteral("The server didn't accept the connection. Try again or pick another location."));
        f->advance(2000);
        QCOMPARE(screen.controller()->failureReason(), subline); // no other VPN: the reason stays
        QVERIFY(f->fake.alerts.shown.isEmpty());

        // Try again dials the same place.
        screen.controller()->powerTapped();
        f->settle();
        QCOMPARE(f->dialledCodes(), (QStringList{"DE", "DE"}));
        QVERIFY(!screen.controller()->failed());
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Connecting);
    }

    void failureChipsOfferFastestAndTheLocations()
    {
        auto &screen = f->make();
        screen.controller()->connectToCountry(AtomCountry("JP", "Japan"), std::nullopt);
        f->settle();
        f->engine->failDial();
        f->settle();
        auto *change = screen.findChild<OstrelClickView *>("changeChip");
        auto *fastest = screen.findChild<OstrelClickView *>("fastestChip");
        QVERIFY(change && fastest && change->isVisibleTo(&screen));
        change->click();
        QCOMPARE(f->app.calls, QStringList{"showLocations"});
        fastest->click();
        f->settle();
        QCOMPARE(f->dialledCodes(), (QStringList{"JP", "FR"}));
        QCOMPARE(screen.controller()->selectedCity()->name(), QStringLiteral("Paris"));
    }

    void vpnEventsAreHandledOnALaterTurn()
    {
        auto &screen = f->make();
        screen.controller()->onDialErrorWithError(OstrelError{"AtomSDK", 1103, "refused"}, std::nullopt);
        QVERIFY(!screen.controller()->failed());
        f->fake.time.runPending();
        QVERIFY(screen.controller()->failed());
        screen.controller()->onStateChange(QStringLiteral("CONNECTING"));
        QVERIFY(screen.controller()->failed());
        f->fake.time.runPending();
        QVERIFY(!screen.controller()->failed());
    }

    void anotherVpnIsNamedAfterADialError()
    {
        auto &screen = f->make();
        screen.show();
        f->network.upInterfaces << "ppp0";
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();
        f->engine->failDial();
        f->advance(1400);
        QVERIFY(f->fake.alerts.shown.isEmpty());
        f->advance(200);
        QCOMPARE(screen.findChild<OstrelLabel *>("subline")->text(),
                 QStringLiteral("Another VPN app is active. Turn it off, then try again."));
        QCOMPARE(f->fake.alerts.shown.size(), 1);
        const AlertRequest alert = f->fake.alerts.shown.first();
        QCOMPARE(alert.title, QStringLiteral("Another VPN is active"));
        QCOMPARE(alert.text,
                 QStringLiteral(
                     "Another VPN app is connected on this Mac. Turn it off in that app, then try again."));
        QCOMPARE(alert.buttons, QStringList{"OK"});
        QCOMPARE(alert.sheetParent, screen.window());
    }

    void anotherVpnCheckSkippedOnceADialIsUnderWay()
    {
        auto &screen = f->make();
        screen.show();
        f->network.upInterfaces << "tun0";
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();
        f->engine->failDial();
        f->settle();
        screen.controller()->powerTapped(); // retry within the 1.5 s
        f->advance(2000);
        QVERIFY(f->fake.alerts.shown.isEmpty());
        QVERIFY(!screen.controller()->failed());
    }

    void anotherVpnFromInterfaceNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("active");
        QTest::newRow("plain machine") << QStringList{"lo", "eth0", "wlan0"} << false;
        QTest::newRow("en0 en1") << QStringList{"en0", "en1"} << false;
        QTest::newRow("ppp0") << QStringList{"en0", "ppp0"} << true;
        QTest::newRow("utun") << QStringList{"utun4"} << true;
        QTest::newRow("ipsec") << QStringList{"ipsec0"} << true;
        QTest::newRow("tap") << QStringList{"tap1"} << true;
        QTest::newRow("tun") << QStringList{"tun0"} << true;
        QTest::newRow("wireguard") << QStringList{"wg0"} << true;
        QTest::newRow("our own tunnel") << QStringList{"eth0", AtomTunnelDevice::interfaceName} << false;
    }
    void anotherVpnFromInterfaceNames()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, active);
        auto &screen = f->make();
        f->network.upInterfaces = names;
        QCOMPARE(screen.controller()->anotherVPNIsActive(), active);
    }

    // ---- gates ----------------------------------------------------------------------------

    void permissionPrimerComesBeforeTheFirstDial()
    {
        f->fake.defaults.setValue("OstrelVpnPermissionShown", false);
        std::function<void()> onContinue;
        QPointer<QWidget> primer;
        int presented = 0;
        QWidget *presentedOver = nullptr;
        f->primerPresenter = [&](QWidget *over, std::function<void()> go) -> QWidget * {
            ++presented;
            presentedOver = over;
            onContinue = std::move(go);
            primer = new QWidget;
            primer->setAttribute(Qt::WA_DeleteOnClose);
            primer->show();
            return primer;
        };
        auto &screen = f->make();
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();
        QCOMPARE(presented, 1);
        QCOMPARE(presentedOver, &screen);
        QVERIFY(f->engine->dials().isEmpty());
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Idle);

        f->fake.defaults.setValue("OstrelVpnPermissionShown", true); // what "Continue" stores
        onContinue();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!primer); // dismissed
        f->settle();
        QCOMPARE(f->dialledCodes(), QStringList{"DE"});
        QCOMPARE(presented, 1);
    }

    void requiredUpdatePromptsInsteadOfDialling()
    {
        auto &screen = f->make();
        int prompts = 0;
        f->setUpdateGate([] { return true; }, [&prompts] { ++prompts; });
        screen.controller()->quickConnect();
        f->settle();
        QCOMPARE(prompts, 1);
        QVERIFY(f->engine->dials().isEmpty());
    }

    void autoConnectOnLaunchAfterOneAndAHalfSeconds()
    {
        f->fake.defaults.setValue("OstrelAutoConnectOnLaunch", true);
        f->make();
        f->advance(1400);
        QVERIFY(f->engine->dials().isEmpty());
        f->advance(200);
        QCOMPARE(f->dialledCodes(), QStringList{"FR"}); // nothing remembered: the fastest
    }

    // ---- trial limit and service messages ---------------------------------------------------

    void trialLimitAlertOffersTheUpgrade_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("upgrade");
        QTest::newRow("Upgrade") << 0 << true;
        QTest::newRow("Later") << 1 << false;
    }
    void trialLimitAlertOffersTheUpgrade()
    {
        QFETCH(int, button);
        QFETCH(bool, upgrade);
        f->make();
        f->fake.alerts.answer = button;
        emit f->vpn.trialDataLimitReached();
        f->settle();
        QCOMPARE(f->fake.alerts.shown.size(), 1);
        const AlertRequest alert = f->fake.alerts.shown.first();
        QCOMPARE(alert.title, QStringLiteral("Trial Data Limit Reached"));
        QCOMPARE(alert.text,
                 QStringLiteral("You've used all the data included in your free trial. Upgrade to keep using "
                                "Ostrel VPN without limits."));
        QCOMPARE(alert.buttons, (QStringList{"Upgrade", "Later"}));
        QCOMPARE(alert.sheetParent, nullptr); // not in a window: a modal alert
        QCOMPARE(f->app.calls.contains("showUpgrade"), upgrade);
    }

    void serviceMessageBanner_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("actionTitle");
        QTest::addColumn<bool>("opensSubscription");
        QTest::newRow("billing in capitals") << QJsonObject{{"id", 7},
                                                            {"title", "Card expiring"},
                                                            {"body", "Update it"},
                                                            {"screen", "BILLING"}}
                                             << "Manage subscription" << true;
        QTest::newRow("trial") << QJsonObject{{"id", "m2"}, {"title", "Trial"}, {"screen", "trial"}}
                               << "See plans" << true;
        QTest::newRow("no screen") << QJsonObject{{"id", "m3"}, {"title", "Hello"}} << "Got it" << false;
        QTest::newRow("other screen")
            << QJsonObject{{"id", "m4"}, {"title", "Hi"}, {"screen", 5}} << "Got it" << false;
    }
    void serviceMessageBanner()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, actionTitle);
        QFETCH(bool, opensSubscription);
        auto &screen = f->make();
        QList<QPair<QJsonValue, QString>> reports;
        f->setMessageReporter([&reports](const QJsonValue &id, const QString &action) {
            reports.append({id, action});
        });
        screen.controller()->showMessage(message);
        ConnectMessageBanner *banner = screen.banner();
        QVERIFY(banner);
        QCOMPARE(banner->width(), 440);
        QCOMPARE(banner->y(), 24);
        QCOMPARE(banner->actionButton()->text(), actionTitle);
        QCOMPARE(banner->titleLabel()->text(), message.value("title").toString());
        QCOMPARE(banner->bodyLabel()->isVisibleTo(banner), message.value("body").isString());

        banner->actionButton()->click();
        QVERIFY(!screen.banner());
        QVERIFY(!screen.controller()->message());
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].first, message.value("id"));
        QCOMPARE(reports[0].second, QStringLiteral("opened"));
        QCOMPARE(f->app.calls.contains("showSection 2"), opensSubscription);
    }

    void serviceMessageDismissAndReplace()
    {
        auto &screen = f->make();
        QList<QPair<QJsonValue, QString>> reports;
        f->setMessageReporter([&reports](const QJsonValue &id, const QString &action) {
            reports.append({id, action});
        });
        screen.controller()->showMessage(QJsonObject{{"id", "old"}, {"title", "Old"}});
        QPointer<ConnectMessageBanner> first = screen.banner();
        screen.controller()->showMessage(QJsonObject{{"id", "new"}, {"title", "New"}});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QVERIFY(reports.isEmpty()); // replacing reports nothing

        screen.banner()->dismissButton()->click();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].first.toString(), QStringLiteral("new"));
        QCOMPARE(reports[0].second, QStringLiteral("dismissed"));
        QVERIFY(!screen.banner());
        QVERIFY(f->app.calls.isEmpty());
    }

    void screenGoneBeforeDelayedWorkIsHarmless()
    {
        f->engine->setInventory(std::nullopt);
        auto &screen = f->make();
        screen.controller()->connectToCountry(AtomCountry("DE", "Germany"), std::nullopt);
        f->settle();
        f->screen.reset();
        f->engine->setInventory(standardInventory());
        f->advance(6000);
        QVERIFY(f->engine->dials().isEmpty());
    }

private:
    std::unique_ptr<ConnectFixture> f;
};

QTEST_MAIN(TestConnectDialling)
#include "tst_connect_dialling.moc"
