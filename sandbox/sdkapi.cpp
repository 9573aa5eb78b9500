/*
 * Answers the VPN SDK's requests from a built-in inventory of countries, cities and protocols, and
 * echoes a client's apparent IP address. loadInventory has to succeed first, because it fills the
 * inventory and the city-to-address table that the other methods read. createSession matches the
 * request against that inventory and records the result in the store, and deleteSession takes it
 * out again. ipEcho reads the same session list, so the address it reports follows the sessions
 * being opened and closed.
 */
#include "sandbox/sdkapi.h"

#include "sandbox/passwordhasher.h"
#include "sandbox/sandboxstore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Both the insert in loadInventory and the lookups must build their keys here. Folding the case
// makes "de" with "Frankfurt" and "DE" with "FRANKFURT" meet at one entry.
QString cityKey(const QString &country, const QString &city)
{
    return country.toUpper() + QLatin1Char('/') + city.toLower();
}

// "São Paulo" -> "sao-paulo"
QString slug(const QString &name)
{
    QString out;
    // Form D splits "ã" into a plain "a" and a combining mark. The mark is not a letter, so the
    // test below drops it and keeps the "a".
    for (const QChar c : name.normalized(QString::NormalizationForm_D)) {
        // Letters outside ASCII that have no decomposition are left out altogether, and so is
        // punctuation. A run of spaces gives a single hyphen.
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c.toLower();
        else if (c.isSpace() && !out.endsWith(QLatin1Char('-')))
            out += QLatin1Char('-');
    }
    return out;
}

// An absent or null field becomes an empty string, which callers read as "not given". Any other
// non-string value, such as a number, gives nullopt, so the two cases stay distinct.
std::optional<QString> text(const QJsonObject &body, const char *key)
{
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

} // namespace

// The store is held by reference and must outlive this object.
SdkApi::SdkApi(SandboxStore &store) : m_store(store) {}

// The error pointer is written without a check, so it must not be null.
bool SdkApi::loadInventory(QString *error)
{
    QFile f(QStringLiteral(":/sandbox/inventory.json"));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("built-in inventory is missing");
        return false;
    }
    // A parse failure is not tested here: it yields an empty object, which the check for an empty
    // country list then reports as malformed.
    m_inventory = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonArray countries = m_inventory.value(QLatin1String("countries")).toArray();
    if (countries.isEmpty()) {
        *error = QStringLiteral("built-in inventory is malformed");
        return false;
    }
    // Addresses follow the inventory's order: 198.51.100.10 upwards, then 203.0.113.10 upwards.
    int index = 0;
    for (const QJsonValue &c : countries) {
        const QString code = c.toObject().value(QLatin1String("country")).toString();
        // defaultCity and createSession call first() on these arrays, which requires at least one
        // element, so an empty one is refused at load time.
        if (code.isEmpty() || c.toObject().value(QLatin1String("cities")).toArray().isEmpty() ||
            c.toObject().value(QLatin1String("protocols")).toArray().isEmpty()) {
            *error = QStringLiteral("built-in inventory has a country without code, cities or protocols");
            return false;
        }
        for (const QJsonValue &city : c.toObject().value(QLatin1String("cities")).toArray()) {
            const int block = index / 240;
            const int host = 10 + index % 240;
            m_addresses.insert(
                cityKey(code, city.toObject().value(QLatin1String("name")).toString()),
                QStringLiteral("%1.%2")
                    .arg(block == 0 ? QStringLiteral("198.51.100") : QStringLiteral("203.0.113"))
                    .arg(host));
            ++index;
        }
    }
    if (index > 480) {
        *error = QStringLiteral("built-in inventory has more cities than documentation addresses");
        return false;
    }
    return true;
}

// Ignores case; an empty object means the code is unknown.
QJsonObject SdkApi::findCountry(const QString &code) const
{
    for (const QJsonValue &c : m_inventory.value(QLatin1String("countries")).toArray()) {
        if (c.toObject().value(QLatin1String("country")).toString().compare(code, Qt::CaseInsensitive) == 0)
            return c.toObject();
    }
    return {};
}

// The recommended city counts only for its own country; any other country falls back to the first
// city it lists. The recommended name has to match a listed city, since it becomes part of the
// address key.
QString SdkApi::defaultCity(const QJsonObject &country, const QJsonObject &recommended)
{
    const QString code = country.value(QLatin1String("country")).toString();
    if (recommended.value(QLatin1String("country")).toString() == code &&
        !recommended.value(QLatin1String("city")).toString().isEmpty())
        return recommended.value(QLatin1String("city")).toString();
    return country.value(QLatin1String("cities"))
        .toArray()
        .first()
        .toObject()
        .value(QLatin1String("name"))
        .toString();
}

QString SdkApi::serverIp(const QString &countryCode, const QString &city) const
{
    const QJsonObject country = findCountry(countryCode);
    if (country.isEmpty())
        return {};
    const QString name =
        city.isEmpty() ? defaultCity(country, m_inventory.value(QLatin1String("recommended")).toObject())
                       : city;
    // An unknown city is simply not in the table, and the lookup then returns an empty string.
    return m_addresses.value(cityKey(country.value(QLatin1String("country")).toString(), name));
}

