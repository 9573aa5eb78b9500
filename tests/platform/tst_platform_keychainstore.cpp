// KeychainStore over a fake keychain: one load, reads from memory, writes in order off the
// calling thread, and a keychain that blocks never blocks the event loop.
#include "platform/keychainstore.h"
#include "support/fakekeychain.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <thread>

class TestKeychainStore : public QObject
{
    Q_OBJECT
private slots:
    void loadsOnceAndAnswersFromMemory();
    void writesReachTheKeychainInOrder();
    void blockedWriteLeavesTheEventLoopRunning();
    void lateLoadKeepsWhatChangedMeanwhile();
    void unreadableKeychainStartsEmpty();
    void readyCallsBackOnTheEventLoop_data();
    void readyCallsBackOnTheEventLoop();
};

void TestKeychainStore::loadsOnceAndAnswersFromMemory()
{
    FakeKeychain keychain;
    keychain.seed(QStringLiteral("auth_token"), "stored");
    keychain.seed(QStringLiteral("remembered_password_ann@example.com"), "pw");
    // A slow keychain: the first read waits for the load, however the threads interleave.
    keychain.holdLoad(true);
    KeychainStore store(&keychain);
    std::thread unlock([&keychain] {
        while (keychain.waitingAtGate() == 0)
            std::this_thread::yield();
        keychain.holdLoad(false);
    });
    QCOMPARE(store.get(QStringLiteral("auth_token")), QByteArray("stored"));
    unlock.join();
    for (int n = 0; n < 5; ++n) {
        QCOMPARE(store.get(QStringLiteral("auth_token")), QByteArray("stored"));
        QCOMPARE(store.get(QStringLiteral("remembered_password_ann@example.com")), QByteArray("pw"));
        QVERIFY(!store.get(QStringLiteral("vpn_username")));
    }
    QVERIFY(store.isLoaded());
    QCOMPARE(keychain.reads(), 1);
    QCOMPARE(keychain.callsOnMainThread(), 0);
}

void TestKeychainStore::writesReachTheKeychainInOrder()
{
    FakeKeychain keychain;
    keychain.seed(QStringLiteral("vpn_password"), "old");
    {
        KeychainStore store(&keychain);
        store.remove(QStringLiteral("auth_token"));
        store.set(QStringLiteral("auth_token"), "a1");
        store.set(QStringLiteral("auth_token"), "a2");
        store.remove(QStringLiteral("vpn_password"));
        // Memory answers at once, whatever the keychain has done so far.
        QCOMPARE(store.get(QStringLiteral("auth_token")), QByteArray("a2"));
        QVERIFY(!store.get(QStringLiteral("vpn_password")));
        QVERIFY(store.waitForIdle(10000));
        QCOMPARE(keychain.writeLog(), (QStringList{"remove auth_token", "set auth_token=a1", "set auth_token=a2",
                                                   "remove vpn_password"}));
        QCOMPARE(keychain.get(QStringLiteral("auth_token")), QByteArray("a2"));
        QVERIFY(!keychain.get(QStringLiteral("vpn_password")));

        // A refused write keeps the value for this process.
        keychain.failWrites = true;
        store.set(QStringLiteral("vpn_username"), "u1");
        QVERIFY(store.waitForIdle(10000));
        QCOMPARE(store.get(QStringLiteral("vpn_username")), QByteArray("u1"));
        QVERIFY(!keychain.get(QStringLiteral("vpn_username")));
        keychain.failWrites = false;

        // The last write made before the store goes still lands.
        store.set(QStringLiteral("refresh_token"), "r1");
    }
    QCOMPARE(keychain.get(QStringLiteral("refresh_token")), QByteArray("r1"));
    QCOMPARE(keychain.callsOnMainThread(), 4); // the test's own checks above, none from the store
}

