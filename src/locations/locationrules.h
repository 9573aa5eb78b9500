#pragma once

#include "locations/ostrellocationrow.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// The locations list's rules that need no view: the order of the entries while browsing and
// searching, the text matching, the sorting, the marks and the row heights. Pure functions, so
// the pane and its tests share one definition.
namespace LocationRules {

// The countries offered on top, in this order.
QStringList recommendedCodes();

// Ascending by name, ignoring case, in the order of the user's language (English when the
// process runs in the C locale). Names equal apart from case keep their order.
QList<AtomCountry> sortedByName(QList<AtomCountry> countries);
QList<AtomCity> sortedByName(QList<AtomCity> cities);

// `text` folded for matching: decomposed, combining marks dropped, case folded.
QString folded(const QString &text);
// Whether `text` contains `query`, ignoring case and diacritics (São Paulo contains "sao").
bool containsIgnoringCaseAndDiacritics(const QString &text, const QString &query);

// "N cities", the one city's name, or "Fastest server".
QString countrySubtitle(const AtomCountry &country);
// A country with two or more cities can be opened while browsing.
bool canOpen(const AtomCountry &country);

// The entries on show for a search text (trimmed; empty means browsing), the code of the open
// country (upper case, or empty) and the stored recents (`OstrelRecentLocations`).
QList<OstrelLocationRow> rows(const QList<AtomCountry> &sorted, const QString &searchText,
                              const QString &expandedCode, const QVariantList &recents);
QList<OstrelLocationRow> browseRows(const QList<AtomCountry> &sorted, const QString &expandedCode,
                                    const QVariantList &recents);
QList<OstrelLocationRow> searchRows(const QList<AtomCountry> &sorted, const QString &query);

// Whether the entry is the current choice: a country entry when the whole country is chosen, a
// city entry when that city is chosen or the whole country is.
bool isSelected(const OstrelLocationRow &row, const std::optional<AtomCountry> &selectedCountry,
                const std::optional<AtomCity> &selectedCity);

// Header 40; "Fastest available" and countries 60; cities 60 with a second line, 44 without.
int rowHeight(const OstrelLocationRow &row);

} // namespace LocationRules
