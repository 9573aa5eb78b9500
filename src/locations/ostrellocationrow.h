#pragma once

#include "atom/atomcity.h"
#include "atom/atomcountry.h"

#include <QString>

#include <optional>

// What an entry shows on its right.
enum class OstrelLocationMark
{
    None,
    Checkmark,   // the current choice
    ChevronDown, // a closed country that can be opened
    ChevronUp    // the open country
};

// One entry of the locations list: a section header, the "Fastest available" entry, a country or
// a city. Plain value; the list model makes them from the rules.
struct OstrelLocationRow
{
    enum Kind
    {
        Header = 0,
        Fastest = 1,
        Country = 2,
        City = 3
    };

    int kind = Header;
    QString title;
    std::optional<QString> subtitle;
    std::optional<AtomCountry> country; // for country and city entries
    std::optional<AtomCity> city;       // for city entries
    bool recent = false;                // one of the user's recent choices

    static OstrelLocationRow header(const QString &title);
    static OstrelLocationRow fastest();
    static OstrelLocationRow forCountry(const AtomCountry &country, const QString &title,
                                        const std::optional<QString> &subtitle);
    static OstrelLocationRow forCity(const AtomCountry &country, const AtomCity &city, const QString &title,
                                     const std::optional<QString> &subtitle);

    bool operator==(const OstrelLocationRow &other) const = default;
};
