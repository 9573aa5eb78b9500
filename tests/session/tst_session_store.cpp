#include "sessionfixture.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

class TestSessionStore : public QObject
{
    Q_OBJECT

private slots:
    void expiresInForms_data();
    void expiresInForms();
    void absurdLifetimes_data();
    void absurdLifetimes();
    void loginWithoutExpiresInKeepsStoredExpiry();
    void loginTokenFallbackAndUserRecord();
    void expiryMargin_data();
    void expiryMargin();
    void resumableSession_data();
    void resumableSession();
    void signOutClearsExactlyTheSessionKeys();
    void deviceIdFormatAndLifetime();
    void keychainTextMustBeUtf8();
    void vpnCredentialsNeedBothParts();
    void rememberedPasswordNeedsBothParts();
    void userIdAndEmail_data();
    void userIdAndEmail();
};

void TestSessionStore::expiresInForms_data()
{
    QTest::addColumn<QJsonValue>("expiresIn");
    QTest::addColumn<qint64>("lifetimeMs");

    QTest::newRow("number") << QJsonValue(3600) << qint64(3600'000);
    QTest::newRow("fraction kept") << QJsonValue(90.5) << qint64(90'500);
    QTest::newRow("hours text") << QJsonValue(QStringLiteral("1h")) << qint64(3600'000);
    QTest::newRow("minutes text") << QJsonValue(QStringLiteral("15m")) << qint64(900'000);
    QTest::newRow("plain text") << QJsonValue(QStringLiteral("900")) << qint64(900'000);
    QTest::newRow("text without number") << QJsonValue(QStringLiteral("soon")) << qint64(0);
    QTest::newRow("object") << QJsonValue(QJsonObject{{QStringLiteral("s"), 5}}) << qint64(3600'000);
    QTest::newRow("array") << QJsonValue(QJsonArray{1}) << qint64(3600'000);
    QTest::newRow("true") << QJsonValue(true) << qint64(1000);
    QTest::newRow("false") << QJsonValue(false) << qint64(0);
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << qint64(3600'000);
}

void TestSessionStore::expiresInForms()
{
    QFETCH(QJsonValue, expiresIn);
    QFETCH(qint64, lifetimeMs);

    SessionFixture f;
    const QDateTime start = f.fake.time.now();
    f.sm().saveLoginSession(
        {{QStringLiteral("accessToken"), QStringLiteral("a")}, {QStringLiteral("expiresIn"), expiresIn}});
    const auto expiry = f.fake.defaults.dateForKey(QStringLiteral("token_expiry"));
    QVERIFY(expiry);
    QCOMPARE(start.msecsTo(*expiry), lifetimeMs);
}

void TestSessionStore::absurdLifetimes_data()
{
    QTest::addColumn<QJsonValue>("expiresIn");
    QTest::addColumn<bool>("expired");

    QTest::newRow("huge number") << QJsonValue(1e300) << false;
    QTest::newRow("huge negative number") << QJsonValue(-1e300) << true;
    QTest::newRow("huge hours text") << QJsonValue(QStringLiteral("99999999999999999999h")) << false;
    QTest::newRow("infinity text") << QJsonValue(QStringLiteral("inf")) << true; // no number: lifetime 0
    QTest::newRow("negative minutes") << QJsonValue(QStringLiteral("-5m")) << true;
}

void TestSessionStore::absurdLifetimes()
{
    QFETCH(QJsonValue, expiresIn);
    QFETCH(bool, expired);

    SessionFixture f;
    f.sm().saveLoginSession(
        {{QStringLiteral("accessToken"), QStringLiteral("a")}, {QStringLiteral("expiresIn"), expiresIn}});
    QCOMPARE(f.sm().getAuthToken(), QStringLiteral("a"));
    QCOMPARE(f.sm().isTokenExpired(), expired);
    QVERIFY(f.sm().hasResumableSession());
}

void TestSessionStore::loginWithoutExpiresInKeepsStoredExpiry()
{
    SessionFixture f;
    const QDateTime earlier = f.fake.time.now().addSecs(42);
    f.sm().setTokenExpiry(earlier);
    f.fake.time.advance(10'000);
    f.sm().saveLoginSession({{QStringLiteral("accessToken"), QStringLiteral("a")}});
    QCOMPARE(f.fake.defaults.dateForKey(QStringLiteral("token_expiry")), earlier);
}

void TestSessionStore::loginTokenFallbackAndUserRecord()
{
    SessionFixture f;
    f.sm().saveLoginSession(
        {{QStringLiteral("token"), QStringLiteral("legacy")},
         {QStringLiteral("refreshToken"), QStringLiteral("r")},
         {QStringLiteral("user"), QJsonObject{{QStringLiteral("_id"), QStringLiteral("x9")}}}});
    QCOMPARE(f.sm().getAuthToken(), QStringLiteral("legacy"));
    QCOMPARE(f.keychainText(QStringLiteral("refresh_token")), QStringLiteral("r"));
    QCOMPARE(f.sm().getUserId(), QStringLiteral("x9"));
    QVERIFY(f.sm().getLoginStatus());
    QVERIFY(!f.fake.defaults.contains(QStringLiteral("token_expiry")));

    // "accessToken" wins over "token"; a response without "user" keeps the stored record.
    f.sm().saveLoginSession({{QStringLiteral("accessToken"), QStringLiteral("new")},
                             {QStringLiteral("token"), QStringLiteral("old")}});
    QCOMPARE(f.sm().getAuthToken(), QStringLiteral("new"));
    QCOMPARE(f.keychainText(QStringLiteral("refresh_token")), QStringLiteral("r"));
    QCOMPARE(f.sm().getUserId(), QStringLiteral("x9"));
}

void TestSessionStore::expiryMargin_data()
{
    QTest::addColumn<int>("expiresInSeconds"); // relative to now; INT_MIN = nothing stored
    QTest::addColumn<bool>("expired");

    QTest::newRow("nothing stored") << INT_MIN << false;
    QTest::newRow("6 minutes ahead") << 360 << false;
    QTest::newRow("exactly 5 minutes ahead") << 300 << false;
    QTest::newRow("4 minutes ahead") << 240 << true;
    QTest::newRow("already past") << -10 << true;
}

void TestSessionStore::expiryMargin()
{
    QFETCH(int, expiresInSeconds);
    QFETCH(bool, expired);

    SessionFixture f;
    if (expiresInSeconds != INT_MIN)
        f.sm().setTokenExpiry(f.fake.time.now().addSecs(expiresInSeconds));
    QCOMPARE(f.sm().isTokenExpired(), expired);
}

void TestSessionStore::resumableSession_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("tokenExpired");
    QTest::addColumn<bool>("resumable");

    QTest::newRow("flag and token") << true << QStringLiteral("t") << false << true;
    QTest::newRow("expired token still resumes") << true << QStringLiteral("t") << true << true;
    QTest::newRow("flag without token") << true << QString() << false << false;
    QTest::newRow("token without flag") << false << QStringLiteral("t") << false << false;
}

void TestSessionStore::resumableSession()
{
    QFETCH(bool, loggedIn);
    QFETCH(QString, token);
    QFETCH(bool, tokenExpired);
    QFETCH(bool, resumable);

    SessionFixture f;
    f.sm().setLoginStatus(loggedIn);
    f.sm().setAuthToken(token);
    f.sm().setTokenExpiry(f.fake.time.now().addSecs(tokenExpired ? -60 : 3600));
    QCOMPARE(f.sm().isTokenExpired(), tokenExpired);
    QCOMPARE(f.sm().hasResumableSession(), resumable);
}

void TestSessionStore::signOutClearsExactlyTheSessionKeys()
{
    SessionFixture f;
    f.fake.keychain.seed(QStringLiteral("remembered_password"), "bare"); // left by an earlier version
    f.relaunch();
    f.signIn();
    const QString deviceId = f.sm().deviceId();
    f.sm().setVpnUsername(QStringLiteral("vu"), QStringLiteral("vp"));
    f.sm().setRememberedPassword(QStringLiteral("pw-ann"), QStringLiteral("ann@example.com"));
    f.sm().cacheUserProfile({{QStringLiteral("id"), QStringLiteral("u1")}});

    const QStringList clearedItems{QStringLiteral("auth_token"), QStringLiteral("refresh_token"),
                                   QStringLiteral("remembered_password"), QStringLiteral("vpn_username"),
                                   QStringLiteral("vpn_password")};
    QStringList clearedDefaults{QStringLiteral("token_expiry"),
                                QStringLiteral("user_data"),
                                QStringLiteral("is_logged_in"),
                                QStringLiteral("has_active_subscription"),
                                QStringLiteral("cached_is_trial"),
                                QStringLiteral("subscription_cache_timestamp"),
                                QStringLiteral("pendingVerificationEmail"),
                                QStringLiteral("lastUserDataFetch"),
                                QStringLiteral("cachedUserData")};
    for (const QString &item : clearedItems)
        clearedDefaults << QStringLiteral("OstrelSecure_") + item;
    for (const QString &key : clearedDefaults)
        if (!f.fake.defaults.contains(key))
            f.fake.defaults.setValue(key, QStringLiteral("x"));

    const QStringList keptDefaults{QStringLiteral("OstrelDeviceId"), QStringLiteral("OstrelKillSwitch"),
                                   QStringLiteral("OstrelRecentLocations"),
                                   QStringLiteral("OstrelSecure_remembered_password_ann@example.com"),
                                   QStringLiteral("OstrelSecure_other")};
    for (const QString &key : keptDefaults)
        if (!f.fake.defaults.contains(key))
            f.fake.defaults.setValue(key, QStringLiteral("keep"));

    f.sm().clearSession();

    for (const QString &item : clearedItems)
        QVERIFY2(!f.keychainItem(item), qPrintable(item));
    for (const QString &key : clearedDefaults)
        QVERIFY2(!f.fake.defaults.contains(key), qPrintable(key));
    for (const QString &key : keptDefaults)
        QVERIFY2(f.fake.defaults.contains(key), qPrintable(key));

    QCOMPARE(f.sm().deviceId(), deviceId);
    QCOMPARE(f.sm().getRememberedPasswordForEmail(QStringLiteral("ann@example.com")),
             QStringLiteral("pw-ann"));
    QVERIFY(!f.sm().hasResumableSession());
    QVERIFY(!f.sm().getUserData());
}

void TestSessionStore::deviceIdFormatAndLifetime()
{
    SessionFixture f;
    const QString id = f.sm().deviceId();
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QVERIFY2(canonical.match(id).hasMatch(), qPrintable(id));
    QCOMPARE(f.fake.defaults.stringForKey(QStringLiteral("OstrelDeviceId")), id);

    // The same installation keeps it; another installation gets its own.
    SessionManager again(f.fake.platform);
    QCOMPARE(again.deviceId(), id);
    SessionFixture other;
    QVERIFY(other.sm().deviceId() != id);

    f.fake.defaults.setValue(QStringLiteral("OstrelDeviceId"), QString());
    const QString replaced = f.sm().deviceId();
    QVERIFY(canonical.match(replaced).hasMatch());
    QVERIFY(replaced != id);
}

void TestSessionStore::keychainTextMustBeUtf8()
{
    SessionFixture f;
    f.sm().setLoginStatus(true);
    f.fake.keychain.seed(QStringLiteral("auth_token"), QByteArray("ab\xff\xfe"));
    f.fake.keychain.seed(QStringLiteral("vpn_username"), QByteArray("\xc3(")); // truncated sequence
    f.relaunch();
    QCOMPARE(f.sm().getAuthToken(), QString());
    QVERIFY(!f.sm().hasResumableSession());
    QCOMPARE(f.sm().getVpnUsername(), QString());

    const QString accented = QStringLiteral("p\u00e4ss\u2014w\U0001F511");
    f.sm().setValueInKeychain(accented, QStringLiteral("vpn_password"));
    QCOMPARE(f.keychainItem(QStringLiteral("vpn_password")), accented.toUtf8());
    QCOMPARE(f.sm().getVpnPassword(), accented);
}

void TestSessionStore::vpnCredentialsNeedBothParts()
{
    SessionFixture f;
    f.sm().setVpnUsername(QStringLiteral("u1"), QStringLiteral("p1"));
    f.sm().setVpnUsername(QStringLiteral("u2"), QString());
    f.sm().setVpnUsername(QString(), QStringLiteral("p2"));
    QCOMPARE(f.sm().getVpnUsername(), QStringLiteral("u1"));
    QCOMPARE(f.sm().getVpnPassword(), QStringLiteral("p1"));
    f.sm().setVpnUsername(QStringLiteral("u3"), QStringLiteral("p3"));
    QCOMPARE(f.sm().getVpnUsername(), QStringLiteral("u3"));
    QCOMPARE(f.sm().getVpnPassword(), QStringLiteral("p3"));
}

void TestSessionStore::rememberedPasswordNeedsBothParts()
{
    SessionFixture f;
    f.sm().setRememberedPassword(QStringLiteral("pw"), QStringLiteral("a@x.test"));
    f.sm().setRememberedPassword(QString(), QStringLiteral("a@x.test"));
    f.sm().setRememberedPassword(QStringLiteral("other"), QString());
    QCOMPARE(f.keychainText(QStringLiteral("remembered_password_a@x.test")), QStringLiteral("pw"));
    QCOMPARE(f.sm().getRememberedPasswordForEmail(QStringLiteral("a@x.test")), QStringLiteral("pw"));
    QCOMPARE(f.sm().getRememberedPasswordForEmail(QStringLiteral("b@x.test")), QString());
    QCOMPARE(f.sm().getRememberedPasswordForEmail(QString()), QString());
    QVERIFY(!f.keychainItem(QStringLiteral("remembered_password_")));
}

void TestSessionStore::userIdAndEmail_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("email");

    QTest::newRow("id and email") << QByteArray(R"({"id":"a1","_id":"b2","email":"e@x.test"})") << "a1"
                                  << "e@x.test";
    QTest::newRow("_id fallback") << QByteArray(R"({"_id":"b2"})") << "b2"
                                  << "";
    QTest::newRow("numeric id") << QByteArray(R"({"id":17})") << "17"
                                << "";
    // An "id" that is there but holds nothing usable leaves "_id" to answer.
    QTest::newRow("null id") << QByteArray(R"({"id":null,"_id":"b2"})") << "b2"
                             << "";
    QTest::newRow("object id") << QByteArray(R"({"id":{"$oid":"a1"},"_id":"b2"})") << "b2"
                               << "";
    QTest::newRow("array id") << QByteArray(R"({"id":["a1"],"_id":"b2"})") << "b2"
                              << "";
    QTest::newRow("empty id") << QByteArray(R"({"id":"","_id":"b2"})") << "b2"
                              << "";
    QTest::newRow("numeric _id") << QByteArray(R"({"id":true,"_id":42})") << "42"
                                 << "";
    QTest::newRow("neither usable") << QByteArray(R"({"id":null,"_id":{}})") << ""
                                    << "";
    QTest::newRow("email not text") << QByteArray(R"({"email":5})") << ""
                                    << "";
    QTest::newRow("not JSON any more") << QByteArray("{broken") << ""
                                       << "";
    QTest::newRow("JSON but not an object") << QByteArray("[1,2]") << ""
                                            << "";
}

void TestSessionStore::userIdAndEmail()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, id);
    QFETCH(QString, email);

    SessionFixture f;
    f.fake.defaults.setValue(QStringLiteral("user_data"), stored);
    QCOMPARE(f.sm().getUserId(), id);
    QCOMPARE(f.sm().getUserEmail(), email);
}

QTEST_GUILESS_MAIN(TestSessionStore)
#include "tst_session_store.moc"
