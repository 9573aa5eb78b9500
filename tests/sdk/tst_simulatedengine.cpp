// The simulated tunnel against a running sandbox: what the SDK reports, on which thread, and what
// the service sees.
#include "atom/atomcountry.h"
#include "atom/atommanager.h"
#include "support/sandboxprocess.h"
#include "atom/simulatedengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <QThread>
#include <mutex>

namespace {

const QString kDemoVpnUser = QStringLiteral("ostrel_demo");
const QString kDemoVpnPassword = QStringLiteral("Sandbox-Vpn-Demo-2026");
const QString kHomeAddress = QStringLiteral("192.0.2.44");
constexpr qint64 kReportStep = 40000;

// Everything the SDK handed to the app, gathered from the SDK thread.
struct SdkLog
{
    // Handlers write from the SDK thread while the test thread polls, so reads and writes of the
    // lists go through this lock. It is mutable so that the const getters can take it too.
    mutable std::mutex mutex;
    QList<int> states;
    QSet<QThread *> threads;
    QList<QPair<qint64, qint64>> packets;
    QStringList completions;
    QList<AtomConnectionDetails> details;
    QList<AtomError> errors;
    int onDemandDone = 0;

    // Takes no lock itself: callers already hold the mutex, and a std::mutex must not be locked
    // twice by one thread.
    void note(QThread *t) { threads.insert(t); }
    // Returns a copy made under the lock, so a test can compare it while further states arrive.
    // The other list getters work the same way.
    QList<int> stateList() const
    {
        std::lock_guard lock(mutex);
        return states;
    }
    QList<QPair<qint64, qint64>> packetList() const
    {
        std::lock_guard lock(mutex);
        return packets;
    }
    QStringList completionList() const
    {
        std::lock_guard lock(mutex);
        return completions;
    }
    QList<AtomError> errorList() const
    {
        std::lock_guard lock(mutex);
        return errors;
    }
    // The set keeps distinct threads, so size 1 means every recorded callback came from one
    // thread. With nothing recorded the answer is false.
    bool onlyOffMain() const
    {
        std::lock_guard lock(mutex);
        return threads.size() == 1 && !threads.contains(QCoreApplication::instance()->thread());
    }
};

AtomCountry countryCode(const QString &code)
{
    AtomCountry c;
    c.setCountry(code);
    return c;
}

} // namespace

