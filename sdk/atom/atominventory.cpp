#include "atom/atominventory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString text(const QJsonValue &v)
{
    return v.isString() ? v.toString() : QString();
}

std::optional<AtomProtocol> readProtocol(const QJsonValue &v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QString code = text(o.value(QLatin1String("protocol")));
    if (code.isEmpty())
        return std::nullopt;
    return AtomProtocol(code, text(o.value(QLatin1String("name"))));
}

} // namespace

std::optional<AtomInventory> AtomInventory::fromJson(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();

    AtomInventory inv;
    for (const QJsonValue &cv : root.value(QLatin1String("countries")).toArray()) {
        if (!cv.isObject())
            continue;
        const QJsonObject co = cv.toObject();
        AtomCountry country;
        country.setCountry(text(co.value(QLatin1String("country"))));
        if (country.country().isEmpty())
            continue;
        country.setName(text(co.value(QLatin1String("name"))));
        country.setRecommendedProtocol(readProtocol(co.value(QLatin1String("recommendedProtocol"))));
        QList<AtomProtocol> protocols;
        for (const QJsonValue &pv : co.value(QLatin1String("protocols")).toArray())
            if (auto p = readProtocol(pv))
                protocols.append(*p);
        country.setProtocols(protocols);
        QList<AtomCity> cities;
        for (const QJsonValue &cityValue : co.value(QLatin1String("cities")).toArray()) {
            if (!cityValue.isObject())
                continue;
            const QJsonObject cityObject = cityValue.toObject();
            AtomCity city(text(cityObject.value(QLatin1String("name"))));
            if (city.name().isEmpty())
                continue;
            city.setCountry(country.country());
            city.setRecommendedProtocol(readProtocol(cityObject.value(QLatin1String("recommendedProtocol"))));
            cities.append(city);
        }
        country.setCities(cities);
        inv.m_countries.append(country);
    }

    const QJsonObject rec = root.value(QLatin1String("recommended")).toObject();
    inv.setRecommended(text(rec.value(QLatin1String("country"))), text(rec.value(QLatin1String("city"))));
    for (const QJsonValue &v : root.value(QLatin1String("optimized")).toArray())
        if (v.isString())
            inv.m_optimized.append(v.toString());
    return inv;
}

void AtomInventory::setRecommended(const QString &countryCode, const QString &cityName)
{
    m_recommendedCountry = countryCode;
    m_recommendedCity = cityName;
}

std::optional<AtomCountry> AtomInventory::countryWithCode(const QString &code) const
{
    if (code.isEmpty())
        return std::nullopt;
    for (const AtomCountry &c : m_countries)
        if (c.country().compare(code, Qt::CaseInsensitive) == 0)
            return c;
    return std::nullopt;
}

std::optional<AtomLocation> AtomInventory::recommendedLocation() const
{
    if (m_recommendedCountry.isEmpty())
        return std::nullopt;
    const std::optional<AtomCountry> country = countryWithCode(m_recommendedCountry);
    std::optional<AtomCity> city;
    if (country && !m_recommendedCity.isEmpty()) {
        for (const AtomCity &c : country->cities())
            if (c.name().compare(m_recommendedCity, Qt::CaseInsensitive) == 0)
                city = c;
    }
    return AtomLocation(country, city);
}

QList<AtomCountry> AtomInventory::optimizedCountries() const
{
    QList<AtomCountry> out;
    for (const QString &code : m_optimized)
        if (auto c = countryWithCode(code))
            out.append(*c);
    return out;
}
