#include "connect/connectrules.h"

#include <QTest>

using namespace ConnectRules;

namespace {

AtomProtocol proto(const QString &code, const QString &name)
{
    return AtomProtocol(code, name);
}

AtomCountry countryWith(const QList<AtomProtocol> &protocols,
                        std::optional<AtomProtocol> recommended = std::nullopt)
{
    AtomCountry c(QStringLiteral("DE"), QStringLiteral("Germany"));
    c.setProtocols(protocols);
    c.setRecommendedProtocol(recommended);
    return c;
}

QVariantMap entry(const QString &code, const QString &name, const QString &city)
{
    return {{QStringLiteral("code"), code}, {QStringLiteral("name"), name}, {QStringLiteral("city"), city}};
}

} // namespace

class TestConnectRules : public QObject
{
    Q_OBJECT
private slots:
    void protocolChoice_data()
    {
        QTest::addColumn<QList<AtomProtocol>>("protocols");
        QTest::addColumn<QString>("cityRecommended");    // empty: none
        QTest::addColumn<QString>("countryRecommended"); // empty: none
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected"); // protocol code, empty for none
        QTest::addColumn<bool>("extension");

        const AtomProtocol ike = proto(QStringLiteral("IKEV"), QStringLiteral("IKEv2"));
        const AtomProtocol udp = proto(QStringLiteral("UDP"), QStringLiteral("OpenVPN UDP"));
        const AtomProtocol tcp = proto(QStringLiteral("TCP"), QStringLiteral("OpenVPN TCP"));
        const AtomProtocol ipsec = proto(QStringLiteral("IPSEC"), QStringLiteral("IPSec"));
        const AtomProtocol wg = proto(QStringLiteral("WG"), QStringLiteral("WireGuard"));
        // A protocol whose code says nothing but whose name does.
        const AtomProtocol named = proto(QStringLiteral("P7"), QStringLiteral("OpenVPN (legacy)"));

        QTest::newRow("openvpn prefers udp") << QList<AtomProtocol>{ike, tcp, udp} << ""
                                             << ""
                                             << "OpenVPN"
                                             << "UDP" << true;
        QTest::newRow("openvpn falls to tcp") << QList<AtomProtocol>{ike, tcp} << ""
                                              << ""
                                              << "openvpn"
                                              << "TCP" << true;
        QTest::newRow("openvpn by name") << QList<AtomProtocol>{ike, named} << ""
                                         << ""
                                         << "OPENVPN"
                                         << "P7" << true;
        QTest::newRow("openvpn not offered: ikev2, no extension") << QList<AtomProtocol>{ike} << ""
                                                                  << ""
                                                                  << "OpenVPN"
                                                                  << "IKEV" << false;
        QTest::newRow("ipsec") << QList<AtomProtocol>{ike, ipsec} << ""
                               << ""
                               << "IPSec"
                               << "IPSEC" << false;
        QTest::newRow("ipsec not offered") << QList<AtomProtocol>{udp, ike} << ""
                                           << ""
                                           << "ipsec"
                                           << "IKEV" << false;
        QTest::newRow("automatic ikev2") << QList<AtomProtocol>{udp, ike} << ""
                                         << ""
                                         << ""
                                         << "IKEV" << false;
        QTest::newRow("stored IKEV2 is automatic") << QList<AtomProtocol>{udp, ike} << ""
                                                   << ""
                                                   << "IKEV2"
                                                   << "IKEV" << false;
        QTest::newRow("Automatic") << QList<AtomProtocol>{udp, ike} << ""
                                   << ""
                                   << "Automatic"
                                   << "IKEV" << false;
        QTest::newRow("city recommendation before country's") << QList<AtomProtocol>{udp, wg} << "WG"
                                                              << "UDP"
                                                              << ""
                                                              << "WG" << false;
        QTest::newRow("country recommendation") << QList<AtomProtocol>{udp, wg} << ""
                                                << "WG"
                                                << ""
                                                << "WG" << false;
        QTest::newRow("first offered") << QList<AtomProtocol>{wg, udp} << ""
                                       << ""
                                       << ""
                                       << "WG" << false;
        QTest::newRow("nothing offered") << QList<AtomProtocol>{} << ""
                                         << ""
                                         << ""
                                         << "" << false;
        QTest::newRow("nothing offered, recommended still used") << QList<AtomProtocol>{} << ""
                                                                 << "WG"
                                                                 << ""
                                                                 << "WG" << false;
    }
    void protocolChoice()
    {
        QFETCH(QList<AtomProtocol>, protocols);
        QFETCH(QString, cityRecommended);
        QFETCH(QString, countryRecommended);
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        QFETCH(bool, extension);

        auto byCode = [](const QString &code) -> std::optional<AtomProtocol> {
            if (code.isEmpty())
                return std::nullopt;
            return proto(code, code + QStringLiteral(" name"));
        };
        std::optional<AtomCity> city;
        if (!cityRecommended.isEmpty()) {
            city = AtomCity(QStringLiteral("Berlin"));
            city->setRecommendedProtocol(byCode(cityRecommended));
        }
        const ProtocolChoice choice =
            protocolForCountry(countryWith(protocols, byCode(countryRecommended)), city, setting);
        QCOMPARE(choice.protocol ? choice.protocol->protocol() : QString(), expected);
        QCOMPARE(choice.needsSystemExtension, extension);
    }

