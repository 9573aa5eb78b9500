#include "connect/connectlook.h"
#include "connect/connectrules.h"
#include "theme/ostreltheme.h"

#include <QTest>

Q_DECLARE_METATYPE(ConnectState)
Q_DECLARE_METATYPE(ConnectLook)

namespace {

using namespace ConnectLooks;
using T = OstrelTheme;

const QString kPlace = QStringLiteral("Frankfurt · Germany");

ConnectState stateOf(ConnectRules::RenderState renderState)
{
    ConnectState s;
    s.renderState = renderState;
    s.countryCode = QStringLiteral("DE");
    s.countryName = QStringLiteral("Germany");
    s.cityName = QStringLiteral("Frankfurt");
    s.placeText = kPlace;
    s.protocolText = QStringLiteral("IKEv2");
    s.clockText = QStringLiteral("Protected · 01:02:05");
    s.networkName = QStringLiteral("Wi-Fi");
    return s;
}

// The look of the idle state; the other rows start from it and change what differs.
ConnectLook idleLook()
{
    ConnectLook l;
    l.statusText = QStringLiteral("Not connected");
    l.statusColor = T::faint();
    l.headline = QStringLiteral("Unprotected");
    l.subline = QStringLiteral("Wi-Fi can see your traffic and IP");
    l.powerFill = T::brand();
    l.glyphColor = OstrelColor(QColor(Qt::white));
    l.glyphSymbol = QStringLiteral("power");
    l.glow = T::brand().withAlpha(0.34);
    l.powerAccessibility = QStringLiteral("Connect");
    l.showTiles = true;
    l.protocolValue = QStringLiteral("Not in use");
    l.protocolColor = T::muted();
    l.ipValue = QStringLiteral("Not connected");
    l.ipColor = T::faint();
    l.locationEyebrow = QStringLiteral("Connect to");
    l.locationValue = kPlace;
    l.locationAction = QStringLiteral("Change");
    l.locationActionColor = T::redInk();
    l.locationAccessibility = QStringLiteral("Connect to ") + kPlace;
    l.mapTone = Map::Tone::Idle;
    l.mapLabel = QStringLiteral("Frankfurt");
    return l;
}

ConnectLook movingLook(bool connecting)
{
    ConnectLook l = idleLook();
    l.statusText = connecting ? QStringLiteral("Connecting") : QStringLiteral("Disconnecting");
    l.statusColor = T::amber();
    l.statusDot = T::amber();
    l.pulsing = true;
    l.headline = kPlace;
    l.subline = connecting ? QStringLiteral("Establishing IKEv2 tunnel…") : QStringLiteral("Closing the tunnel…");
    l.powerFill = buttonSurface();
    l.glyphColor = T::amber();
    l.glow = T::amber().withAlpha(0.26);
    l.orbit = T::amber();
    l.powerAccessibility = connecting ? QStringLiteral("Connecting, click to cancel") : QStringLiteral("Disconnecting");
    l.protocolValue = QStringLiteral("IKEv2");
    l.protocolColor = T::muted();
    l.ipValue = QStringLiteral("Changing…");
    l.ipColor = T::faint();
    l.locationEyebrow = connecting ? QStringLiteral("Connecting to") : QStringLiteral("Connected to");
    l.locationAction = connecting ? QStringLiteral("Cancel") : QString();
    l.locationActionColor = quietAction();
    l.locationAccessibility = l.locationEyebrow + QLatin1Char(' ') + kPlace;
    l.mapTone = Map::Tone::Connecting;
    l.mapLabel = connecting ? QStringLiteral("Connecting") : QStringLiteral("Frankfurt");
    return l;
}

ConnectLook connectedLook(const QString &tunnelIp)
{
    ConnectLook l = idleLook();
    l.statusText = QStringLiteral("Protected · 01:02:05");
    l.statusColor = T::green();
    l.statusDot = T::green();
    l.headline = kPlace;
    l.subline = tunnelIp.isEmpty() ? QStringLiteral("Encrypted with IKEv2")
                                   : QStringLiteral("Seen as %1 · IKEv2").arg(tunnelIp);
    l.powerFill = buttonSurface();
    l.powerRing = T::green().withAlpha(0.6);
    l.glyphColor = T::green();
    l.glow = T::green().withAlpha(0.22);
    l.powerAccessibility = QStringLiteral("Disconnect");
    l.protocolValue = QStringLiteral("IKEv2");
    l.protocolColor = T::ink();
    l.ipValue = tunnelIp.isEmpty() ? QStringLiteral("Checking…") : tunnelIp;
    l.ipColor = tunnelIp.isEmpty() ? T::faint() : T::ink();
    l.locationEyebrow = QStringLiteral("Connected to");
    l.locationAction = QStringLiteral("Switch");
    l.locationAccessibility = QStringLiteral("Connected to ") + kPlace;
    l.mapTone = Map::Tone::Connected;
    l.connectedClock = true;
    return l;
}

ConnectLook failedLook(const QString &subline)
{
    ConnectLook l = idleLook();
    l.statusText = QStringLiteral("Connection failed");
    l.statusColor = T::redInk();
    l.statusDot = failureDot();
    l.headline = kPlace + QStringLiteral(" didn't answer");
    l.subline = subline;
    l.glyphSymbol = QStringLiteral("arrow.clockwise");
    l.powerAccessibility = QStringLiteral("Try again");
    l.showTiles = false;
    l.protocolValue.clear();
    l.protocolColor = OstrelColor();
    l.ipValue.clear();
    l.ipColor = OstrelColor();
    l.mapTone = Map::Tone::Failed;
    return l;
}

// No tunnel and the kill switch holding traffic: not "unprotected", and the button connects.
ConnectLook blockedLook()
{
    ConnectLook l = idleLook();
    l.statusText = QStringLiteral("Kill switch on");
    l.statusColor = T::amber();
    l.statusDot = T::amber();
    l.headline = QStringLiteral("Traffic blocked");
    l.subline = QStringLiteral("Nothing goes online until you connect or turn it off");
    l.ipValue = QStringLiteral("Blocked");
    l.powerAccessibility = QStringLiteral("Connect again");
    return l;
}

} // namespace

