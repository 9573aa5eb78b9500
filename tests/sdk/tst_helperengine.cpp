// The helper engine against a stand-in helper on a local socket: what the helper says about its kill
// switch reaches the engine's events, and the helper's refusals end commands clearly.
#include "atom/atomconfiguration.h"
#include "atom/atomengine.h"
#include "atom/atomondemandconfiguration.h"
#include "atom/helperengine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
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
    QStringList received; // command types, in order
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
            if (type == QLatin1String("hello")) {
                s->write(line({{"type", "hello"}}) + line({{"type", "state"}, {"state", 1}}) +
                         killSwitchLine(killSwitch));
            } else if (answer) {
                s->write(answer(o));
            }
        }
    }
    QLocalServer m_server;
};

struct Events : AtomEngineEvents
{
    QList<int> states;
    QList<bool> killSwitch;
    void engineStateChanged(int state) override { states << state; }
    void enginePacketsTransmitted(qint64, qint64) override {}
    void engineKillSwitchChanged(bool active) override { killSwitch << active; }
};

// An engine started against the socket, on the test's thread.
struct Rig
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("helper.sock"));
    FakeHelper helper{path};
    Events events;
    HelperEngine engine{path};

    void start() { engine.start(&events, AtomConfiguration()); }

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
