#include "locations/ostrellocationrow.h"

OstrelLocationRow OstrelLocationRow::header(const QString &title)
{
    OstrelLocationRow row;
    row.kind = Header;
    row.title = title;
    return row;
}

OstrelLocationRow OstrelLocationRow::fastest()
{
    OstrelLocationRow row;
    row.kind = Fastest;
    row.title = QStringLiteral("Fastest available");
    row.subtitle = QStringLiteral("Picks the quickest server for you");
    return row;
}

OstrelLocationRow OstrelLocationRow::forCountry(const AtomCountry &country, const QString &title,
                                                const std::optional<QString> &subtitle)
{
    OstrelLocationRow row;
    row.kind = Country;
    row.title = title;
    row.subtitle = subtitle;
    row.country = country;
    return row;
}

OstrelLocationRow OstrelLocationRow::forCity(const AtomCountry &country, const AtomCity &city,
                                             const QString &title, const std::optional<QString> &subtitle)
{
    OstrelLocationRow row;
    row.kind = City;
    row.title = title;
    row.subtitle = subtitle;
    row.country = country;
    row.city = city;
    return row;
}