    void recents_data()
    {
        QTest::addColumn<QStringList>("choices"); // "CODE/City" in order; the country's name is "Name-CODE"
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("A B C A") << QStringList{"AA/", "BB/", "CC/", "AA/"}
                                 << QStringList{"AA/", "CC/", "BB/"};
        QTest::newRow("A twice") << QStringList{"AA/", "AA/"} << QStringList{"AA/"};
        QTest::newRow("other city is another entry")
            << QStringList{"DE/Berlin", "DE/Frankfurt"} << QStringList{"DE/Frankfurt", "DE/Berlin"};
        QTest::newRow("fourth drops the oldest")
            << QStringList{"AA/", "BB/", "CC/", "DD/"} << QStringList{"DD/", "CC/", "BB/"};
        QTest::newRow("three letters") << QStringList{"USA/", "AA/"} << QStringList{"AA/", "USA/"};
    }
    void recents()
    {
        QFETCH(QStringList, choices);
        QFETCH(QStringList, expected);
        QVariantList stored;
        for (const QString &choice : choices) {
            const QString code = choice.section(QLatin1Char('/'), 0, 0);
            stored = updatedRecents(stored, code, QStringLiteral("Name-") + code,
                                    choice.section(QLatin1Char('/'), 1));
        }
        QStringList got;
        for (const QVariant &v : stored) {
            const QVariantMap m = v.toMap();
            got << m.value(QStringLiteral("code")).toString() + QLatin1Char('/') +
                       m.value(QStringLiteral("city")).toString();
            QCOMPARE(m.value(QStringLiteral("name")).toString(),
                     QStringLiteral("Name-") + m.value(QStringLiteral("code")).toString());
        }
        QCOMPARE(got, expected);
    }

