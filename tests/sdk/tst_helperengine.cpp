// The helper engine against a stand-in helper on a local socket: what the helper says about its kill
// switch reaches the engine's events, the helper's refusals end commands clearly, and a dial sends
// the helper the protocol and server the properties ask for, or fails without sending anything.
#include "atom/atomconfiguration.h"
#include "atom/atomengine.h"
#include "atom/atomondemandconfiguration.h"
#include "atom/helperengine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

namespace {

QByteArray line(const QJsonObject &o)
{
    QJsonObject m = o;
    m.insert(QStringLiteral("v"), 1);
    return QJsonDocument(m).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray killSwitchLine(bool active)
{
    return line({{"type", "killSwitch"}, {"active", active}});
}

// Answers hello the way the helper does (hello, state, killSwitch) and every other command with
// what `answer` returns for it. Runs on the test's thread, like the engine.
class FakeHelper : public QObject
{
public:
    std::function<QByteArray(const QJsonObject &)> answer;
    bool killSwitch = false;
    QString ipsec = QStringLiteral("userspace"); // the data path hello reports
    QStringList received; // command types, in order
    QList<QJsonObject> connects;
    QPointer<QLocalSocket> client;

    explicit FakeHelper(const QString &path)
    {
        QLocalServer::removeServer(path);
        QVERIFY(m_server.listen(path));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server.nextPendingConnection()) {
                client = s;
                connect(s, &QLocalSocket::readyRead, this, [this, s] { read(s); });
            }
        });
    }
    void close() { m_server.close(); }
    bool listen(const QString &path) { return m_server.listen(path); }

private:
    void read(QLocalSocket *s)
    {
        while (s->canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(s->readLine()).object();
            const QString type = o.value(QLatin1String("type")).toString();
            received << type;
            if (type == QLatin1String("connect"))
                connects << o;
            if (type == QLatin1String("hello")) {
                s->write(line({{"type", "hello"}, {"ipsec", ipsec}}) + line({{"type", "state"}, {"state", 1}}) +
                         killSwitchLine(killSwitch));
            } else if (answer) {
                s->write(answer(o));
            }
        }
    }
    QLocalServer m_server;
};

// The SDK service's server list, answered to every request.
class ServerList : public QObject
{
public:
    explicit ServerList(const QJsonArray &servers)
        : m_body(QJsonDocument(QJsonObject{{"servers", servers}}).toJson(QJsonDocument::Compact))
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // Requests here carry no body: the end of the headers is the end.
                    m_request += s->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    m_request.clear();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                             "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_request;
};

struct Events : AtomEngineEvents
{
    QList<int> states;
    QList<bool> killSwitch;
    QList<AtomConnectionDetails> details;
    QList<QPair<qint64, qint64>> traffic; // received, sent
    void engineStateChanged(int state) override { states << state; }
    void enginePacketsTransmitted(qint64 received, qint64 sent) override { traffic << qMakePair(received, sent); }
    void engineKillSwitchChanged(bool active) override { killSwitch << active; }
    void engineConnectionDetails(const AtomConnectionDetails &d) override { details << d; }
};

// An engine started against the socket, on the test's thread.
struct Rig
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("helper.sock"));
    FakeHelper helper{path};
    Events events;
    HelperEngine engine{path};

    void start(const QString &apiBase = QString())
    {
        AtomConfiguration configuration;
        configuration.setApiBaseUrl(apiBase);
        engine.start(&events, configuration);
    }

    // Asks for a kill switch change; the outcome is filled in when it comes.
    struct Outcome
    {
        bool done = false;
        std::optional<AtomError> error;
    };
    std::shared_ptr<Outcome> setKillSwitch(bool on)
    {
        auto outcome = std::make_shared<Outcome>();
        AtomOnDemandConfiguration config;
        config.setAlwaysOnEnable(on);
        engine.applyOnDemand(
            config, [outcome] { outcome->done = true; },
            [outcome](const AtomError &e) {
                outcome->done = true;
                outcome->error = e;
            });
        return outcome;
    }
};

} // namespace

class TestHelperEngine : public QObject
{
    Q_OBJECT

private slots:
    void killSwitchReportsReachTheEvents()
    {
        Rig rig;
        rig.helper.killSwitch = true; // left in place by an earlier run
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.events.killSwitch, QList<bool>{true}, 5000);
        QVERIFY(rig.events.states.isEmpty()); // the snapshot is no change

