#include "locations/locationrules.h"

#include "session/recentlocation.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace LocationRules {

namespace {

QString upper(const QString &code)
{
    return code.toUpper();
}

QCollator nameCollator()
{
    // The names are the service's English names; a process in the C locale would otherwise
    // compare code points and put "Åland Islands" after "Zimbabwe".
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    return collator;
}

template <typename Record> QList<Record> sortedRecords(QList<Record> records)
{
    const QCollator collator = nameCollator();
    std::stable_sort(records.begin(), records.end(), [&collator](const Record &a, const Record &b) {
        return collator.compare(a.name(), b.name()) < 0;
    });
    return records;
}

void appendCountry(QList<OstrelLocationRow> &rows, const AtomCountry &country, const QString &expandedCode)
{
    rows.append(OstrelLocationRow::forCountry(country, country.name(), countrySubtitle(country)));
    if (expandedCode.isEmpty() || upper(country.country()) != expandedCode)
        return;
    for (const AtomCity &city : sortedByName(country.cities()))
        rows.append(OstrelLocationRow::forCity(country, city, city.name(), std::nullopt));
}

const AtomCountry *countryWithCode(const QList<AtomCountry> &sorted, const QString &code)
{
    const QString wanted = upper(code);
    for (const AtomCountry &country : sorted) {
        if (upper(country.country()) == wanted)
            return &country;
    }
    return nullptr;
}

} // namespace

QStringList recommendedCodes()
{
    return {QStringLiteral("US"), QStringLiteral("GB"), QStringLiteral("CA"), QStringLiteral("DE"),
            QStringLiteral("FR")};
}

QList<AtomCountry> sortedByName(QList<AtomCountry> countries)
{
    return sortedRecords(std::move(countries));
}

QList<AtomCity> sortedByName(QList<AtomCity> cities)
{
    return sortedRecords(std::move(cities));
}

QString folded(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        kept.append(c);
    }
    return kept.toCaseFolded();
}

bool containsIgnoringCaseAndDiacritics(const QString &text, const QString &query)
{
    return folded(text).contains(folded(query));
}

QString countrySubtitle(const AtomCountry &country)
{
    const QList<AtomCity> cities = country.cities();
    if (cities.size() >= 2)
        return QStringLiteral("%1 cities").arg(cities.size());
    if (cities.size() == 1)
        return cities.first().name();
    return QStringLiteral("Fastest server");
}

bool canOpen(const AtomCountry &country)
{
    return country.cities().size() >= 2;
}

QList<OstrelLocationRow> rows(const QList<AtomCountry> &sorted, const QString &searchText,
                              const QString &expandedCode, const QVariantList &recents)
{
    const QString query = searchText.trimmed();
    if (query.isEmpty())
        return browseRows(sorted, expandedCode, recents);
    return searchRows(sorted, query);
}

QList<OstrelLocationRow> browseRows(const QList<AtomCountry> &sorted, const QString &expandedCode,
                                    const QVariantList &recents)
{
    QList<OstrelLocationRow> rows;
    rows.append(OstrelLocationRow::header(QStringLiteral("Recommended")));
    rows.append(OstrelLocationRow::fastest());

    QStringList found;
    for (const QString &code : recommendedCodes()) {
        if (const AtomCountry *country = countryWithCode(sorted, code)) {
            appendCountry(rows, *country, expandedCode);
            found.append(code);
        }
    }

    QList<OstrelLocationRow> recentRows;
    for (const RecentLocation &entry : RecentLocation::listFrom(recents)) {
        const QString &code = entry.code;
        const AtomCountry *country = code.isEmpty() ? nullptr : countryWithCode(sorted, code);
        if (!country)
            continue;
        const QString &cityName = entry.city;
        if (!cityName.isEmpty()) {
            recentRows.append(OstrelLocationRow::forCity(
                *country, AtomCity(cityName), QStringLiteral("%1 · %2").arg(cityName, country->name()),
                QStringLiteral("Recent")));
        } else {
            recentRows.append(
                OstrelLocationRow::forCountry(*country, country->name(), QStringLiteral("Recent")));
        }
        recentRows.last().recent = true;
    }
    if (!recentRows.isEmpty()) {
        rows.append(OstrelLocationRow::header(QStringLiteral("Recent")));
        rows.append(recentRows);
    }

    rows.append(OstrelLocationRow::header(QStringLiteral("All locations")));
    for (const AtomCountry &country : sorted) {
        if (!found.contains(upper(country.country())))
            appendCountry(rows, country, expandedCode);
    }
    return rows;
}

QList<OstrelLocationRow> searchRows(const QList<AtomCountry> &sorted, const QString &query)
{
    const QString needle = folded(query);
    QList<OstrelLocationRow> rows;
    for (const AtomCountry &country : sorted) {
        // While searching a country never shows its cities; its matching cities follow it instead.
        if (folded(country.name()).contains(needle))
            rows.append(OstrelLocationRow::forCountry(country, country.name(), countrySubtitle(country)));
        for (const AtomCity &city : country.cities()) {
            if (folded(city.name()).contains(needle))
                rows.append(OstrelLocationRow::forCity(country, city, city.name(), country.name()));
        }
    }
    if (rows.isEmpty())
        rows.append(OstrelLocationRow::header(QStringLiteral("No matches")));
    return rows;
}

bool isSelected(const OstrelLocationRow &row, const std::optional<AtomCountry> &selectedCountry,
                const std::optional<AtomCity> &selectedCity)
{
    if (!row.country || !selectedCountry)
        return false;
    if (upper(row.country->country()) != upper(selectedCountry->country()))
        return false;
    const bool wholeCountry = !selectedCity || selectedCity->name().isEmpty();
    switch (row.kind) {
    case OstrelLocationRow::Country:
        return wholeCountry;
    case OstrelLocationRow::City:
        return wholeCountry ||
               (row.city && row.city->name().compare(selectedCity->name(), Qt::CaseInsensitive) == 0);
    default:
        return false;
    }
}

int rowHeight(const OstrelLocationRow &row)
{
    switch (row.kind) {
    case OstrelLocationRow::Header:
        return 40;
    case OstrelLocationRow::City:
        return row.subtitle ? 60 : 44;
    default:
        return 60;
    }
}

} // namespace LocationRules
