// Which engine a launch runs: the helper's when it answers, the simulated one only where allowed;
// without a helper and without the simulated tunnel, a dial fails with the helper error.
#include "atom/atomconfiguration.h"
#include "atom/atomengine.h"
#include "atom/atomexception.h"
#include "atom/atommanager.h"
#include "atom/helperengine.h"
#include "atom/simulatedengine.h"

#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A stand-in helper on a plain socket (the probe blocks the test's thread): answers one client's
// first line with the given reply.
class FakeHelper
{
public:
    // held: the reply waits for release().
    FakeHelper(const QString &path, QByteArray reply, bool held = false)
        : m_reply(std::move(reply)), m_held(held)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.toLocal8Bit().constData(), sizeof(addr.sun_path) - 1);
        bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        listen(m_fd, 1);
        m_thread = std::thread([this] {
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            char buf[256];
            (void)read(client, buf, sizeof(buf));
            {
                std::unique_lock lock(m_mutex);
                m_released.wait(lock, [this] { return !m_held; });
            }
            (void)write(client, m_reply.constData(), size_t(m_reply.size()));
            close(client);
        });
    }
    ~FakeHelper()
    {
        release();
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }

    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

private:
    int m_fd = -1;
    QByteArray m_reply;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held;
    std::thread m_thread;
};

} // namespace

