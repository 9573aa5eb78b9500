#include "platform/keychain.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

// Runs with no session bus at all (no address, no display to autolaunch one): libsecret
// cannot reach any Secret Service, and the keychain must keep working from memory.
class TestKeychainWithoutSecretService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fallsBackToMemory();
    void memoryIsPerProcessAndNotOnDisk();
};

void TestKeychainWithoutSecretService::initTestCase()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !qEnvironmentVariableIsEmpty("DISPLAY"))
        QFAIL("run me without DBUS_SESSION_BUS_ADDRESS and DISPLAY");
}

void TestKeychainWithoutSecretService::fallsBackToMemory()
{
    SecretServiceKeychain k(QStringLiteral("com.ostrel.vpn.test"));
    QVERIFY(!k.get(QStringLiteral("auth_token"))); // the first call finds no service
    QVERIFY(!k.usesSecretService());

    QVERIFY(k.set(QStringLiteral("auth_token"), "in-memory"));
    QCOMPARE(k.get(QStringLiteral("auth_token")), QByteArray("in-memory"));
    QVERIFY(k.set(QStringLiteral("auth_token"), "replaced"));
    QCOMPARE(k.get(QStringLiteral("auth_token")), QByteArray("replaced"));
    QVERIFY(k.remove(QStringLiteral("auth_token")));
    QVERIFY(!k.get(QStringLiteral("auth_token")));
    QVERIFY(!k.remove(QStringLiteral("auth_token")));
    QVERIFY(k.set(QStringLiteral("vpn_username"), "kept"));
    QCOMPARE(k.items(), std::make_optional(Keychain::Items{{QStringLiteral("vpn_username"), "kept"}}));
}

void TestKeychainWithoutSecretService::memoryIsPerProcessAndNotOnDisk()
{
    // A write is the first call here: it must not be lost on the way to the fallback.
    SecretServiceKeychain k(QStringLiteral("com.ostrel.vpn.test"));
    const QByteArray secret = "no-service-secret-4711";
    QVERIFY(k.set(QStringLiteral("vpn_password"), secret));
    QVERIFY(!k.usesSecretService());
    QCOMPARE(k.get(QStringLiteral("vpn_password")), secret);

    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            QVERIFY2(!f.readAll().contains(secret), qPrintable(f.fileName()));
    }
}

QTEST_GUILESS_MAIN(TestKeychainWithoutSecretService)
#include "tst_platform_keychain_nobus.moc"
