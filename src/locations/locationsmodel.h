#pragma once

#include "atom/atomcity.h"
#include "atom/atomcountry.h"
#include "locations/ostrellocationrow.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

// The entries of the locations list as a list model: "Fastest available", the section headers,
// the countries and their cities, and the recent choices, in the order LocationRules gives for
// the countries, the search text, the open country and the stored recents. Any input that changes
// which entries show resets the model; a new current choice only changes the marks, which comes
// as dataChanged for the rows whose mark moved. Until the countries arrive the model is empty.
// Display is the title, Decoration the flag of country and city entries, SizeHint the height.
class LocationsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        KindRole = Qt::UserRole + 1, // OstrelLocationRow::Kind
        SubtitleRole,                // the second line, null without one
        CodeRole,                    // the country code, upper case, empty for headers and "Fastest"
        CountryNameRole,
        CityRole,     // the city's name, empty for the other kinds
        RecentRole,   // whether the entry is one of the recent choices
        MarkRole,     // OstrelLocationMark, as an int
        CanFocusRole, // whether the keyboard may stop on the entry (headers are passed over)
    };
    Q_ENUM(Role)

    explicit LocationsModel(QObject *parent = nullptr);

    // Sorted by name here; the list keeps its own copy.
    void setCountries(const QList<AtomCountry> &countries);
    const std::optional<QList<AtomCountry>> &sorted() const { return m_sorted; }
    // Trimmed; an empty text (or only spaces) is browsing.
    void setSearchText(const QString &text);
    bool isSearching() const { return !m_query.isEmpty(); }
    // The country whose cities show while browsing, upper-cased; empty closes it.
    void setExpandedCode(const QString &code);
    QString expandedCode() const { return m_expandedCode; }
    // The stored `OstrelRecentLocations` value.
    void setRecents(const QVariantList &recents);
    // The connect screen's current choice, which the marks follow.
    void setChoice(const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city);

    const QList<OstrelLocationRow> &rows() const { return m_rows; }
    // The entry of a valid row.
    const OstrelLocationRow &rowAt(int row) const { return m_rows.at(row); }
    OstrelLocationMark markOf(int row) const { return m_marks.at(row); }
    bool isSelected(const OstrelLocationRow &row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    OstrelLocationMark computeMark(const OstrelLocationRow &row) const;
    // Recomputes the entries; resets when they differ, else signals the marks that moved.
    void refresh();

    std::optional<QList<AtomCountry>> m_sorted;
    QString m_query;
    QString m_expandedCode;
    QVariantList m_recents;
    std::optional<AtomCountry> m_choiceCountry;
    std::optional<AtomCity> m_choiceCity;

    QList<OstrelLocationRow> m_rows;
    QList<OstrelLocationMark> m_marks;
};
