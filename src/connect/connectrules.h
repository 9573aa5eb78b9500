#pragma once

#include "atom/atomcity.h"
#include "atom/atomcountry.h"
#include "atom/atomprotocol.h"
#include "connect/renderstate.h"
#include "vpn/vpnmanager.h"

#include <QJsonObject>
#include <QString>
#include <QVariantList>

#include <optional>

// The connect screen's rules that need no view and no service: which protocol to dial, how the
// remembered locations are kept, and the texts the screen shows. Pure functions, so the screen
// and its tests share one definition.
namespace ConnectRules {

// First rule that holds: a switch under way shows connecting; a VPN that is connecting, connected
// or disconnecting shows that; a failed dial shows failed; a kill switch holding traffic shows
// blocked; anything else is idle.
RenderState renderState(bool isSwitchingLocation, VPNManager::Status vpnStatus, bool failed,
                        bool killSwitchBlocking);

struct ProtocolChoice
{
    std::optional<AtomProtocol> protocol;
    // The chosen protocol is an OpenVPN one, which runs in the system extension.
    bool needsSystemExtension = false;
};

// The protocol to dial for a country (and the matched city, if any) under the stored protocol
// setting ("openvpn", "ipsec", anything else = automatic; compared lower-cased).
ProtocolChoice protocolForCountry(const AtomCountry &country, const std::optional<AtomCity> &city,
                                  const QString &protocolSetting);

// The recents list after choosing (code, name, city): the new entry first, then the stored
// entries in order without non-dictionaries and without the entry equal to the new one, at most
// three in all. `name` falls back to the code when empty.
QVariantList updatedRecents(const QVariantList &stored, const QString &code, const QString &name,
                            const QString &city);
// Only codes of two or three characters are remembered.
bool isRememberableCode(const QString &code);
// "Country - City", or the country's name alone ("" when it has none).
QString recentLocationName(const QString &countryName, const QString &cityName);

// "City · Country" when both are known and differ apart from case, else the country's name, else
// "Fastest location".
QString placeText(const QString &countryName, const QString &cityName);
// The protocol as shown: the one the SDK says it dialled when it has said (dialledProtocolText),
// else the user's choice: "OpenVPN", "IPSec" or "IKEv2".
QString protocolText(const QString &protocolSetting, const QString &dialledProtocol = QString());
// A dialled protocol's code as shown: "IKEv2", "IPSec", "OpenVPN UDP", "OpenVPN TCP"; other codes
// as they are; "" for none.
QString dialledProtocolText(const QString &code);
// "Protected · HH:MM:SS" for the whole seconds connected (hours not wrapped).
QString clockText(qint64 seconds);

// A service message's action: "See plans", "Manage subscription" or "Got it", by its "screen"
// (lower-cased).
QString messageActionTitle(const QJsonObject &message);
// Whether the message's action leads to the Subscription section.
bool messageOpensSubscription(const QJsonObject &message);

} // namespace ConnectRules
