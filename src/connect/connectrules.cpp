#include "connect/connectrules.h"

#include "session/recentlocation.h"

#include <QJsonValue>
#include <QVariantMap>

namespace ConnectRules {

RenderState renderState(bool isSwitchingLocation, VPNManager::Status vpnStatus, bool failed,
                        bool killSwitchBlocking)
{
    if (isSwitchingLocation)
        return RenderState::Connecting;
    switch (vpnStatus) {
    case VPNManager::Connecting:
        return RenderState::Connecting;
    case VPNManager::Connected:
        return RenderState::Connected;
    case VPNManager::Disconnecting:
        return RenderState::Disconnecting;
    default:
        if (failed)
            return RenderState::Failed;
        return killSwitchBlocking ? RenderState::Blocked : RenderState::Idle;
    }
}

namespace {

// The first protocol whose code, or failing that whose name, starts with the prefix; both strings
// of one protocol are tried before the next protocol.
std::optional<AtomProtocol> match(const QList<AtomProtocol> &protocols, const QString &prefix)
{
    for (const AtomProtocol &p : protocols) {
        if (p.protocol().toLower().startsWith(prefix) || p.name().toLower().startsWith(prefix))
            return p;
    }
    return std::nullopt;
}

} // namespace

ProtocolChoice protocolForCountry(const AtomCountry &country, const std::optional<AtomCity> &city,
                                  const QString &protocolSetting)
{
    const QList<AtomProtocol> protocols = country.protocols();
    const QString setting = protocolSetting.toLower();

    if (setting == QLatin1String("openvpn")) {
        for (const char *prefix : {"udp", "tcp", "openvpn"}) {
            if (auto found = match(protocols, QLatin1String(prefix)))
                return ProtocolChoice{found, true};
        }
    } else if (setting == QLatin1String("ipsec")) {
        if (auto found = match(protocols, QStringLiteral("ipsec")))
            return ProtocolChoice{found, false};
    }

    if (auto found = match(protocols, QStringLiteral("ikev")))
        return ProtocolChoice{found, false};
    if (city && city->recommendedProtocol())
        return ProtocolChoice{city->recommendedProtocol(), false};
    if (country.recommendedProtocol())
        return ProtocolChoice{country.recommendedProtocol(), false};
    if (!protocols.isEmpty())
        return ProtocolChoice{protocols.first(), false};
    return ProtocolChoice{};
}

bool isRememberableCode(const QString &code)
{
    return code.size() == 2 || code.size() == 3;
}

QVariantList updatedRecents(const QVariantList &stored, const QString &code, const QString &name,
                            const QString &city)
{
    QVariantList result;
    result.append(RecentLocation{code, name.isEmpty() ? code : name, city}.toVariant());
    for (const QVariant &element : stored) {
        if (result.size() >= 3)
            break;
        const std::optional<RecentLocation> entry = RecentLocation::fromVariant(element);
        if (!entry)
            continue;
        // An absent (or non-text) city counts as a whole country.
        if (entry->code == code && entry->city == city)
            continue;
        // Kept as stored, keys this version does not know included.
        result.append(element);
    }
    return result;
}

QString recentLocationName(const QString &countryName, const QString &cityName)
{
    if (!cityName.isEmpty())
        return QStringLiteral("%1 - %2").arg(countryName, cityName);
    return countryName;
}

QString placeText(const QString &countryName, const QString &cityName)
{
    if (!cityName.isEmpty() && !countryName.isEmpty() &&
        cityName.compare(countryName, Qt::CaseInsensitive) != 0)
        return QStringLiteral("%1 · %2").arg(cityName, countryName);
    if (!countryName.isEmpty())
        return countryName;
    return QStringLiteral("Fastest location");
}

QString dialledProtocolText(const QString &code)
{
    const QString c = code.toLower();
    if (c.startsWith(QLatin1String("ikev")))
        return QStringLiteral("IKEv2");
    if (c == QLatin1String("ipsec"))
        return QStringLiteral("IPSec");
    if (c == QLatin1String("udp"))
        return QStringLiteral("OpenVPN UDP");
    if (c == QLatin1String("tcp"))
        return QStringLiteral("OpenVPN TCP");
    return code;
}

QString protocolText(const QString &protocolSetting, const QString &dialledProtocol)
{
    // The choice may not be what runs: the rules fall back to IKEv2 where it is not offered.
    if (!dialledProtocol.isEmpty())
        return dialledProtocolText(dialledProtocol);
    const QString setting = protocolSetting.toLower();
    if (setting == QLatin1String("openvpn"))
        return QStringLiteral("OpenVPN");
    if (setting == QLatin1String("ipsec"))
        return QStringLiteral("IPSec");
    return QStringLiteral("IKEv2");
}

QString clockText(qint64 seconds)
{
    const qint64 n = std::max<qint64>(0, seconds);
    return QStringLiteral("Protected · %1:%2:%3")
        .arg(n / 3600, 2, 10, QLatin1Char('0'))
        .arg((n % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(n % 60, 2, 10, QLatin1Char('0'));
}

QString messageActionTitle(const QJsonObject &message)
{
    const QJsonValue screen = message.value(QStringLiteral("screen"));
    // Any value is compared by its text.
    const QString text = screen.isString()   ? screen.toString()
                         : screen.isDouble() ? QString::number(screen.toDouble())
                                             : QString();
    const QString key = text.toLower();
    if (key == QLatin1String("plans") || key == QLatin1String("trial"))
        return QStringLiteral("See plans");
    if (key == QLatin1String("billing"))
        return QStringLiteral("Manage subscription");
    return QStringLiteral("Got it");
}

bool messageOpensSubscription(const QJsonObject &message)
{
    return messageActionTitle(message) != QLatin1String("Got it");
}

} // namespace ConnectRules
