// The locations list model: which entries it lists for the countries, the search, the open
// country, the recents and the current choice, what each entry's roles say, and which signals a
// change sends (a reset when the entries change, dataChanged on the marks when only the choice
// moves, nothing when nothing changed).

#include "locations/locationsmodel.h"
#include "locationsdata.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QTest>

namespace {

QVariantMap recent(const QString &code, const QString &city)
{
    return {{"code", code}, {"name", code}, {"city", city}};
}

// One line per entry: kind letter, title, code/city, mark, "recent".
QStringList linesOf(const LocationsModel &model)
{
    static const char kinds[] = {'H', 'F', 'C', 'c'};
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const int kind = index.data(LocationsModel::KindRole).toInt();
        QString line = QString(QLatin1Char(kinds[kind])) + QLatin1Char(' ') + index.data().toString();
        const QString code = index.data(LocationsModel::CodeRole).toString();
        const QString city = index.data(LocationsModel::CityRole).toString();
        if (!code.isEmpty())
            line += QLatin1Char(' ') + code + (city.isEmpty() ? QString() : QLatin1Char('/') + city);
        switch (OstrelLocationMark(index.data(LocationsModel::MarkRole).toInt())) {
        case OstrelLocationMark::Checkmark:
            line += QStringLiteral(" ✓");
            break;
        case OstrelLocationMark::ChevronDown:
            line += QStringLiteral(" ▾");
            break;
        case OstrelLocationMark::ChevronUp:
            line += QStringLiteral(" ▴");
            break;
        case OstrelLocationMark::None:
            break;
        }
        if (index.data(LocationsModel::RecentRole).toBool())
            line += QStringLiteral(" recent");
        out << line;
    }
    return out;
}

struct Inputs
{
    QString search;
    QString expanded;
    QVariantList recents;
    QString choiceCode; // empty: nothing chosen
    QString choiceCity;
};

void apply(LocationsModel &model, const Inputs &in)
{
    model.setSearchText(in.search);
    model.setExpandedCode(in.expanded);
    model.setRecents(in.recents);
    model.setChoice(in.choiceCode.isEmpty() ? std::nullopt : std::optional(AtomCountry(in.choiceCode, {})),
                    in.choiceCity.isEmpty() ? std::nullopt : std::optional(AtomCity(in.choiceCity)));
}

} // namespace

Q_DECLARE_METATYPE(Inputs)

class TestLocationsModel : public QObject
{
    Q_OBJECT
private slots:
    void entries_data()
    {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<QStringList>("expected");
        const QStringList allLocations{"H All locations", "C Åland Islands AX", "C Brazil BR ▾",
                                       "C Japan JP"};

        QTest::newRow("browsing: a chosen city, recents after the recommended block")
            << Inputs{"", "", {recent("de", "Berlin"), recent("JP", ""), recent("XX", "")}, "DE", "berlin"}
            << QStringList{"H Recommended",
                           "F Fastest available",
                           "C United States US ▾",
                           "C United Kingdom GB",
                           "C Canada CA ▾",
                           "C Germany DE ▾",
                           "C France FR",
                           "H Recent",
                           "c Berlin · Germany DE/Berlin ✓ recent",
                           "C Japan JP recent"} +
                   allLocations;

        QTest::newRow("open country, the whole of it chosen: the check wins over the chevron")
            << Inputs{"", "us", {}, "US", ""}
            << QStringList{"H Recommended",
                           "F Fastest available",
                           "C United States US ✓",
                           "c Chicago US/Chicago ✓",
                           "c Los Angeles US/Los Angeles ✓",
                           "c New York US/New York ✓",
                           "C United Kingdom GB",
                           "C Canada CA ▾",
                           "C Germany DE ▾",
                           "C France FR"} +
                   allLocations;

        QTest::newRow("searching: no headers, no chevrons, the open country stays shut")
            << Inputs{" paulo ", "BR", {recent("BR", "São Paulo")}, "", ""}
            << QStringList{"c São Paulo BR/São Paulo"};

        QTest::newRow("no matches: one header")
            << Inputs{"zzz", "", {}, "", ""} << QStringList{"H No matches"};
    }
    void entries()
    {
        QFETCH(Inputs, inputs);
        QFETCH(QStringList, expected);
        LocationsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        apply(model, inputs);
        // Nothing to list until the countries arrive, whatever else is set.
        QCOMPARE(model.rowCount(), 0);
        model.setCountries(standardCountries());
        QCOMPARE(linesOf(model), expected);
        for (int row = 0; row < model.rowCount(); ++row) {
            // The view lets the keyboard stop on enabled entries only: never on a header.
            const bool header = model.rowAt(row).kind == OstrelLocationRow::Header;
            QCOMPARE(model.flags(model.index(row)).testFlag(Qt::ItemIsEnabled), !header);
        }
    }

    // Starting from browsing with Germany (whole country) chosen and one recent, a change sends:
    void changeSignals_data()
    {
        QTest::addColumn<Inputs>("change");
        QTest::addColumn<QStringList>("expected"); // "reset", or "marks FIRST-LAST" per run of rows
        const QVariantList recents{recent("FR", "")};
        QTest::newRow("the same inputs: nothing") << Inputs{"", "", recents, "DE", ""} << QStringList{};
        QTest::newRow("a search of spaces is no search")
            << Inputs{"   ", "", recents, "DE", ""} << QStringList{};
        QTest::newRow("the choice moves to France: its two entries and Germany's")
            << Inputs{"", "", recents, "FR", ""} << QStringList{"marks 5-6", "marks 8-8"};
        QTest::newRow("the choice narrows to Berlin: Germany loses its check, no entry shows Berlin")
            << Inputs{"", "", recents, "DE", "Berlin"} << QStringList{"marks 5-5"};
        QTest::newRow("nothing chosen") << Inputs{"", "", recents, "", ""} << QStringList{"marks 5-5"};
        QTest::newRow("a new recent")
            << Inputs{"", "", recents + QVariantList{recent("JP", "")}, "DE", ""} << QStringList{"reset"};
        QTest::newRow("recents cleared") << Inputs{"", "", {}, "DE", ""} << QStringList{"reset"};
        QTest::newRow("a country opens") << Inputs{"", "CA", recents, "DE", ""} << QStringList{"reset"};
        QTest::newRow("a search") << Inputs{"ger", "", recents, "DE", ""} << QStringList{"reset"};
    }
    void changeSignals()
    {
        QFETCH(Inputs, change);
        QFETCH(QStringList, expected);
        LocationsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setCountries(standardCountries());
        apply(model, Inputs{"", "", {recent("FR", "")}, "DE", ""});
        QStringList got;
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { got << "reset"; });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                    QCOMPARE(roles, QList<int>{LocationsModel::MarkRole});
                    got << QStringLiteral("marks %1-%2").arg(from.row()).arg(to.row());
                });
        const QStringList before = linesOf(model);
        apply(model, change);
        QCOMPARE(got, expected);
        // A mark-only change leaves every entry but its mark as it was.
        if (!expected.contains("reset")) {
            const QStringList after = linesOf(model);
            QCOMPARE(after.size(), before.size());
            for (int row = 0; row < after.size(); ++row)
                QCOMPARE(QString(after[row]).remove(QRegularExpression(" [✓▾▴]")),
                         QString(before[row]).remove(QRegularExpression(" [✓▾▴]")));
        }
    }
};

QTEST_MAIN(TestLocationsModel)
#include "tst_locationsmodel.moc"