    void recentsSkipForeignEntries()
    {
        // Entries that are not dictionaries are dropped; one without "city" counts as a whole country.
        const QVariantList stored{QStringLiteral("junk"),
                                  QVariantMap{{QStringLiteral("code"), QStringLiteral("DE")},
                                              {QStringLiteral("name"), QStringLiteral("Germany")}},
                                  entry(QStringLiteral("FR"), QStringLiteral("France"), QString())};
        const QVariantList result = updatedRecents(stored, QStringLiteral("DE"), QString(), QString());
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.at(0).toMap(),
                 entry(QStringLiteral("DE"), QStringLiteral("DE"), QString())); // name falls back to the code
        QCOMPARE(result.at(1).toMap().value(QStringLiteral("code")).toString(), QStringLiteral("FR"));
    }

    void rememberableCodes()
    {
        QVERIFY(!isRememberableCode(QString()));
        QVERIFY(!isRememberableCode(QStringLiteral("D")));
        QVERIFY(isRememberableCode(QStringLiteral("DE")));
        QVERIFY(isRememberableCode(QStringLiteral("USA")));
        QVERIFY(!isRememberableCode(QStringLiteral("DEUT")));
    }

    void texts()
    {
        QCOMPARE(placeText(QStringLiteral("Germany"), QStringLiteral("Frankfurt")),
                 QStringLiteral("Frankfurt · Germany"));
        QCOMPARE(placeText(QStringLiteral("Singapore"), QStringLiteral("singapore")),
                 QStringLiteral("Singapore"));
        QCOMPARE(placeText(QStringLiteral("Germany"), QString()), QStringLiteral("Germany"));
        QCOMPARE(placeText(QString(), QStringLiteral("Paris")), QStringLiteral("Fastest location"));
        QCOMPARE(placeText(QString(), QString()), QStringLiteral("Fastest location"));

        QCOMPARE(protocolText(QStringLiteral("OpenVPN")), QStringLiteral("OpenVPN"));
        QCOMPARE(protocolText(QStringLiteral("ipsec")), QStringLiteral("IPSec"));
        QCOMPARE(protocolText(QStringLiteral("IKEV2")), QStringLiteral("IKEv2"));
        QCOMPARE(protocolText(QString()), QStringLiteral("IKEv2"));
        // What was dialled wins over the choice, by its code in any case.
        QCOMPARE(protocolText(QStringLiteral("ipsec"), QStringLiteral("IKEV2")), QStringLiteral("IKEv2"));
        QCOMPARE(protocolText(QStringLiteral("OpenVPN"), QStringLiteral("udp")), QStringLiteral("OpenVPN UDP"));
        QCOMPARE(protocolText(QString(), QStringLiteral("TCP")), QStringLiteral("OpenVPN TCP"));
        QCOMPARE(protocolText(QString(), QStringLiteral("IPSEC")), QStringLiteral("IPSec"));
        QCOMPARE(protocolText(QStringLiteral("OpenVPN"), QStringLiteral("IKEV")), QStringLiteral("IKEv2"));
        QCOMPARE(protocolText(QString(), QStringLiteral("WG")), QStringLiteral("WG"));

        QCOMPARE(clockText(3725), QStringLiteral("Protected · 01:02:05"));
        QCOMPARE(clockText(30 * 3600 + 59), QStringLiteral("Protected · 30:00:59"));
        QCOMPARE(clockText(-5), QStringLiteral("Protected · 00:00:00"));

        QCOMPARE(recentLocationName(QStringLiteral("Germany"), QStringLiteral("Frankfurt")),
                 QStringLiteral("Germany - Frankfurt"));
        QCOMPARE(recentLocationName(QStringLiteral("Germany"), QString()), QStringLiteral("Germany"));
    }

    void renderStates_data()
    {
        using S = VPNManager::Status;
        QTest::addColumn<bool>("switching");
        QTest::addColumn<VPNManager::Status>("status");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("blocking");
        QTest::addColumn<RenderState>("expected");
        QTest::newRow("switch wins over connected")
            << true << S::Connected << false << false << RenderState::Connecting;
        QTest::newRow("switch wins over failed")
            << true << S::Disconnected << true << false << RenderState::Connecting;
        QTest::newRow("connecting") << false << S::Connecting << false << false << RenderState::Connecting;
        QTest::newRow("connected hides an old failure")
            << false << S::Connected << true << false << RenderState::Connected;
        QTest::newRow("disconnecting")
            << false << S::Disconnecting << false << false << RenderState::Disconnecting;
        QTest::newRow("failed") << false << S::Error << true << false << RenderState::Failed;
        QTest::newRow("error without failure is idle")
            << false << S::Error << false << false << RenderState::Idle;
        QTest::newRow("redialing and paused are idle")
            << false << S::Redialing << false << false << RenderState::Idle;
        QTest::newRow("paused after a failure is failed")
            << false << S::Paused << true << false << RenderState::Failed;
        QTest::newRow("idle") << false << S::Disconnected << false << false << RenderState::Idle;
        // The kill switch holding traffic replaces idle only; the states of a dial win over it.
        QTest::newRow("blocked") << false << S::Disconnected << false << true << RenderState::Blocked;
        QTest::newRow("blocked after an error") << false << S::Error << false << true << RenderState::Blocked;
        QTest::newRow("failure wins over blocked")
            << false << S::Disconnected << true << true << RenderState::Failed;
        QTest::newRow("redial under the kill switch")
            << false << S::Connecting << false << true << RenderState::Connecting;
        QTest::newRow("switch under the kill switch")
            << true << S::Disconnected << false << true << RenderState::Connecting;
    }
    void renderStates()
    {
        QFETCH(bool, switching);
        QFETCH(VPNManager::Status, status);
        QFETCH(bool, failed);
        QFETCH(bool, blocking);
        QFETCH(RenderState, expected);
        QCOMPARE(renderState(switching, status, failed, blocking), expected);
    }
};

QTEST_GUILESS_MAIN(TestConnectRules)
#include "tst_connect_rules.moc"
