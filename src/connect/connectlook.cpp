#include "connect/connectlook.h"

#include "connect/connectrules.h"
#include "theme/ostreltheme.h"

namespace ConnectLooks {

OstrelColor buttonSurface()
{
    return OstrelTheme::dyn(QColor(255, 255, 255, qRound(0.95 * 255)),
                            QColor(0x1C, 0x1C, 0x20, qRound(0.92 * 255)));
}

OstrelColor failureDot()
{
    return OstrelTheme::dyn(OstrelTheme::rgb(0xE0304A), OstrelTheme::rgb(0xFF5468));
}

OstrelColor quietAction()
{
    return OstrelTheme::dyn(OstrelTheme::rgb(0x3A3A44), OstrelTheme::rgb(0xC9C9D4));
}

} // namespace ConnectLooks

namespace {

OstrelColor white()
{
    return OstrelColor(QColor(Qt::white));
}

} // namespace

ConnectLook lookFor(const ConnectState &state)
{
    using namespace ConnectLooks;
    ConnectLook look;
    const QString &place = state.placeText;
    const QString &protocol = state.protocolText;

    switch (state.renderState) {
    case ConnectRules::RenderState::Blocked:
        // Not "unprotected": nothing leaves the machine until the user connects or lifts it.
        look.powerFill = OstrelTheme::brand();
        look.glyphColor = white();
        look.glow = OstrelTheme::brand().withAlpha(0.34);
        look.glyphSymbol = QStringLiteral("power");
        look.statusText = QStringLiteral("Kill switch on");
        look.statusColor = OstrelTheme::amber();
        look.statusDot = OstrelTheme::amber();
        look.headline = QStringLiteral("Traffic blocked");
        look.subline = QStringLiteral("Nothing goes online until you connect or turn it off");
        look.protocolValue = QStringLiteral("Not in use");
        look.protocolColor = OstrelTheme::muted();
        look.ipValue = QStringLiteral("Blocked");
        look.ipColor = OstrelTheme::faint();
        look.mapTone = Map::Tone::Idle;
        look.powerAccessibility = QStringLiteral("Connect again");
        look.locationEyebrow = QStringLiteral("Connect to");
        look.locationAction = QStringLiteral("Change");
        break;
    case ConnectRules::RenderState::Idle:
        look.powerFill = OstrelTheme::brand();
        look.glyphColor = white();
        look.glow = OstrelTheme::brand().withAlpha(0.34);
        look.glyphSymbol = QStringLiteral("power");
        look.statusText = QStringLiteral("Not connected");
        look.statusColor = OstrelTheme::faint();
        look.headline = QStringLiteral("Unprotected");
        look.subline = QStringLiteral("%1 can see your traffic and IP")
                           .arg(state.networkName.isEmpty() ? QStringLiteral("This network") : state.networkName);
        look.protocolValue = QStringLiteral("Not in use");
        look.protocolColor = OstrelTheme::muted();
        look.ipValue = QStringLiteral("Not connected");
        look.ipColor = OstrelTheme::faint();
        look.mapTone = Map::Tone::Idle;
        look.powerAccessibility = QStringLiteral("Connect");
        look.locationEyebrow = QStringLiteral("Connect to");
        look.locationAction = QStringLiteral("Change");
        break;
    case ConnectRules::RenderState::Connecting:
    case ConnectRules::RenderState::Disconnecting: {
        const bool connecting = state.renderState == ConnectRules::RenderState::Connecting;
        look.powerFill = buttonSurface();
        look.glyphColor = OstrelTheme::amber();
        look.glow = OstrelTheme::amber().withAlpha(0.26);
        look.glyphSymbol = QStringLiteral("power");
        look.orbit = OstrelTheme::amber();
        look.statusText = connecting ? QStringLiteral("Connecting") : QStringLiteral("Disconnecting");
        look.statusColor = OstrelTheme::amber();
        look.statusDot = OstrelTheme::amber();
        look.pulsing = true;
        look.headline = place;
        look.subline = connecting ? QStringLiteral("Establishing %1 tunnel…").arg(protocol)
                                  : QStringLiteral("Closing the tunnel…");
        look.protocolValue = protocol;
        look.protocolColor = OstrelTheme::muted();
        look.ipValue = QStringLiteral("Changing…");
        look.ipColor = OstrelTheme::faint();
        look.mapTone = Map::Tone::Connecting;
        look.powerAccessibility =
            connecting ? QStringLiteral("Connecting, click to cancel") : QStringLiteral("Disconnecting");
        look.locationEyebrow = connecting ? QStringLiteral("Connecting to") : QStringLiteral("Connected to");
        look.locationAction = connecting ? QStringLiteral("Cancel") : QString();
        break;
    }
    case ConnectRules::RenderState::Connected:
        look.powerFill = buttonSurface();
        look.powerRing = OstrelTheme::green().withAlpha(0.6);
        look.glyphColor = OstrelTheme::green();
        look.glow = OstrelTheme::green().withAlpha(0.22);
        look.glyphSymbol = QStringLiteral("power");
        look.statusText = state.clockText;
        look.statusColor = OstrelTheme::green();
        look.statusDot = OstrelTheme::green();
        look.headline = place;
        look.subline = !state.tunnelIp.isEmpty() ? QStringLiteral("Seen as %1 · %2").arg(state.tunnelIp, protocol)
                                                 : QStringLiteral("Encrypted with %1").arg(protocol);
        look.protocolValue = protocol;
        look.protocolColor = OstrelTheme::ink();
        if (!state.tunnelIp.isEmpty()) {
            look.ipValue = state.tunnelIp;
            look.ipColor = OstrelTheme::ink();
        } else {
            look.ipValue = QStringLiteral("Checking…");
            look.ipColor = OstrelTheme::faint();
        }
        look.mapTone = Map::Tone::Connected;
        look.powerAccessibility = QStringLiteral("Disconnect");
        look.locationEyebrow = QStringLiteral("Connected to");
        look.locationAction = QStringLiteral("Switch");
        look.connectedClock = true;
        break;
    default: // failed
        look.powerFill = OstrelTheme::brand();
        look.glyphColor = white();
        look.glow = OstrelTheme::brand().withAlpha(0.34);
        look.glyphSymbol = QStringLiteral("arrow.clockwise");
        // After a failed redial the kill switch usually still holds: say so, not just "failed".
        look.statusText = state.killSwitchBlocking ? QStringLiteral("Connection failed · Traffic blocked")
                                                   : QStringLiteral("Connection failed");
        look.statusColor = OstrelTheme::redInk();
        look.statusDot = failureDot();
        look.headline = QStringLiteral("%1 didn't answer").arg(place);
        look.subline = state.failureReason.isEmpty() ? QStringLiteral("Connection failed") : state.failureReason;
        look.showTiles = false;
        look.mapTone = Map::Tone::Failed;
        look.powerAccessibility = QStringLiteral("Try again");
        look.locationEyebrow = QStringLiteral("Connect to");
        look.locationAction = QStringLiteral("Change");
        break;
    }

    const bool quiet = state.renderState == ConnectRules::RenderState::Connecting ||
                       state.renderState == ConnectRules::RenderState::Disconnecting;
    look.locationActionColor = quiet ? quietAction() : OstrelTheme::redInk();
    look.locationValue = place;
    look.locationAccessibility = QStringLiteral("%1 %2").arg(look.locationEyebrow, place);

    const QString labelName = !state.cityName.isEmpty() ? state.cityName : state.countryName;
    if (!labelName.isEmpty())
        look.mapLabel = state.renderState == ConnectRules::RenderState::Connecting
                            ? QStringLiteral("Connecting")
                            : labelName;
    return look;
}
