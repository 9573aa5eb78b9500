#pragma once

#include "atom/atomprotocol.h"

#include <optional>

// A city with servers. Records from the inventory also carry the code of their country;
// a city made by the app from a remembered choice has only a name.
class AtomCity
{
public:
    AtomCity() = default;
    explicit AtomCity(const QString &name) : m_name(name) {}

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString country() const { return m_country; }
    void setCountry(const QString &code) { m_country = code; }
    std::optional<AtomProtocol> recommendedProtocol() const { return m_recommendedProtocol; }
    void setRecommendedProtocol(const std::optional<AtomProtocol> &protocol)
    {
        m_recommendedProtocol = protocol;
    }

    bool operator==(const AtomCity &other) const = default;

private:
    QString m_name;
    QString m_country;
    std::optional<AtomProtocol> m_recommendedProtocol;
};