SandboxResponse SdkApi::inventory(const SandboxCall &)
{
    return SandboxResponse::json(200, m_inventory);
}

SandboxResponse SdkApi::createSession(const SandboxCall &call)
{
    const auto username = text(call.body, "username");
    const auto password = text(call.body, "password");
    const auto countryCode = text(call.body, "country");
    const auto cityName = text(call.body, "city");
    const auto protocol = text(call.body, "protocol");
    if (!username || !password || !countryCode || !cityName || !protocol)
        return SandboxResponse::json(400, QJsonObject{{"message", QStringLiteral("Fields must be text.")}});
    // Credentials are checked before the location, so a caller without valid ones gets 401
    // whatever country was asked for.
    const QString accountId = m_store.accountIdByVpnCredentials(*username, *password);
    if (accountId.isEmpty())
        return SandboxResponse::json(401,
                                     QJsonObject{{"message", QStringLiteral("Invalid VPN credentials")}});

    const QJsonObject country = findCountry(countryCode->trimmed());
    if (countryCode->trimmed().isEmpty() || country.isEmpty())
        return SandboxResponse::json(404, QJsonObject{{"message", QStringLiteral("Unknown country")}});
    // From here on the inventory's own spelling is used, so a request for " de " is stored as
    // "DE".
    const QString code = country.value(QLatin1String("country")).toString();

    QString city;
    if (!cityName->trimmed().isEmpty()) {
        for (const QJsonValue &c : country.value(QLatin1String("cities")).toArray()) {
            const QString name = c.toObject().value(QLatin1String("name")).toString();
            if (name.compare(cityName->trimmed(), Qt::CaseInsensitive) == 0)
                city = name;
        }
        if (city.isEmpty())
            return SandboxResponse::json(404, QJsonObject{{"message", QStringLiteral("Unknown city")}});
    } else {
        city = defaultCity(country, m_inventory.value(QLatin1String("recommended")).toObject());
    }

    // The protocol must be one the country offers, by code or by name; none picks the recommended one.
    const QJsonArray offered = country.value(QLatin1String("protocols")).toArray();
    QString chosen;
    for (const QJsonValue &p : offered) {
        const QJsonObject po = p.toObject();
        if (po.value(QLatin1String("protocol")).toString().compare(*protocol, Qt::CaseInsensitive) == 0 ||
            po.value(QLatin1String("name")).toString().compare(*protocol, Qt::CaseInsensitive) == 0)
            chosen = po.value(QLatin1String("protocol")).toString();
    }
    // With no recommended protocol either, the first one offered is taken.
    if (protocol->isEmpty()) {
        const QJsonObject recommended = country.value(QLatin1String("recommendedProtocol")).toObject();
        chosen = recommended.isEmpty()
                     ? offered.first().toObject().value(QLatin1String("protocol")).toString()
                     : recommended.value(QLatin1String("protocol")).toString();
    }
    if (chosen.isEmpty())
        return SandboxResponse::json(
            400, QJsonObject{{"message", QStringLiteral("Protocol not offered in this country")}});

    SandboxStore::VpnSession session;
    session.id = SandboxStore::newId(QStringLiteral("ses_"));
    session.accountId = accountId;
    session.country = code;
    session.city = city;
    session.protocol = chosen;
    session.serverIp = m_addresses.value(cityKey(code, city));
    session.serverName =
        QStringLiteral("%1-%2-%3")
            .arg(code.toLower(), slug(city),
                 QStringLiteral("%1").arg(session.serverIp.section(QLatin1Char('.'), 3).toInt() % 20 + 1, 2, 10,
                                          QLatin1Char('0')));
    session.createdAt = m_store.now();
    m_store.addSession(session);
    if (!m_store.save())
        return SandboxResponse::json(
            500, QJsonObject{{"message", QStringLiteral("The sandbox could not save its state.")}});
    return SandboxResponse::json(200, QJsonObject{{"sessionId", session.id},
                                                  {"serverIp", session.serverIp},
                                                  {"serverName", session.serverName}});
}

// The state file is written only if a session was actually removed.
SandboxResponse SdkApi::deleteSession(const SandboxCall &call)
{
    // Idempotent: ending a session that is already gone is not an error.
    if (m_store.removeSession(call.pathParam) && !m_store.save())
        return SandboxResponse::json(
            500, QJsonObject{{"message", QStringLiteral("The sandbox could not save its state.")}});
    return SandboxResponse::empty(204);
}

// The store keeps sessions oldest first, so last() is the newest one, whichever account opened it.
// When that one ends, the session before it shows again, and homeAddress returns once none are
// left.
SandboxResponse SdkApi::ipEcho(const SandboxCall &)
{
    const auto sessions = m_store.sessions();
    const QString address = sessions.isEmpty() ? QString::fromLatin1(homeAddress) : sessions.last().serverIp;
    return SandboxResponse::text(200, address.toLatin1());
}
