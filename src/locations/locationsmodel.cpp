#include "locations/locationsmodel.h"

#include "locations/locationrules.h"
#include "theme/ostreltheme.h"

LocationsModel::LocationsModel(QObject *parent) : QAbstractListModel(parent) {}

void LocationsModel::setCountries(const QList<AtomCountry> &countries)
{
    m_sorted = LocationRules::sortedByName(countries);
    refresh();
}

void LocationsModel::setSearchText(const QString &text)
{
    const QString query = text.trimmed();
    if (query == m_query)
        return;
    m_query = query;
    refresh();
}

void LocationsModel::setExpandedCode(const QString &code)
{
    const QString upper = code.toUpper();
    if (upper == m_expandedCode)
        return;
    m_expandedCode = upper;
    refresh();
}

void LocationsModel::setRecents(const QVariantList &recents)
{
    if (recents == m_recents)
        return;
    m_recents = recents;
    refresh();
}

void LocationsModel::setChoice(const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city)
{
    if (country == m_choiceCountry && city == m_choiceCity)
        return;
    m_choiceCountry = country;
    m_choiceCity = city;
    refresh();
}

bool LocationsModel::isSelected(const OstrelLocationRow &row) const
{
    return LocationRules::isSelected(row, m_choiceCountry, m_choiceCity);
}

OstrelLocationMark LocationsModel::computeMark(const OstrelLocationRow &row) const
{
    if (isSelected(row))
        return OstrelLocationMark::Checkmark;
    // Chevrons only while browsing: search results never show cities under a country.
    if (row.kind == OstrelLocationRow::Country && !isSearching() && row.country &&
        LocationRules::canOpen(*row.country))
        return row.country->country().toUpper() == m_expandedCode ? OstrelLocationMark::ChevronUp
                                                                  : OstrelLocationMark::ChevronDown;
    return OstrelLocationMark::None;
}

void LocationsModel::refresh()
{
    QList<OstrelLocationRow> rows;
    if (m_sorted)
        rows = LocationRules::rows(*m_sorted, m_query, m_expandedCode, m_recents);
    QList<OstrelLocationMark> marks;
    marks.reserve(rows.size());
    for (const OstrelLocationRow &row : rows)
        marks.append(computeMark(row));

    if (rows != m_rows) {
        beginResetModel();
        m_rows = std::move(rows);
        m_marks = std::move(marks);
        endResetModel();
        return;
    }
    // The same entries: only the marks can have moved. One signal per run of changed rows.
    const QList<OstrelLocationMark> old = std::exchange(m_marks, std::move(marks));
    const QList<int> roles{MarkRole};
    for (int first = 0; first < m_rows.size(); ++first) {
        if (old[first] == m_marks[first])
            continue;
        int last = first;
        while (last + 1 < m_rows.size() && old[last + 1] != m_marks[last + 1])
            ++last;
        emit dataChanged(index(first), index(last), roles);
        first = last;
    }
}

int LocationsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LocationsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const OstrelLocationRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::DecorationRole:
        return row.country ? QVariant(OstrelTheme::flagForCode(row.country->country())) : QVariant();
    case Qt::SizeHintRole:
        return QSize(-1, LocationRules::rowHeight(row));
    case KindRole:
        return row.kind;
    case SubtitleRole:
        return row.subtitle ? QVariant(*row.subtitle) : QVariant();
    case CodeRole:
        return row.country ? row.country->country().toUpper() : QString();
    case CountryNameRole:
        return row.country ? row.country->name() : QString();
    case CityRole:
        return row.city ? row.city->name() : QString();
    case RecentRole:
        return row.recent;
    case MarkRole:
        return int(m_marks.at(index.row()));
    case CanFocusRole:
        return row.kind != OstrelLocationRow::Header;
    default:
        return {};
    }
}

Qt::ItemFlags LocationsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    // Headers title the entries below them: nothing to choose.
    if (m_rows.at(index.row()).kind == OstrelLocationRow::Header)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> LocationsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(KindRole, "kind");
    names.insert(SubtitleRole, "subtitle");
    names.insert(CodeRole, "code");
    names.insert(CountryNameRole, "countryName");
    names.insert(CityRole, "city");
    names.insert(RecentRole, "recent");
    names.insert(MarkRole, "mark");
    names.insert(CanFocusRole, "canFocus");
    return names;
}
