#pragma once

#include "atom/atomcountry.h"
#include "atom/atomlocation.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

// The server inventory as the SDK service describes it: countries with their cities and
// protocols, one recommended location and the countries that currently perform best.
class AtomInventory
{
public:
    // Reads the service's JSON leniently: entries without a country code are skipped, fields of the
    // wrong type count as absent. Answers nothing when the body is not a JSON object.
    static std::optional<AtomInventory> fromJson(const QByteArray &body);

    QList<AtomCountry> countries() const { return m_countries; }
    void setCountries(const QList<AtomCountry> &countries) { m_countries = countries; }
    void setRecommended(const QString &countryCode, const QString &cityName);
    void setOptimized(const QStringList &codes) { m_optimized = codes; }

    // The recommended location, or nothing when the service names none. A location whose country
    // is not in the inventory comes back without a country.
    std::optional<AtomLocation> recommendedLocation() const;
    // The optimized countries, best first; codes that are not in the inventory are left out.
    QList<AtomCountry> optimizedCountries() const;
    std::optional<AtomCountry> countryWithCode(const QString &code) const; // case-insensitive

private:
    QList<AtomCountry> m_countries;
    QString m_recommendedCountry;
    QString m_recommendedCity;
    QStringList m_optimized;
};
