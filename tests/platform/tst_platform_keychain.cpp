#include "platform/keychain.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <thread>

// Runs inside tests/support/with-keyring: a private bus with an unlocked gnome-keyring.
class TestSecretServiceKeychain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeReadReplaceDelete();
    void itemsAreServiceItems();
    void servicesAreSeparate();
    void invalidTextReadsAsAbsent();
    void neverInTheClearOnDisk();
    void usableFromAnotherThread();

private:
    static QByteArray uniqueSecret()
    {
        return "s3cret-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + "-\xc3\xa9";
    }
    QString m_service = QStringLiteral("com.ostrel.vpn.test");
};

void TestSecretServiceKeychain::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("run me through tests/support/with-keyring");
}

void TestSecretServiceKeychain::storeReadReplaceDelete()
{
    SecretServiceKeychain k(m_service);
    QVERIFY(!k.get(QStringLiteral("auth_token")));
    QVERIFY(!k.remove(QStringLiteral("auth_token"))); // nothing there is an answer, not a failure
    QVERIFY(k.usesSecretService());

    QVERIFY(k.set(QStringLiteral("auth_token"), "first"));
    QCOMPARE(k.get(QStringLiteral("auth_token")), QByteArray("first"));
    QVERIFY(k.set(QStringLiteral("auth_token"), "second"));
    QCOMPARE(k.get(QStringLiteral("auth_token")), QByteArray("second"));

    // Another instance (another launch) reads the same item: it is not held in memory.
    SecretServiceKeychain relaunched(m_service);
    QCOMPARE(relaunched.get(QStringLiteral("auth_token")), QByteArray("second"));
    QVERIFY(relaunched.usesSecretService());

    const QString perEmail = QStringLiteral("remembered_password_ann@example.com");
    QVERIFY(k.set(perEmail, "p\xc3\xa4ss"));
    QCOMPARE(relaunched.get(perEmail), QByteArray("p\xc3\xa4ss"));

    QVERIFY(k.remove(QStringLiteral("auth_token")));
    QVERIFY(!relaunched.get(QStringLiteral("auth_token")));
    QCOMPARE(k.get(perEmail), QByteArray("p\xc3\xa4ss"));
    QVERIFY(k.usesSecretService());
}

void TestSecretServiceKeychain::itemsAreServiceItems()
{
    // Other Secret Service clients find the item by the attributes service and account.
    SecretServiceKeychain k(m_service);
    const QByteArray secret = uniqueSecret();
    QVERIFY(k.set(QStringLiteral("vpn_password"), secret));
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("service"), m_service, QStringLiteral("account"),
                  QStringLiteral("vpn_password")});
    QVERIFY(lookup.waitForFinished(20000));
    QCOMPARE(lookup.readAllStandardOutput(), secret);

    QProcess store;
    store.start(QStringLiteral("secret-tool"),
                {QStringLiteral("store"), QStringLiteral("--label=other"), QStringLiteral("service"),
                 m_service, QStringLiteral("account"), QStringLiteral("vpn_username")});
    store.write("from-outside");
    store.closeWriteChannel();
    QVERIFY(store.waitForFinished(20000));
    QCOMPARE(store.exitCode(), 0);
    QCOMPARE(k.get(QStringLiteral("vpn_username")), QByteArray("from-outside"));
    // The start-up read finds items by the same attributes, in one call.
    const auto all = k.items();
    QVERIFY(all);
    QCOMPARE(all->value(QStringLiteral("vpn_username")), QByteArray("from-outside"));
    QCOMPARE(all->value(QStringLiteral("vpn_password")), secret);
}

void TestSecretServiceKeychain::servicesAreSeparate()
{
    SecretServiceKeychain ours(m_service);
    SecretServiceKeychain theirs(QStringLiteral("org.example.other"));
    QVERIFY(ours.set(QStringLiteral("refresh_token"), "ours"));
    QVERIFY(theirs.set(QStringLiteral("refresh_token"), "theirs"));
    QCOMPARE(ours.get(QStringLiteral("refresh_token")), QByteArray("ours"));
    QCOMPARE(theirs.get(QStringLiteral("refresh_token")), QByteArray("theirs"));
    QCOMPARE(ours.items()->value(QStringLiteral("refresh_token")), QByteArray("ours"));
    QCOMPARE(theirs.items()->value(QStringLiteral("refresh_token")), QByteArray("theirs"));
    QVERIFY(ours.remove(QStringLiteral("refresh_token")));
    QCOMPARE(theirs.get(QStringLiteral("refresh_token")), QByteArray("theirs"));
    QVERIFY(!ours.items()->contains(QStringLiteral("refresh_token")));
}

void TestSecretServiceKeychain::invalidTextReadsAsAbsent()
{
    // Items are text. Bytes that are not UTF-8 are either refused or kept byte for byte,
    // never mangled, and refusing them is not a reason to give up on the service.
    SecretServiceKeychain k(m_service);
    k.remove(QStringLiteral("vpn_username"));
    const bool stored = k.set(QStringLiteral("vpn_username"), QByteArray("ab\xff\xfe"));
    const auto read = k.get(QStringLiteral("vpn_username"));
    if (stored)
        QCOMPARE(read, QByteArray("ab\xff\xfe"));
    else
        QVERIFY(!read);
    QVERIFY(k.usesSecretService());
    QVERIFY(k.set(QStringLiteral("vpn_username"), "fine"));
    QCOMPARE(k.get(QStringLiteral("vpn_username")), QByteArray("fine"));
}

void TestSecretServiceKeychain::neverInTheClearOnDisk()
{
    SecretServiceKeychain k(m_service);
    const QByteArray secret = uniqueSecret();
    QVERIFY(k.set(QStringLiteral("auth_token"), secret));
    QCOMPARE(k.get(QStringLiteral("auth_token")), secret);

    int files = 0;
    bool sawKeyring = false;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        ++files;
        sawKeyring = sawKeyring || path.endsWith(QStringLiteral(".keyring"));
        const QByteArray content = f.readAll();
        QVERIFY2(!content.contains(secret), qPrintable(path));
        QVERIFY2(!content.contains(secret.toBase64()), qPrintable(path));
    }
    QVERIFY2(sawKeyring, "the keyring should have been written under HOME");
    QVERIFY(files > 0);
}

void TestSecretServiceKeychain::usableFromAnotherThread()
{
    SecretServiceKeychain k(m_service);
    bool ok = true;
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i) {
            const QByteArray v = "worker-" + QByteArray::number(i);
            ok = ok && k.set(QStringLiteral("worker_item"), v) && k.get(QStringLiteral("worker_item")) == v;
        }
    });
    for (int i = 0; i < 10; ++i) {
        const QByteArray v = "main-" + QByteArray::number(i);
        QVERIFY(k.set(QStringLiteral("main_item"), v));
        QCOMPARE(k.get(QStringLiteral("main_item")), v);
    }
    worker.join();
    QVERIFY(ok);
    QVERIFY(k.usesSecretService());
}

QTEST_GUILESS_MAIN(TestSecretServiceKeychain)
#include "tst_platform_keychain.moc"