        rig.helper.client->write(killSwitchLine(false) + killSwitchLine(false) + killSwitchLine(true));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events.killSwitch, (QList<bool>{true, false, true}), 5000);
    }

    // Each command refused by the helper ends clearly, and the engine goes on working after it.
    void refusedCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("helperCloses");
        QTest::addColumn<QString>("errorText"); // empty: the command reports no error
        QTest::addColumn<QList<int>>("states");
        const QByteArray notOwner =
            line({{"type", "error"}, {"code", "not-owner"}, {"message", "the tunnel belongs to uid 1001"}});
        QTest::newRow("kill switch change, someone else's")
            << "killSwitch" << notOwner << false << "Another user's VPN connection" << QList<int>{};
        QTest::newRow("disconnect of someone else's tunnel")
            << "disconnect" << notOwner << false << QString() << QList<int>{1};
        QTest::newRow("too many clients")
            << "killSwitch" << line({{"type", "error"}, {"code", "too-many-clients"}, {"message", "limit"}})
            << true << "too many connections" << QList<int>{};
    }
    void refusedCommands()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, reply);
        QFETCH(bool, helperCloses);
        QFETCH(QString, errorText);
        QFETCH(QList<int>, states);
        Rig rig;
        rig.helper.killSwitch = true;
        rig.helper.answer = [&](const QJsonObject &) {
            if (helperCloses)
                QMetaObject::invokeMethod(rig.helper.client, &QLocalSocket::disconnectFromServer,
                                          Qt::QueuedConnection);
            return reply;
        };
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.events.killSwitch, QList<bool>{true}, 5000);

        std::shared_ptr<Rig::Outcome> outcome;
        if (command == QLatin1String("killSwitch"))
            outcome = rig.setKillSwitch(false);
        else
            rig.engine.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(rig.helper.received.count(command), 1, 5000);
        if (outcome) {
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
            QVERIFY(outcome->error);
            QVERIFY2(outcome->error->description().contains(errorText), qPrintable(outcome->error->description()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.events.states, states, 5000);
        if (helperCloses) {
            // A helper that turned us away tells nothing more about its kill switch.
            QTRY_COMPARE_WITH_TIMEOUT(rig.events.killSwitch, (QList<bool>{true, false}), 5000);
            return;
        }
        // Nothing is left waiting: the next change is answered and completes.
        rig.helper.answer = [](const QJsonObject &) { return line({{"type", "ok"}}); };
        const auto next = rig.setKillSwitch(false);
        QTRY_VERIFY_WITH_TIMEOUT(next->done, 5000);
        QVERIFY(!next->error);
        QCOMPARE(rig.events.states, states);
    }

    // Each protocol the properties ask for is the one the helper is told to dial, with the first
    // server of the city that offers it; one no server of the city offers fails the dial before
    // anything reaches the helper.
    void dialSendsTheAskedProtocol_data()
    {
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("asked");       // the properties' protocol code; "" asks none
        QTest::addColumn<QString>("recommended"); // the city's recommendation
        QTest::addColumn<QString>("ipsec");       // the helper's IPsec data path
        QTest::addColumn<QString>("protocol");    // sent to the helper; "" sends no connect
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("serverName");  // "" sends none
        QTest::addColumn<QString>("errorText");

        QTest::newRow("UDP") << "Berlin" << "UDP" << "" << "userspace" << "udp" << "10.0.0.1" << "" << "";
        QTest::newRow("TCP") << "Berlin" << "TCP" << "" << "userspace" << "tcp" << "10.0.0.1" << "" << "";
        QTest::newRow("IKEv2 by its inventory code")
            << "Berlin" << "IKEV" << "" << "kernel" << "ikev2" << "10.0.0.2" << "ike-berlin" << "";
        QTest::newRow("IPSec, the first server offering it")
            << "Berlin" << "IPSEC" << "" << "userspace" << "ipsec" << "10.0.0.2" << "ike-berlin" << "";
        QTest::newRow("none asked: the city's recommendation")
            << "Berlin" << "" << "IKEV" << "userspace" << "ikev2" << "10.0.0.2" << "ike-berlin" << "";
        QTest::newRow("IKE server without a name is passed over")
            << "Cologne" << "IKEV" << "" << "kernel" << "ikev2" << "10.0.0.7" << "ike-cologne" << "";
        QTest::newRow("IKEv2 where only OpenVPN runs")
            << "Munich" << "IKEV" << "" << "userspace" << "" << "" << "" << "offers IKEv2";
        QTest::newRow("IPSec where only OpenVPN runs")
            << "Munich" << "IPSEC" << "" << "userspace" << "" << "" << "" << "offers IPSec";
        QTest::newRow("OpenVPN where only IKE runs")
            << "Hamburg" << "UDP" << "" << "userspace" << "" << "" << "" << "offers OpenVPN UDP";
        QTest::newRow("unknown city") << "Bonn" << "UDP" << "" << "userspace" << "" << "" << "" << "No servers";
        QTest::newRow("IKEv2 without IPsec in the helper")
            << "Berlin" << "IKEV" << "" << "unavailable" << "" << "" << "" << "strongSwan";
        QTest::newRow("OpenVPN without IPsec in the helper")
            << "Berlin" << "UDP" << "" << "unavailable" << "udp" << "10.0.0.1" << "" << "";
    }
    void dialSendsTheAskedProtocol()
    {
        QFETCH(QString, city);
        QFETCH(QString, asked);
        QFETCH(QString, recommended);
        QFETCH(QString, ipsec);
        QFETCH(QString, protocol);
        QFETCH(QString, server);
        QFETCH(QString, serverName);
        QFETCH(QString, errorText);

        const auto entry = [](const char *city, const char *address, int port, QJsonArray protocols,
                              const char *serverName) {
            QJsonObject o{{"country", "DE"}, {"city", city},         {"address", address},
                          {"port", port},    {"protocols", protocols}, {"ca", QStringLiteral("CA of %1").arg(address)}};
            if (*serverName)
                o.insert(QStringLiteral("serverName"), serverName);
            return o;
        };
        ServerList list({entry("Berlin", "10.0.0.1", 1194, {"UDP", "TCP"}, ""),
                         entry("Berlin", "10.0.0.2", 500, {"IKEV2", "IPSEC"}, "ike-berlin"),
                         entry("Berlin", "10.0.0.3", 500, {"IKEV2", "IPSEC", "UDP"}, "ike-berlin-2"),
                         entry("Munich", "10.0.0.4", 1194, {"UDP", "TCP"}, ""),
                         entry("Hamburg", "10.0.0.5", 500, {"IKEV2", "IPSEC"}, "ike-hamburg"),
                         entry("Cologne", "10.0.0.6", 500, {"IKEV2"}, ""),
                         entry("Cologne", "10.0.0.7", 500, {"IKEV2"}, "ike-cologne")});
        Rig rig;
        rig.helper.ipsec = ipsec;
        rig.start(list.base());
        QTRY_COMPARE_WITH_TIMEOUT(rig.helper.received.count(QStringLiteral("hello")), 1, 5000);

        const QMap<QString, QString> names{{"UDP", "OpenVPN UDP"}, {"TCP", "OpenVPN TCP"},
                                           {"IKEV", "IKEv2"},      {"IPSEC", "IPSec"}};
        AtomCity where(city);
        where.setCountry(QStringLiteral("DE"));
        if (!recommended.isEmpty())
            where.setRecommendedProtocol(AtomProtocol(recommended, names.value(recommended)));
        AtomDialRequest request;
        request.properties = AtomProperties::initWithCity(
            where, asked.isEmpty() ? std::nullopt
                                   : std::optional<AtomProtocol>(AtomProtocol(asked, names.value(asked))));
        request.credential = AtomCredential::initWithUsername(QStringLiteral("u"), QStringLiteral("p"));
        std::optional<AtomError> error;
        rig.engine.dial(request, [](const QString &) {}, [&](const AtomError &e) { error = e; });

        if (protocol.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(error.has_value(), 5000);
            QVERIFY2(error->description().contains(errorText), qPrintable(error->description()));
            QCOMPARE(rig.events.states, (QList<int>{2, 1}));
            QVERIFY(rig.events.details.isEmpty());
            // The helper heard nothing of it.
            QCOMPARE(rig.helper.received, QStringList{QStringLiteral("hello")});
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.helper.connects.size(), 1, 5000);
        const QJsonObject sent = rig.helper.connects.first();
        QCOMPARE(sent.value(QLatin1String("protocol")).toString(), protocol);
        QCOMPARE(sent.value(QLatin1String("server")).toString(), server);
        QCOMPARE(sent.value(QLatin1String("ca")).toString(), QStringLiteral("CA of %1").arg(server));
        QCOMPARE(sent.value(QLatin1String("port")).toInt(), protocol.startsWith(QLatin1String("i")) ? 500 : 1194);
        QCOMPARE(sent.contains(QLatin1String("serverName")), !serverName.isEmpty());
        QCOMPARE(sent.value(QLatin1String("serverName")).toString(), serverName);
        QVERIFY(!error);
        // What the screens show comes from here, and names what went to the helper.
        QCOMPARE(rig.events.details.size(), 1);
        QCOMPARE(rig.events.details.first().protocol().toLower(), protocol);
        QCOMPARE(rig.events.details.first().serverIp(), server);
    }

    // The tunnel's totals reach the events as the helper counts them, beyond 32 bits too; a count
    // beyond any 64-bit integer is dropped rather than turned into a negative figure.
    void trafficReachesTheEvents()
    {
        ServerList list({QJsonObject{{"country", "DE"},
                                     {"city", "Berlin"},
                                     {"address", "10.0.0.1"},
                                     {"port", 1194},
                                     {"protocols", QJsonArray{"UDP"}},
                                     {"ca", "CA"}}});
        Rig rig;
        rig.helper.answer = [](const QJsonObject &o) {
            if (o.value(QLatin1String("type")).toString() != QLatin1String("connect"))
                return QByteArray();
            return line({{"type", "state"}, {"state", 2}}) + line({{"type", "state"}, {"state", 3}});
        };
        rig.start(list.base());
        QTRY_COMPARE_WITH_TIMEOUT(rig.helper.received.count(QStringLiteral("hello")), 1, 5000);

        AtomCity berlin(QStringLiteral("Berlin"));
        berlin.setCountry(QStringLiteral("DE"));
        AtomDialRequest request;
        request.properties =
            AtomProperties::initWithCity(berlin, AtomProtocol(QStringLiteral("UDP"), QStringLiteral("OpenVPN UDP")));
        request.credential = AtomCredential::initWithUsername(QStringLiteral("u"), QStringLiteral("p"));
        bool up = false;
        rig.engine.dial(request, [&](const QString &) { up = true; }, [](const AtomError &) {});
        QTRY_VERIFY_WITH_TIMEOUT(up, 5000);

        const auto bytes = [](qint64 received, qint64 sent) {
            return line({{"type", "bytes"}, {"received", double(received)}, {"sent", double(sent)}});
        };
        rig.helper.client->write(bytes(3'000'000, 1'000'000) +
                                 QByteArray("{\"v\":1,\"type\":\"bytes\",\"received\":1e300,\"sent\":0}\n") +
                                 bytes(8'589'934'592, 2'000'000));
        const QList<QPair<qint64, qint64>> expected{{3'000'000, 1'000'000}, {8'589'934'592, 2'000'000}};
        QTRY_COMPARE_WITH_TIMEOUT(rig.events.traffic, expected, 5000);
    }

    // A helper that crashed and came back under its service still holds the kill switch (it fails
    // closed): the engine hears that again without being asked to do anything.
    void helperRestartIsHeardAgain()
    {
        Rig rig;
        rig.helper.killSwitch = true;
        rig.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.events.killSwitch, QList<bool>{true}, 5000);

        rig.helper.close();
        rig.helper.client->abort();
        QTRY_COMPARE_WITH_TIMEOUT(rig.events.killSwitch, (QList<bool>{true, false}), 5000);
        QVERIFY(rig.helper.listen(rig.path));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events.killSwitch, (QList<bool>{true, false, true}), 10000);
        QCOMPARE(rig.helper.received.count(QStringLiteral("hello")), 2);
    }
};

QTEST_GUILESS_MAIN(TestHelperEngine)
#include "tst_helperengine.moc"
