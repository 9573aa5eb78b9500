/*
 * A plain value type for one country's entry in the server list, filled through its setters and
 * compared as a whole.
 */
#pragma once

#include "atom/atomcity.h"
#include "atom/atomprotocol.h"

#include <QList>

#include <optional>

// A country with servers: its code (two or three letters), display name, cities and protocols.
class AtomCountry
{
public:
    AtomCountry() = default;
    AtomCountry(const QString &code, const QString &name) : m_country(code), m_name(name) {}

    QString country() const { return m_country; }
    void setCountry(const QString &code) { m_country = code; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    // Returns a copy; changes to it reach the country only through setCities.
    QList<AtomCity> cities() const { return m_cities; }
    void setCities(const QList<AtomCity> &cities) { m_cities = cities; }
    QList<AtomProtocol> protocols() const { return m_protocols; }
    void setProtocols(const QList<AtomProtocol> &protocols) { m_protocols = protocols; }
    // Empty when no protocol is recommended. Nothing here checks that it is among protocols().
    std::optional<AtomProtocol> recommendedProtocol() const { return m_recommendedProtocol; }
    void setRecommendedProtocol(const std::optional<AtomProtocol> &protocol)
    {
        m_recommendedProtocol = protocol;
    }

    // Compares member by member, so the same cities in a different order make two countries
    // unequal.
    bool operator==(const AtomCountry &other) const = default;

private:
    QString m_country;
    QString m_name;
    QList<AtomCity> m_cities;
    QList<AtomProtocol> m_protocols;
    std::optional<AtomProtocol> m_recommendedProtocol;
};