// One sandbox process serves the whole run, while each test gets a new log and a new manager. The
// outcome of a call arrives through handlers that write to the log, which the tests poll. In the
// state lists 2 is dialling, 3 connected, 5 tearing down and 1 disconnected; whole lists are
// compared, so an extra or misplaced state fails.
class TestSimulatedEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(m_sandbox.start(), qPrintable(m_sandbox.errorString())); }

    // Runs before each test. The old manager is already gone after cleanup(), so replacing the log
    // here leaves no handler pointing at a deleted one.
    void init()
    {
        m_log = std::make_unique<SdkLog>();
        AtomConfiguration config;
        config.setSecretKey(QString::fromLatin1(SandboxProcess::sdkSecretKey()));
        config.setApiBaseUrl(m_sandbox.baseUrl().toString() + QStringLiteral("/sdk"));
        config.setTrustedCaFile(m_sandbox.caPemPath());
        // Short times keep the tests quick. One packet interval carries 400,000 x 0.05 = 20,000
        // bytes, so the report step of 40,000 is met every second interval.
        config.setDialTimeMs(150);
        config.setPacketIntervalMs(50);
        config.setPacketRate(400000);
        config.setPacketReportStepBytes(kReportStep); // a report every 100 ms at that rate
        config.setTeardownTimeMs(100);
        m_atom = std::make_unique<AtomManager>(config);
        // The handlers keep this raw pointer, so the log must outlive the manager.
        SdkLog *log = m_log.get();
        m_atom->setStateDidChangedHandler([log](int state) {
            std::lock_guard lock(log->mutex);
            log->note(QThread::currentThread());
            log->states.append(state);
        });
        m_atom->setOnPacketsTransmitted([log](qint64 received, qint64 sent) {
            std::lock_guard lock(log->mutex);
            log->note(QThread::currentThread());
            log->packets.append({received, sent});
        });
        m_atom->setConnectionDetailsHandler([log](const AtomConnectionDetails &details) {
            std::lock_guard lock(log->mutex);
            log->note(QThread::currentThread());
            log->details.append(details);
        });
        m_atom->setAtomCredential(AtomCredential::initWithUsername(kDemoVpnUser, kDemoVpnPassword));
        QVERIFY(m_atom->simulatedEngine());
    }

    // Runs after each test. The address is compared once, without polling, so the session must be
    // closed by the time the manager's destructor returns; one left open would also spoil the next
    // test, which shares the sandbox.
    void cleanup()
    {
        m_atom.reset(); // closes a session left open
        QCOMPARE(ipEcho(), kHomeAddress);
    }

    void connectCountsPacketsAndDisconnects()
    {
        dial(AtomProperties::initWithCountry(countryCode(QStringLiteral("de")), std::nullopt));
        // QTRY_COMPARE repeats the comparison while running the event loop, until it holds or
        // times out. The extra parentheses keep the commas in the list from splitting the macro's
        // arguments.
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 3}));
        QTRY_COMPARE(m_log->completionList().size(), 1);
        QVERIFY(m_log->completionList()[0].startsWith(QLatin1String("de-frankfurt-")));
        QVERIFY(m_log->errorList().isEmpty());
        // While up, the service's address echo answers the server's address.
        QVERIFY(ipEcho().startsWith(QLatin1String("198.51.100.")));

        QTRY_VERIFY(m_log->packetList().size() >= 3);
        const auto packets = m_log->packetList();
        // The first totals come after one packet interval (50 ms at 400 kB/s), paced ones after.
        QCOMPARE(packets[0].first + packets[0].second, 20000);
        for (int i = 1; i < packets.size(); ++i) {
            QVERIFY(packets[i].first > packets[i - 1].first);
            QVERIFY(packets[i].second > packets[i - 1].second);
            // Each report carries at least the report step: no report for less.
            const qint64 grown =
                packets[i].first + packets[i].second - packets[i - 1].first - packets[i - 1].second;
            QVERIFY2(grown >= kReportStep, qPrintable(QString::number(grown)));
        }

        m_atom->disconnectVPN();
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 3, 5, 1}));
        QCOMPARE(ipEcho(), kHomeAddress); // the session is closed before "disconnected"
        // Counted once state 1 is in. The 200 ms wait covers two report periods, so a counter
        // still running would show up.
        const int reports = m_log->packetList().size();
        QTest::qWait(200);
        QCOMPARE(m_log->packetList().size(), reports); // no packets without a tunnel
        QVERIFY(m_log->onlyOffMain());
    }

    void dialByCityAndProtocol()
    {
        AtomCity city(QStringLiteral("amsterdam"));
        city.setCountry(QStringLiteral("NL"));
        dial(AtomProperties::initWithCity(
            city, AtomProtocol(QStringLiteral("UDP"), QStringLiteral("OpenVPN UDP"))));
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 3}));
        const QJsonArray requests = m_sandbox.requestLog();
        QJsonObject body;
        // The log may still hold sessions from earlier tests, so the loop keeps the last match,
        // which belongs to this dial.
        for (const QJsonValue &r : requests)
            if (r[QStringLiteral("path")] == QStringLiteral("/sdk/v1/sessions"))
                body = r[QStringLiteral("body")].toObject();
        QCOMPARE(body.value(QStringLiteral("country")).toString(), QStringLiteral("NL"));
        QCOMPARE(body.value(QStringLiteral("city")).toString(), QStringLiteral("amsterdam"));
        QCOMPARE(body.value(QStringLiteral("protocol")).toString(), QStringLiteral("UDP"));
        // The screens name the protocol from what the SDK reports it dialled.
        QTRY_COMPARE(m_log->completionList().size(), 1);
        // Held to the end of the test because the lists are read directly. Calling
        // completionList() from here on would lock the same mutex twice.
        std::lock_guard lock(m_log->mutex);
        QCOMPARE(m_log->details.size(), 1);
        QCOMPARE(m_log->details.first().protocol(), QStringLiteral("UDP"));
        QVERIFY(!m_log->details.first().serverIp().isEmpty());
        QCOMPARE(m_log->details.first().serverName(), m_log->completions.value(0));
    }

    // The first column is passed on as the password; empty keeps the credentials from init(). The
    // refusal is set on the engine itself, so that row can dial a country that otherwise works.
    void failedDials_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("country");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("code");
        QTest::newRow("wrong VPN password") << "wrong"
                                            << "DE" << false << int(AtomError::InvalidCredentials);
        QTest::newRow("unknown country") << ""
                                         << "ZZ" << false << int(AtomError::UnknownLocation);
        QTest::newRow("refused on purpose") << ""
                                            << "DE" << true << int(AtomError::ConnectionRefused);
    }
    void failedDials()
    {
        QFETCH(QString, username);
        QFETCH(QString, country);
        QFETCH(bool, refuse);
        QFETCH(int, code);
        if (!username.isEmpty())
            m_atom->setAtomCredential(AtomCredential::initWithUsername(kDemoVpnUser, username));
        if (refuse)
            m_atom->simulatedEngine()->refuseNextDial();
        dial(AtomProperties::initWithCountry(countryCode(country), std::nullopt));
        // A failed dial goes from 2 straight to 1, with no teardown state. The errors are read
        // next without polling, so the error has to be in the log by the time state 1 is seen.
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 1}));
        const auto errors = m_log->errorList();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].domain(), QString::fromLatin1(AtomErrorDomain));
        QCOMPARE(errors[0].code(), code);
        QVERIFY(!errors[0].description().isEmpty());
        QVERIFY(m_log->completionList().isEmpty());
        QVERIFY(m_log->onlyOffMain());

        // The refusal is for one dial only; a good dial goes through afterwards.
        m_atom->setAtomCredential(AtomCredential::initWithUsername(kDemoVpnUser, kDemoVpnPassword));
        dial(AtomProperties::initWithCountry(countryCode(QStringLiteral("DE")), std::nullopt));
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 1, 2, 3}));
    }

    void droppedTunnelReportsDisconnectedUnasked()
    {
        dial(AtomProperties::initWithCountry(countryCode(QStringLiteral("US")), std::nullopt));
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 3}));
        m_atom->simulatedEngine()->dropTunnel();
        // State 5 belongs to a teardown that was asked for, so a drop skips it.
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 3, 1}));
        // Polled here, unlike after disconnectVPN(), because the session may still be open when
        // state 1 arrives.
        QTRY_COMPARE(ipEcho(), kHomeAddress);
    }

    void cancelWhileDialling()
    {
        // A minute is far beyond the polling timeout, so the dial cannot finish before it is
        // cancelled.
        m_atom->simulatedEngine()->setDialTimeMs(60000);
        m_sandbox.clearRequestLog();
        dial(AtomProperties::initWithCountry(countryCode(QStringLiteral("DE")), std::nullopt));
        QTRY_COMPARE(m_log->stateList(), QList<int>{2});
        m_atom->cancelVPN();
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 5, 1}));
        QVERIFY(m_log->completionList().isEmpty());
        QVERIFY(m_log->errorList().isEmpty());
        for (const QJsonValue &r : m_sandbox.requestLog())
            QVERIFY(r[QStringLiteral("path")] != QStringLiteral("/sdk/v1/sessions"));
    }

    void slowTeardown()
    {
        dial(AtomProperties::initWithCountry(countryCode(QStringLiteral("GB")), std::nullopt));
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 3}));
        // Replaces the 100 ms from init() for this session. The longer teardown also keeps state 5
        // last in the list long enough for polling to see it before state 1.
        m_atom->simulatedEngine()->setTeardownTimeMs(800);
        QElapsedTimer elapsed;
        elapsed.start();
        m_atom->disconnectVPN();
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 3, 5}));
        QTRY_COMPARE(m_log->stateList(), (QList<int>{2, 3, 5, 1}));
        QVERIFY(elapsed.elapsed() >= 750); // far beyond the usual 100 ms
    }

    // With nothing to close, each call still reports state 1 once, without state 5, so a caller
    // waiting for the end is not left hanging.
    void disconnectWithoutTunnelStillReports()
    {
        m_atom->disconnectVPN();
        m_atom->cancelVPN();
        QTRY_COMPARE(m_log->stateList(), (QList<int>{1, 1}));
    }

    void serverLists()
    {
        struct Answers
        {
            std::mutex mutex;
            QList<AtomCountry> countries;
            std::optional<AtomLocation> recommended;
            QList<AtomCountry> optimized;
            QThread *thread = nullptr;
            int count = 0;
        };
        // Shared ownership keeps the answers alive for callbacks that arrive after the test has
        // already failed and returned.
        auto answers = std::make_shared<Answers>();
        m_atom->getCountriesWithSuccess(
            [answers](const QList<AtomCountry> &list) {
                std::lock_guard lock(answers->mutex);
                answers->thread = QThread::currentThread();
                answers->countries = list;
                ++answers->count;
            },
            {});
        m_atom->getRecommendedLocation(
            [answers](const std::optional<AtomLocation> &l) {
                std::lock_guard lock(answers->mutex);
                answers->recommended = l;
                ++answers->count;
            },
            {});
        m_atom->getOptimizedCountriesWithSuccess(
            [answers](const QList<AtomCountry> &list) {
                std::lock_guard lock(answers->mutex);
                answers->optimized = list;
                ++answers->count;
            },
            {});
        // The lambda is called anew on each poll and reads the count under the lock. A request
        // that fails does not raise it, so the test then ends in a timeout.
        QTRY_COMPARE(
            [&] {
                std::lock_guard lock(answers->mutex);
                return answers->count;
            }(),
            3);
        std::lock_guard lock(answers->mutex);
        QCOMPARE(answers->countries.size(), 56);
        QVERIFY(answers->thread != QCoreApplication::instance()->thread());
        QVERIFY(answers->recommended && answers->recommended->country());
        QVERIFY(!answers->recommended->country()->cities().isEmpty());
        QVERIFY(!answers->optimized.isEmpty());
    }

    void wrongSecretKeyFailsTheList()
    {
        AtomConfiguration config = m_atom->configuration();
        config.setSecretKey(QStringLiteral("not-the-key"));
        AtomManager other(config);
        std::optional<AtomError> error;
        std::atomic<bool> succeeded{false};
        std::mutex mutex;
        other.getCountriesWithSuccess([&](const QList<AtomCountry> &) { succeeded = true; },
                                      [&](const AtomError &e) {
                                          std::lock_guard lock(mutex);
                                          error = e;
                                      });
        QTRY_VERIFY([&] {
            std::lock_guard lock(mutex);
            return error.has_value();
        }());
        QVERIFY(!succeeded);
        std::lock_guard lock(mutex);
        // A refused SDK key shows up as a network error, whereas a wrong VPN password gives
        // InvalidCredentials.
        QCOMPARE(error->code(), int(AtomError::NetworkError));
    }

    // The engine is checked only after each update's completion has run. One counter serves both
    // updates, so the second wait is for 2, and a failed update shows as a timeout because its
    // handler does nothing.
    void killSwitchIsAppliedByTheOnDemandUpdate()
    {
        QVERIFY(!m_atom->vpnAlwaysOn());
        m_atom->setVpnAlwaysOn(true);
        std::atomic<int> done{0};
        m_atom->updateOnDemandVpnStatusWithCompletion([&done] { ++done; }, [](const AtomError &) {});
        QTRY_COMPARE(done.load(), 1);
        QVERIFY(m_atom->simulatedEngine()->alwaysOnActive());
        m_atom->setVpnAlwaysOn(false);
        m_atom->updateOnDemandVpnStatusWithCompletion([&done] { ++done; }, [](const AtomError &) {});
        QTRY_COMPARE(done.load(), 2);
        QVERIFY(!m_atom->simulatedEngine()->alwaysOnActive());
    }

private:
    // Starts a connection without waiting for its outcome; the success text or the error lands in
    // the log. The callbacks capture the log, not the test object.
    void dial(const AtomProperties &properties)
    {
        SdkLog *log = m_log.get();
        m_atom->connectWithProperties(
            properties,
            [log](const QString &text) {
                std::lock_guard lock(log->mutex);
                log->note(QThread::currentThread());
                log->completions.append(text);
            },
            [log](const AtomError &error) {
                std::lock_guard lock(log->mutex);
                log->note(QThread::currentThread());
                log->errors.append(error);
            });
    }
    QString ipEcho() { return QString::fromLatin1(m_sandbox.get(QStringLiteral("/ip")).body).trimmed(); }

    // Members are destroyed in reverse order: the manager first, then the log its handlers write
    // to, and the sandbox last.
    SandboxProcess m_sandbox;
    std::unique_ptr<SdkLog> m_log;
    std::unique_ptr<AtomManager> m_atom;
};

QTEST_GUILESS_MAIN(TestSimulatedEngine)
#include "tst_simulatedengine.moc"
