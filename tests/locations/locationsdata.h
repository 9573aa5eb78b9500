#pragma once

#include "atom/atomcountry.h"

#include <QStringList>

inline AtomCountry place(const QString &code, const QString &name, const QStringList &cities = {})
{
    AtomCountry country(code, name);
    QList<AtomCity> list;
    for (const QString &cityName : cities) {
        AtomCity city(cityName);
        city.setCountry(code);
        list.append(city);
    }
    country.setCities(list);
    country.setProtocols({AtomProtocol(QStringLiteral("IKEV"), QStringLiteral("IKEv2"))});
    return country;
}

// Eight countries, in no particular order: all five recommended ones, a country without cities,
// one whose name starts with a letter with a mark, and one with São Paulo.
inline QList<AtomCountry> standardCountries()
{
    return {place(QStringLiteral("JP"), QStringLiteral("Japan"), {QStringLiteral("Tokyo")}),
            place(QStringLiteral("DE"), QStringLiteral("Germany"),
                  {QStringLiteral("Frankfurt"), QStringLiteral("Munich"), QStringLiteral("Berlin")}),
            place(QStringLiteral("US"), QStringLiteral("United States"),
                  {QStringLiteral("New York"), QStringLiteral("Los Angeles"), QStringLiteral("Chicago")}),
            place(QStringLiteral("BR"), QStringLiteral("Brazil"),
                  {QStringLiteral("São Paulo"), QStringLiteral("Rio de Janeiro")}),
            place(QStringLiteral("GB"), QStringLiteral("United Kingdom"), {QStringLiteral("London")}),
            place(QStringLiteral("AX"), QStringLiteral("Åland Islands")),
            place(QStringLiteral("FR"), QStringLiteral("France"), {QStringLiteral("Paris")}),
            place(QStringLiteral("CA"), QStringLiteral("Canada"),
                  {QStringLiteral("Toronto"), QStringLiteral("Montreal")})};
}