// What the connect screen shows in each state, as a table over the pure lookFor.
class TestConnectLook : public QObject
{
    Q_OBJECT

private slots:
    void lookPerState_data()
    {
        QTest::addColumn<ConnectState>("state");
        QTest::addColumn<ConnectLook>("look");

        QTest::newRow("idle on Wi-Fi") << stateOf(ConnectRules::RenderState::Idle) << idleLook();
        ConnectState unnamed = stateOf(ConnectRules::RenderState::Idle);
        unnamed.networkName.clear();
        ConnectLook unnamedLook = idleLook();
        unnamedLook.subline = QStringLiteral("This network can see your traffic and IP");
        QTest::newRow("idle, network not named") << unnamed << unnamedLook;

        QTest::newRow("connecting") << stateOf(ConnectRules::RenderState::Connecting) << movingLook(true);
        QTest::newRow("disconnecting")
            << stateOf(ConnectRules::RenderState::Disconnecting) << movingLook(false);
        QTest::newRow("connected, address unknown")
            << stateOf(ConnectRules::RenderState::Connected) << connectedLook({});
        ConnectState seen = stateOf(ConnectRules::RenderState::Connected);
        seen.tunnelIp = QStringLiteral("203.0.113.7");
        QTest::newRow("connected, address known") << seen << connectedLook(seen.tunnelIp);

        QTest::newRow("failed without a reason")
            << stateOf(ConnectRules::RenderState::Failed) << failedLook(QStringLiteral("Connection failed"));
        ConnectState refused = stateOf(ConnectRules::RenderState::Failed);
        refused.failureReason =
            QStringLiteral("The server didn't accept the connection. Try again or pick another location.");
        QTest::newRow("failed with a reason") << refused << failedLook(refused.failureReason);

        ConnectState blocked = stateOf(ConnectRules::RenderState::Blocked);
        blocked.killSwitchBlocking = true;
        QTest::newRow("blocked by the kill switch") << blocked << blockedLook();
        ConnectState failedBlocked = refused;
        failedBlocked.killSwitchBlocking = true;
        ConnectLook failedBlockedLook = failedLook(refused.failureReason);
        failedBlockedLook.statusText = QStringLiteral("Connection failed · Traffic blocked");
        QTest::newRow("failed redial, kill switch holding") << failedBlocked << failedBlockedLook;

        // No city: the map is labelled with the country; no selection at all: no label.
        ConnectState country = stateOf(ConnectRules::RenderState::Connected);
        country.cityName.clear();
        ConnectLook countryLook = connectedLook({});
        countryLook.mapLabel = QStringLiteral("Germany");
        QTest::newRow("connected to a whole country") << country << countryLook;
        ConnectState none = stateOf(ConnectRules::RenderState::Connecting);
        none.countryCode.clear();
        none.countryName.clear();
        none.cityName.clear();
        none.placeText = QStringLiteral("Fastest location");
        ConnectLook noneLook = movingLook(true);
        noneLook.headline = none.placeText;
        noneLook.locationValue = none.placeText;
        noneLook.locationAccessibility = QStringLiteral("Connecting to Fastest location");
        noneLook.mapLabel.clear();
        QTest::newRow("connecting to the fastest location") << none << noneLook;
    }
    void lookPerState()
    {
        QFETCH(ConnectState, state);
        QFETCH(ConnectLook, look);
        const ConnectLook actual = lookFor(state);

        QCOMPARE(actual.statusText, look.statusText);
        QCOMPARE(actual.statusColor, look.statusColor);
        QCOMPARE(actual.statusDot, look.statusDot);
        QCOMPARE(actual.pulsing, look.pulsing);
        QCOMPARE(actual.headline, look.headline);
        QCOMPARE(actual.subline, look.subline);
        QCOMPARE(actual.powerFill, look.powerFill);
        QCOMPARE(actual.powerRing, look.powerRing);
        QCOMPARE(actual.glyphColor, look.glyphColor);
        QCOMPARE(actual.glyphSymbol, look.glyphSymbol);
        QCOMPARE(actual.glow, look.glow);
        QCOMPARE(actual.orbit, look.orbit);
        QCOMPARE(actual.powerAccessibility, look.powerAccessibility);
        QCOMPARE(actual.showTiles, look.showTiles);
        if (look.showTiles) {
            QCOMPARE(actual.protocolValue, look.protocolValue);
            QCOMPARE(actual.protocolColor, look.protocolColor);
            QCOMPARE(actual.ipValue, look.ipValue);
            QCOMPARE(actual.ipColor, look.ipColor);
        }
        QCOMPARE(actual.locationEyebrow, look.locationEyebrow);
        QCOMPARE(actual.locationValue, look.locationValue);
        QCOMPARE(actual.locationAction, look.locationAction);
        QCOMPARE(actual.locationActionColor, look.locationActionColor);
        QCOMPARE(actual.locationAccessibility, look.locationAccessibility);
        QCOMPARE(actual.mapTone, look.mapTone);
        QCOMPARE(actual.mapLabel, look.mapLabel);
        QCOMPARE(actual.connectedClock, look.connectedClock);
    }
};

QTEST_APPLESS_MAIN(TestConnectLook)
#include "tst_connect_look.moc"
