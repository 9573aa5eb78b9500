#include "atom/atomexception.h"
#include "atom/atominventory.h"
#include "atom/atomproperties.h"

#include <QTest>

namespace {

const QByteArray kInventory = R"({
  "countries": [
    {"country": "DE", "name": "Germany",
     "recommendedProtocol": {"protocol": "IKEV", "name": "IKEv2"},
     "protocols": [{"protocol": "IKEV", "name": "IKEv2"}, {"protocol": "UDP", "name": "OpenVPN UDP"},
                   {"name": "no code"}, "junk"],
     "cities": [{"name": "Frankfurt", "recommendedProtocol": {"protocol": "UDP", "name": "OpenVPN UDP"}},
                {"name": "Berlin"}, {"name": ""}, 7]},
    {"name": "No code"},
    {"country": "NL", "name": 12, "cities": "none"},
    {"country": "US", "name": "United States"}
  ],
  "recommended": {"country": "de", "city": "frankfurt"},
  "optimized": ["NL", "XX", "DE", 3]
})";

} // namespace

class TestAtomRecords : public QObject
{
    Q_OBJECT

private slots:
    void inventoryIsReadLeniently()
    {
        const auto inv = AtomInventory::fromJson(kInventory);
        QVERIFY(inv);
        const QList<AtomCountry> countries = inv->countries();
        QCOMPARE(countries.size(), 3); // the entry without a code is left out
        const AtomCountry de = countries[0];
        QCOMPARE(de.country(), QStringLiteral("DE"));
        QCOMPARE(de.name(), QStringLiteral("Germany"));
        QCOMPARE(de.recommendedProtocol(), std::optional(AtomProtocol("IKEV", "IKEv2")));
        QCOMPARE(de.protocols(), (QList<AtomProtocol>{{"IKEV", "IKEv2"}, {"UDP", "OpenVPN UDP"}}));
        QCOMPARE(de.cities().size(), 2);
        QCOMPARE(de.cities()[0].name(), QStringLiteral("Frankfurt"));
        QCOMPARE(de.cities()[0].country(), QStringLiteral("DE")); // cities know their country
        QCOMPARE(de.cities()[0].recommendedProtocol(), std::optional(AtomProtocol("UDP", "OpenVPN UDP")));
        QVERIFY(!de.cities()[1].recommendedProtocol());
        QCOMPARE(countries[1].name(), QString()); // a name of the wrong type reads as absent
        QVERIFY(countries[1].cities().isEmpty());
        QVERIFY(!countries[2].recommendedProtocol());

        const auto location = inv->recommendedLocation();
        QVERIFY(location && location->country() && location->city());
        QCOMPARE(location->country()->country(), QStringLiteral("DE"));
        QCOMPARE(location->country()->cities().size(), 2); // the full record
        QCOMPARE(location->city()->name(), QStringLiteral("Frankfurt"));

        QStringList optimized;
        for (const AtomCountry &c : inv->optimizedCountries())
            optimized.append(c.country());
        QCOMPARE(optimized, (QStringList{"NL", "DE"}));

        QVERIFY(!AtomInventory::fromJson("[1,2]"));
        QVERIFY(!AtomInventory::fromJson("not json"));
        QVERIFY(AtomInventory::fromJson("{}")->countries().isEmpty());
    }

    void recommendedLocationEdges_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("city");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("gotCountry");
        QTest::addColumn<QString>("gotCity");
        QTest::newRow("none named") << ""
                                    << "" << false << ""
                                    << "";
        QTest::newRow("country only") << "DE"
                                      << "" << true << "DE"
                                      << "";
        QTest::newRow("city not offered") << "DE"
                                          << "Hamburg" << true << "DE"
                                          << "";
        QTest::newRow("country not offered") << "ZZ"
                                             << "Frankfurt" << true << ""
                                             << "";
    }
    void recommendedLocationEdges()
    {
        QFETCH(QString, country);
        QFETCH(QString, city);
        QFETCH(bool, answered);
        QFETCH(QString, gotCountry);
        QFETCH(QString, gotCity);
        auto inv = AtomInventory::fromJson(kInventory);
        inv->setRecommended(country, city);
        const auto location = inv->recommendedLocation();
        QCOMPARE(location.has_value(), answered);
        if (!location)
            return;
        QCOMPARE(location->country() ? location->country()->country() : QString(), gotCountry);
        QCOMPARE(location->city() ? location->city()->name() : QString(), gotCity);
    }

    void initWithCityRaises_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("country");
        QTest::addColumn<bool>("raises");
        QTest::newRow("city from the inventory") << "Frankfurt"
                                                 << "DE" << false;
        QTest::newRow("no name") << ""
                                 << "DE" << true;
        QTest::newRow("blank name") << "  "
                                    << "DE" << true;
        QTest::newRow("bare city of no country") << "Frankfurt"
                                                 << "" << true;
    }
    void initWithCityRaises()
    {
        QFETCH(QString, name);
        QFETCH(QString, country);
        QFETCH(bool, raises);
        AtomCity city(name);
        city.setCountry(country);
        const AtomProtocol ikev(QStringLiteral("IKEV"), QStringLiteral("IKEv2"));
        bool raised = false;
        try {
            const AtomProperties p = AtomProperties::initWithCity(city, ikev);
            QCOMPARE(p.city()->name(), name);
            QCOMPARE(p.countryCode(), country);
            QCOMPARE(p.protocol(), std::optional(ikev));
        } catch (const AtomException &e) {
            raised = true;
            QVERIFY(!e.reason().isEmpty());
        }
        QCOMPARE(raised, raises);
    }

    void propertiesByCountry()
    {
        AtomProperties p = AtomProperties::initWithCountry(AtomCountry("NL", "Netherlands"), std::nullopt);
        QCOMPARE(p.countryCode(), QStringLiteral("NL"));
        QVERIFY(!p.city());
        QVERIFY(!p.protocol());
        p.setUseFailover(true);
        p.setUseSmartDialing(false);
        p.setAtomShieldFeatureList(QList<int>{0, 1});
        QVERIFY(p.useFailover());
        QCOMPARE(p.atomShieldFeatureList(), std::optional(QList<int>{0, 1}));
        p.setAtomShieldFeatureList(std::nullopt);
        QVERIFY(!p.atomShieldFeatureList());
    }
};

QTEST_GUILESS_MAIN(TestAtomRecords)
#include "tst_atomrecords.moc"