void TestKeychainStore::blockedWriteLeavesTheEventLoopRunning()
{
    FakeKeychain keychain;
    KeychainStore store(&keychain);
    QVERIFY(store.waitForIdle(10000));
    keychain.holdWrites(true);

    store.set(QStringLiteral("auth_token"), "fresh"); // returns although the keychain does not
    QCOMPARE(store.get(QStringLiteral("auth_token")), QByteArray("fresh"));
    while (keychain.waitingAtGate() == 0 && !keychain.gaveUpWaiting())
        std::this_thread::yield(); // until the worker sits at the gate

    // The main thread goes on turning its event loop while the write waits; the timer releases it.
    bool fired = false;
    int heldWhenFired = 0;
    QTimer::singleShot(0, this, [&] {
        fired = true;
        heldWhenFired = keychain.waitingAtGate();
        keychain.holdWrites(false);
    });
    QCoreApplication::processEvents();
    QVERIFY(fired);
    QCOMPARE(heldWhenFired, 1);
    QVERIFY(store.waitForIdle(10000));
    QVERIFY(!keychain.gaveUpWaiting());
    QCOMPARE(keychain.get(QStringLiteral("auth_token")), QByteArray("fresh"));
    QCOMPARE(keychain.writeLog(), QStringList{"set auth_token=fresh"});
    QCOMPARE(keychain.callsOnMainThread(), 1); // the check just above
}

void TestKeychainStore::lateLoadKeepsWhatChangedMeanwhile()
{
    FakeKeychain keychain;
    keychain.seed(QStringLiteral("auth_token"), "from-keychain");
    keychain.seed(QStringLiteral("refresh_token"), "from-keychain");
    keychain.seed(QStringLiteral("vpn_username"), "from-keychain");
    keychain.holdLoad(true);
    KeychainStore store(&keychain, 0); // the first read does not wait at all

    QVERIFY(!store.get(QStringLiteral("vpn_username")));
    QVERIFY(!store.isLoaded());
    store.set(QStringLiteral("auth_token"), "set-here");
    store.remove(QStringLiteral("refresh_token"));
    keychain.holdLoad(false);
    QVERIFY(store.waitForIdle(10000));

    QCOMPARE(store.get(QStringLiteral("auth_token")), QByteArray("set-here"));
    QVERIFY(!store.get(QStringLiteral("refresh_token")));
    QCOMPARE(store.get(QStringLiteral("vpn_username")), QByteArray("from-keychain"));
    // The writes went out after the load, so the keychain ends as memory does.
    QCOMPARE(keychain.writeLog(), (QStringList{"set auth_token=set-here", "remove refresh_token"}));
}

void TestKeychainStore::unreadableKeychainStartsEmpty()
{
    FakeKeychain keychain;
    keychain.seed(QStringLiteral("auth_token"), "unreachable");
    keychain.failLoad = true;
    KeychainStore store(&keychain);
    QVERIFY(!store.get(QStringLiteral("auth_token")));
    QVERIFY(store.isLoaded());
    store.set(QStringLiteral("auth_token"), "new");
    QVERIFY(store.waitForIdle(10000));
    QCOMPARE(store.get(QStringLiteral("auth_token")), QByteArray("new"));
    QCOMPARE(keychain.writeLog(), QStringList{"set auth_token=new"});
}

void TestKeychainStore::readyCallsBackOnTheEventLoop_data()
{
    QTest::addColumn<bool>("keychainAnswers"); // else the store gives up waiting for it
    QTest::addColumn<QByteArray>("tokenWhenReady");
    QTest::newRow("load finishes") << true << QByteArray("stored");
    QTest::newRow("load gives up") << false << QByteArray();
}

void TestKeychainStore::readyCallsBackOnTheEventLoop()
{
    QFETCH(bool, keychainAnswers);
    QFETCH(QByteArray, tokenWhenReady);
    FakeKeychain keychain;
    keychain.seed(QStringLiteral("auth_token"), "stored");
    keychain.holdLoad(true);
    KeychainStore store(&keychain, keychainAnswers ? 60000 : 50);
    QObject context;
    int calls = 0;
    std::optional<QByteArray> token;
    store.whenReady(&context, [&] {
        ++calls;
        token = store.get(QStringLiteral("auth_token")); // must not wait any more
    });
    auto *goneToo = new QObject;
    store.whenReady(goneToo, [&] { ++calls; });
    delete goneToo;
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
    QVERIFY(!store.isReady());
    if (keychainAnswers)
        keychain.holdLoad(false);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    QVERIFY(store.isReady());
    QCOMPARE(token.value_or(QByteArray()), tokenWhenReady);

    // Once ready, a new caller still hears it from the event loop, not inside the call.
    store.whenReady(&context, [&] { ++calls; });
    QCOMPARE(calls, 1);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 10000);
    keychain.holdLoad(false);
    QVERIFY(store.waitForIdle(10000));
    QCOMPARE(calls, 2);
    QCOMPARE(keychain.callsOnMainThread(), 0);
}

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_platform_keychainstore.moc"