class TestEngineForLaunch : public QObject
{
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<QByteArray>("helperReply"); // empty: no helper listening
        QTest::addColumn<bool>("simulatedAllowed");
        QTest::addColumn<bool>("expectHelper");
        QTest::newRow("no helper, development") << QByteArray() << true << false;
        QTest::newRow("no helper, release") << QByteArray() << false << true;
        QTest::newRow("helper, development") << QByteArray("{\"v\":1,\"type\":\"hello\"}\n") << true << true;
        QTest::newRow("helper, release") << QByteArray("{\"v\":1,\"type\":\"hello\"}\n") << false << true;
        QTest::newRow("helper refuses us, development")
            << QByteArray("{\"v\":1,\"type\":\"error\",\"code\":\"forbidden\"}\n") << true << false;
    }

    void choice()
    {
        QFETCH(QByteArray, helperReply);
        QFETCH(bool, simulatedAllowed);
        QFETCH(bool, expectHelper);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("helper.sock"));
        std::unique_ptr<FakeHelper> helper;
        if (!helperReply.isEmpty())
            helper = std::make_unique<FakeHelper>(path, helperReply);
        AtomConfiguration config;
        config.setHelperSocketPath(path);
        config.setSimulatedEngineAllowed(simulatedAllowed);
        const std::unique_ptr<AtomEngine> engine = AtomManager::engineForLaunch(config);
        QCOMPARE(qobject_cast<HelperEngine *>(engine.get()) != nullptr, expectHelper);
        QCOMPARE(qobject_cast<SimulatedEngine *>(engine.get()) != nullptr, !expectHelper);
    }

    // The launch's probe runs off the calling thread and answers on its event loop; the engine
    // choice then takes that answer instead of asking again (this helper answers one client only).
    void backgroundProbeDecidesTheEngine_data()
    {
        QTest::addColumn<QByteArray>("helperReply"); // empty: no helper listening
        QTest::addColumn<bool>("expectHelper");
        QTest::newRow("helper") << QByteArray("{\"v\":1,\"type\":\"hello\"}\n") << true;
        QTest::newRow("helper refuses us")
            << QByteArray("{\"v\":1,\"type\":\"error\",\"code\":\"forbidden\"}\n") << false;
        QTest::newRow("no helper") << QByteArray() << false;
    }

    void backgroundProbeDecidesTheEngine()
    {
        QFETCH(QByteArray, helperReply);
        QFETCH(bool, expectHelper);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("helper.sock"));
        std::unique_ptr<FakeHelper> helper;
        if (!helperReply.isEmpty())
            helper = std::make_unique<FakeHelper>(path, helperReply, true);
        QObject context;
        std::optional<bool> answer;
        HelperEngine::probeInBackground(path, &context, [&answer](bool a) { answer = a; });
        QVERIFY(!answer); // the call returned while the helper still held its reply
        if (helper)
            helper->release();
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QCOMPARE(*answer, expectHelper);

        AtomConfiguration config;
        config.setHelperSocketPath(path);
        config.setSimulatedEngineAllowed(true);
        const std::unique_ptr<AtomEngine> engine = AtomManager::engineForLaunch(config);
        QCOMPARE(qobject_cast<HelperEngine *>(engine.get()) != nullptr, expectHelper);
    }

    // The shared manager belongs to the one owner alive: it goes with that owner, and the next
    // owner's launch makes a fresh one from its own configuration.
    void sharedInstanceBelongsToItsOwner()
    {
        QTemporaryDir dir;
        AtomConfiguration config;
        config.setHelperSocketPath(dir.filePath(QStringLiteral("helper.sock")));
        config.setSimulatedEngineAllowed(true);
        const auto raisedName = [](const auto &call) {
            try {
                call();
            } catch (const AtomException &e) {
                return e.name();
            }
            return QString();
        };
        const auto make = [&config] { AtomManager::sharedInstanceWithAtomConfiguration(config); };
        const auto get = [] { AtomManager::sharedInstance(); };
        QCOMPARE(raisedName(make), QStringLiteral("AtomManagerNotOwned"));
        QCOMPARE(raisedName(get), QStringLiteral("AtomManagerNotConfigured"));

        for (const QString &key : {QStringLiteral("first"), QStringLiteral("second")}) {
            AtomSharedInstance owner;
            QCOMPARE(raisedName([] { AtomSharedInstance another; }), QStringLiteral("AtomManagerAlreadyOwned"));
            QCOMPARE(raisedName(get), QStringLiteral("AtomManagerNotConfigured"));
            config.setSecretKey(key);
            AtomManager *atom = AtomManager::sharedInstanceWithAtomConfiguration(config);
            QVERIFY(atom);
            QCOMPARE(atom->configuration().secretKey(), key);
            config.setSecretKey(QStringLiteral("ignored"));
            QCOMPARE(AtomManager::sharedInstanceWithAtomConfiguration(config), atom);
            QCOMPARE(AtomManager::sharedInstance(), atom);
        }
        QCOMPARE(raisedName(get), QStringLiteral("AtomManagerNotConfigured"));
    }

    void releaseWithoutHelperFailsTheDialClearly()
    {
        QTemporaryDir dir;
        AtomConfiguration config;
        config.setHelperSocketPath(dir.filePath(QStringLiteral("helper.sock")));
        config.setSimulatedEngineAllowed(false);
        AtomManager atom(config, AtomManager::engineForLaunch(config));
        QList<int> states;
        std::mutex mutex;
        atom.setStateDidChangedHandler([&](int s) {
            std::lock_guard lock(mutex);
            states.append(s);
        });
        std::optional<AtomError> error;
        atom.setAtomCredential(AtomCredential::initWithUsername(QStringLiteral("u"), QStringLiteral("p")));
        atom.connectWithProperties(
            AtomProperties::initWithCountry(AtomCountry(QStringLiteral("DE"), QStringLiteral("Germany")),
                                            std::nullopt),
            [](const QString &) {},
            [&](const AtomError &e) {
                std::lock_guard lock(mutex);
                error = e;
            });
        atom.waitUntilIdle();
        std::lock_guard lock(mutex);
        QVERIFY(error);
        QCOMPARE(error->code(), int(AtomError::ExtensionFailed));
        QVERIFY(error->description().contains(QStringLiteral("helper is not running")));
        QCOMPARE(states, (QList<int>{2, 1}));
    }
};

QTEST_GUILESS_MAIN(TestEngineForLaunch)
#include "tst_engineforlaunch.moc"
