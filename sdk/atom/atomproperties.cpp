#include "atom/atomproperties.h"

#include "atom/atomexception.h"

AtomProperties AtomProperties::initWithCountry(const AtomCountry &country,
                                               const std::optional<AtomProtocol> &protocol)
{
    AtomProperties p;
    p.m_country = country;
    p.m_protocol = protocol;
    return p;
}

AtomProperties AtomProperties::initWithCity(const AtomCity &city, const std::optional<AtomProtocol> &protocol)
{
    if (city.name().trimmed().isEmpty())
        throw AtomException(QStringLiteral("InvalidCity"), QStringLiteral("The city has no name."));
    // Servers are looked up by country first; a city record that does not come from the
    // inventory has no country and cannot be dialled.
    if (city.country().trimmed().isEmpty())
        throw AtomException(
            QStringLiteral("InvalidCity"),
            QStringLiteral("The city \"%1\" does not belong to a known country.").arg(city.name()));
    AtomProperties p;
    p.m_city = city;
    p.m_protocol = protocol;
    return p;
}

QString AtomProperties::countryCode() const
{
    if (m_city)
        return m_city->country();
    return m_country ? m_country->country() : QString();
}
