// The list's rules that need no view: name order, matching that ignores case and diacritics,
// and which entries carry the mark of the current choice.

#include "locations/locationrules.h"

#include <QLocale>
#include <QTest>

namespace {

QStringList namesOf(const QList<AtomCountry> &countries)
{
    QStringList names;
    for (const AtomCountry &c : countries)
        names << c.name();
    return names;
}

} // namespace

class TestLocationRules : public QObject
{
    Q_OBJECT
private slots:
    void sorting_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        const QStringList mixed{"Zambia", "Österreich", "bahamas", "Åland Islands", "Canada", "Peru", "Oman"};
        const QStringList sorted{"Åland Islands", "bahamas", "Canada", "Oman",
                                 "Österreich",    "Peru",    "Zambia"};
        // The C locale would compare code points: lower case and marked letters last.
        QTest::newRow("C locale") << "C" << mixed << sorted;
        QTest::newRow("English") << "en_GB" << mixed << sorted;
        // Swedish puts Å and Ö after Z.
        QTest::newRow("Swedish") << "sv_SE" << QStringList{"Österreich", "Zambia", "Åland Islands", "Canada"}
                                 << QStringList{"Canada", "Zambia", "Åland Islands", "Österreich"};
        QTest::newRow("equal apart from case keep their order")
            << "en_US" << QStringList{"georgia", "Chad", "Georgia", "GEORGIA"}
            << QStringList{"Chad", "georgia", "Georgia", "GEORGIA"};
    }
    void sorting()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        QLocale::setDefault(QLocale(locale));
        QList<AtomCountry> countries;
        for (int i = 0; i < names.size(); ++i)
            countries << AtomCountry(QStringLiteral("C%1").arg(i), names[i]);
        const QStringList got = namesOf(LocationRules::sortedByName(countries));
        QLocale::setDefault(QLocale::c());
        QCOMPARE(got, expected);
    }

    void citiesSortLikeCountries()
    {
        const QList<AtomCity> cities = LocationRules::sortedByName(
            QList<AtomCity>{AtomCity("munich"), AtomCity("Berlin"), AtomCity("Árhus")});
        QCOMPARE(cities.at(0).name(), QStringLiteral("Árhus"));
        QCOMPARE(cities.at(1).name(), QStringLiteral("Berlin"));
        QCOMPARE(cities.at(2).name(), QStringLiteral("munich"));
    }

    void matching_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::newRow("accent left out") << "São Paulo"
                                         << "sao" << true;
        QTest::newRow("accent and capitals in the query") << "Sao Paulo"
                                                          << "SÃO" << true;
        QTest::newRow("middle of a word") << "Zürich"
                                          << "uric" << true;
        QTest::newRow("decomposed text") << QString::fromUtf8("Sa\u0303o Paulo") << "são" << true;
        QTest::newRow("cedilla") << "Curaçao"
                                 << "curacao" << true;
        QTest::newRow("other letters") << "Germany"
                                       << "gre" << false;
        QTest::newRow("query longer than the name") << "Oman"
                                                    << "Omanis" << false;
    }
    void matching()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        QCOMPARE(LocationRules::containsIgnoringCaseAndDiacritics(text, query), matches);
    }

    void subtitles()
    {
        AtomCountry none("AX", "Åland Islands");
        AtomCountry one("GB", "United Kingdom");
        one.setCities({AtomCity("London")});
        AtomCountry two("CA", "Canada");
        two.setCities({AtomCity("Toronto"), AtomCity("Montreal")});
        QCOMPARE(LocationRules::countrySubtitle(none), QStringLiteral("Fastest server"));
        QCOMPARE(LocationRules::countrySubtitle(one), QStringLiteral("London"));
        QCOMPARE(LocationRules::countrySubtitle(two), QStringLiteral("2 cities"));
        QVERIFY(!LocationRules::canOpen(one));
        QVERIFY(LocationRules::canOpen(two));
    }

    void marks_data()
    {
        QTest::addColumn<QString>("selectedCode"); // empty: nothing chosen
        QTest::addColumn<QString>("selectedCity"); // "-": no city record; "": a city without a name
        QTest::addColumn<QString>("expected");     // marked entries among: country, Berlin, Munich, other
        QTest::newRow("whole country") << "DE"
                                       << "-"
                                       << "country Berlin Munich";
        QTest::newRow("city") << "DE"
                              << "Berlin"
                              << "Berlin";
        QTest::newRow("city, other case") << "de"
                                          << "BERLIN"
                                          << "Berlin";
        QTest::newRow("city without a name is the whole country") << "DE"
                                                                  << ""
                                                                  << "country Berlin Munich";
        QTest::newRow("a city no longer offered") << "DE"
                                                  << "Hamburg"
                                                  << "";
        QTest::newRow("another country") << "FR"
                                         << "-"
                                         << "";
        QTest::newRow("nothing chosen") << ""
                                        << "-"
                                        << "";
    }
    void marks()
    {
        QFETCH(QString, selectedCode);
        QFETCH(QString, selectedCity);
        QFETCH(QString, expected);
        AtomCountry germany("DE", "Germany");
        germany.setCities({AtomCity("Berlin"), AtomCity("Munich")});
        const QList<std::pair<QString, OstrelLocationRow>> rows{
            {"country", OstrelLocationRow::forCountry(germany, "Germany", QString("2 cities"))},
            {"Berlin", OstrelLocationRow::forCity(germany, AtomCity("Berlin"), "Berlin", std::nullopt)},
            {"Munich",
             OstrelLocationRow::forCity(germany, AtomCity("Munich"), "Munich · Germany", QString("Recent"))},
            {"other", OstrelLocationRow::fastest()},
            {"other", OstrelLocationRow::header("Recommended")}};

        std::optional<AtomCountry> country;
        if (!selectedCode.isEmpty())
            country = AtomCountry(selectedCode, "Chosen");
        std::optional<AtomCity> city;
        if (selectedCity != QLatin1String("-"))
            city = AtomCity(selectedCity);

        QStringList marked;
        for (const auto &[name, row] : rows) {
            if (LocationRules::isSelected(row, country, city))
                marked << name;
        }
        QCOMPARE(marked.join(' '), expected);
    }
};

QTEST_GUILESS_MAIN(TestLocationRules)
#include "tst_locationrules.moc"
