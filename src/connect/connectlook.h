#pragma once

#include "connect/renderstate.h"
#include "map/maptone.h"
#include "theme/ostrelcolor.h"

#include <QString>

#include <optional>

// What the connect screen shows is a function of this state alone, so the per-state look can be
// checked without building the screen.
struct ConnectState
{
    ConnectRules::RenderState renderState = ConnectRules::RenderState::Idle;
    QString countryCode;
    QString countryName;
    QString cityName;
    QString placeText;
    QString protocolText;
    QString clockText;
    QString networkName;
    QString tunnelIp;
    QString failureReason;
    // The kill switch holds traffic with no tunnel up (shown in the blocked and failed states).
    bool killSwitchBlocking = false;
};

// Everything the connect screen draws for one state.
struct ConnectLook
{
    // status line
    QString statusText; // as worded; the view upper-cases it
    OstrelColor statusColor;
    std::optional<OstrelColor> statusDot; // none: no dot
    bool pulsing = false;

    QString headline;
    QString subline;

    // power button
    OstrelColor powerFill;
    std::optional<OstrelColor> powerRing;
    OstrelColor glyphColor;
    QString glyphSymbol;
    OstrelColor glow;
    std::optional<OstrelColor> orbit; // none: no orbit, no spin
    QString powerAccessibility;

    // tiles, or the failure chips in their place
    bool showTiles = true;
    QString protocolValue;
    OstrelColor protocolColor;
    QString ipValue;
    OstrelColor ipColor;

    // location card
    QString locationEyebrow; // as worded; the view upper-cases it
    QString locationValue;
    QString locationAction;
    OstrelColor locationActionColor;
    QString locationAccessibility;

    // map
    Map::Tone mapTone = Map::Tone::Idle;
    QString mapLabel; // empty: no label
    // The ticker runs and the tunnel address is looked up only while connected.
    bool connectedClock = false;
};

namespace ConnectLooks {
// This screen's own colours.
OstrelColor buttonSurface();
OstrelColor failureDot();
OstrelColor quietAction();
} // namespace ConnectLooks

ConnectLook lookFor(const ConnectState &state);
