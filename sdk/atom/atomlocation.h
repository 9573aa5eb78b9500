#pragma once

#include "atom/atomcountry.h"

#include <optional>

// A suggested place to connect to; either part may be missing.
class AtomLocation
{
public:
    AtomLocation() = default;
    AtomLocation(const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city)
        : m_country(country), m_city(city)
    {
    }

    std::optional<AtomCountry> country() const { return m_country; }
    void setCountry(const std::optional<AtomCountry> &country) { m_country = country; }
    std::optional<AtomCity> city() const { return m_city; }
    void setCity(const std::optional<AtomCity> &city) { m_city = city; }

private:
    std::optional<AtomCountry> m_country;
    std::optional<AtomCity> m_city;
};
