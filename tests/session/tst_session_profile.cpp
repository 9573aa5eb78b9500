#include "sessionfixture.h"

#include <QTest>

namespace {
const QString kMe = QStringLiteral("/api/auth/me");
const QString kProfile = QStringLiteral("/api/auth/profile");
const QString kRefresh = QStringLiteral("/api/auth/refresh-token");

HttpResponse profileAnswer(const QJsonObject &data)
{
    return FakeHttp::json(200, {{QStringLiteral("data"), data}});
}

struct Outcome
{
    int calls = 0;
    std::optional<QJsonObject> profile;
    std::optional<OstrelError> error;

    SessionManager::ProfileCompletion recorder()
    {
        return [this](std::optional<QJsonObject> p, std::optional<OstrelError> e) {
            ++calls;
            profile = std::move(p);
            error = std::move(e);
        };
    }
};
} // namespace

class TestSessionProfile : public QObject
{
    Q_OBJECT

private slots:
    void mergeKeepsStoredValuesForNull();
    void vpnCredentialsFromProfile_data();
    void vpnCredentialsFromProfile();
    void expiredTokenRefreshesOnceAndRetries();
    void retryRefusedAgainReportsStatus_data();
    void retryRefusedAgainReportsStatus();
    void refreshFailureReportsSessionExpired();
    void failedFetchChangesNothing_data();
    void failedFetchChangesNothing();
    void updateSuccessMergesAndRefetches();
    void updateFailures_data();
    void updateFailures();
    void updateRefreshesExpiredToken();
    void vpnCredentialsDeadline();
    void vpnCredentialsAnsweredByFetch();
};

void TestSessionProfile::mergeKeepsStoredValuesForNull()
{
    SessionFixture f;
    f.signIn(QStringLiteral("a"), QStringLiteral("r"),
             {{QStringLiteral("id"), QStringLiteral("u1")},
              {QStringLiteral("name"), QStringLiteral("Ann")},
              {QStringLiteral("plan"), QStringLiteral("keep me")}});
    f.fake.time.advance(5000);
    f.fake.http.on(
        "GET", kMe,
        profileAnswer({{QStringLiteral("name"), QJsonValue::Null},
                       {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                       {QStringLiteral("username"), QStringLiteral("ann")},
                       {QStringLiteral("vpnCredentials"),
                        QJsonObject{{QStringLiteral("username"), QStringLiteral("vpn-ann")},
                                    {QStringLiteral("password"), QStringLiteral("vpn-secret")}}}}));
    Outcome out;
    f.sm().fetchUserProfile(out.recorder());
    f.fake.settle();

    const QJsonObject merged{{QStringLiteral("id"), QStringLiteral("u1")},
                             {QStringLiteral("name"), QStringLiteral("Ann")},
                             {QStringLiteral("plan"), QStringLiteral("keep me")},
                             {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                             {QStringLiteral("username"), QStringLiteral("ann")}};
    QCOMPARE(out.calls, 1);
    QVERIFY(!out.error);
    QCOMPARE(out.profile, merged);
    QCOMPARE(f.sm().getUserData(), merged);
    QCOMPARE(f.sm().getVpnUsername(), QStringLiteral("vpn-ann"));
    QCOMPARE(f.sm().getVpnPassword(), QStringLiteral("vpn-secret"));
    QCOMPARE(QJsonDocument::fromJson(f.fake.defaults.dataForKey(QStringLiteral("cachedUserData"))).object(),
             merged);
    QCOMPARE(f.fake.defaults.dateForKey(QStringLiteral("lastUserDataFetch")), f.fake.time.now());

    // A later profile with a real name replaces it; the secret never lands in the defaults.
    f.fake.http.on("GET", kMe, profileAnswer({{QStringLiteral("name"), QStringLiteral("Alex")}}));
    f.sm().fetchUserProfile(out.recorder());
    f.fake.settle();
    QCOMPARE(f.sm().getUserData()->value(QStringLiteral("name")).toString(), QStringLiteral("Alex"));
    QVERIFY(!f.fake.defaults.dataForKey(QStringLiteral("user_data")).contains("vpn-secret"));
    QVERIFY(!f.fake.defaults.dataForKey(QStringLiteral("cachedUserData")).contains("vpnCredentials"));
}

void TestSessionProfile::vpnCredentialsFromProfile_data()
{
    QTest::addColumn<QJsonValue>("credentials");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");

    const auto creds = [](const QJsonValue &u, const QJsonValue &p) {
        return QJsonValue(QJsonObject{{QStringLiteral("username"), u}, {QStringLiteral("password"), p}});
    };
    QTest::newRow("both given") << creds(QStringLiteral("new-u"), QStringLiteral("new-p")) << "new-u"
                                << "new-p";
    QTest::newRow("empty password") << creds(QStringLiteral("new-u"), QString()) << "old-u"
                                    << "old-p";
    QTest::newRow("null user name") << creds(QJsonValue::Null, QStringLiteral("new-p")) << "old-u"
                                    << "old-p";
    QTest::newRow("number password") << creds(QStringLiteral("new-u"), 1234) << "old-u"
                                     << "old-p";
    QTest::newRow("not an object") << QJsonValue(QStringLiteral("new-u:new-p")) << "old-u"
                                   << "old-p";
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "old-u"
                            << "old-p";
}

void TestSessionProfile::vpnCredentialsFromProfile()
{
    QFETCH(QJsonValue, credentials);
    QFETCH(QString, username);
    QFETCH(QString, password);

    SessionFixture f;
    f.signIn();
    f.sm().setVpnUsername(QStringLiteral("old-u"), QStringLiteral("old-p"));
    QJsonObject data{{QStringLiteral("id"), QStringLiteral("u1")}};
    if (!credentials.isUndefined())
        data.insert(QStringLiteral("vpnCredentials"), credentials);
    f.fake.http.on("GET", kMe, profileAnswer(data));
    Outcome out;
    f.sm().fetchUserProfile(out.recorder());
    f.fake.settle();

    QCOMPARE(out.calls, 1);
    QVERIFY(out.profile);
    QVERIFY(!out.profile->contains(QStringLiteral("vpnCredentials")));
    QVERIFY(!f.sm().getUserData()->contains(QStringLiteral("vpnCredentials")));
    QCOMPARE(f.sm().getVpnUsername(), username);
    QCOMPARE(f.sm().getVpnPassword(), password);
}

void TestSessionProfile::expiredTokenRefreshesOnceAndRetries()
{
    SessionFixture f;
    f.signIn(QStringLiteral("stale"), QStringLiteral("refresh-1"));
    f.fake.http.onSequence("GET", kMe,
                           {FakeHttp::json(401, {{QStringLiteral("message"), QStringLiteral("jwt expired")}}),
                            profileAnswer({{QStringLiteral("name"), QStringLiteral("Fresh")}})});
    f.fake.http.on("POST", kRefresh,
                   FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("fresh")}}));

    Outcome out;
    f.sm().fetchUserProfile(out.recorder());
    f.fake.settle();

    QCOMPARE(out.calls, 1);
    QVERIFY(!out.error);
    QCOMPARE(out.profile->value(QStringLiteral("name")).toString(), QStringLiteral("Fresh"));
    QCOMPARE(f.fake.http.count("GET", kMe), 2);
    QCOMPARE(f.fake.http.count("POST", kRefresh), 1);
    QCOMPARE(f.fake.http.requests.at(0).header("Authorization"), QByteArray("Bearer stale"));
    QCOMPARE(f.fake.http.last(kMe).header("Authorization"), QByteArray("Bearer fresh"));
    QCOMPARE(f.fake.http.last(kMe).timeoutMs, 15000);
}

void TestSessionProfile::retryRefusedAgainReportsStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("401") << 401;
    QTest::newRow("403") << 403;
}

void TestSessionProfile::retryRefusedAgainReportsStatus()
{
    QFETCH(int, status);

    SessionFixture f;
    f.signIn();
    f.fake.http.on("GET", kMe, FakeHttp::json(status, {{QStringLiteral("message"), QStringLiteral("no")}}));
    f.fake.http.on("POST", kRefresh,
                   FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("fresh")}}));

    Outcome out;
    f.sm().fetchUserProfile(out.recorder());
    f.fake.settle();

    QCOMPARE(out.calls, 1);
    QVERIFY(!out.profile);
    QVERIFY(out.error);
    QCOMPARE(out.error->description, QStringLiteral("HTTP %1").arg(status));
    QCOMPARE(out.error->code, status);
    QCOMPARE(out.error->domain, QStringLiteral("SessionManager"));
    QCOMPARE(f.fake.http.count("GET", kMe), 2);
    QCOMPARE(f.fake.http.count("POST", kRefresh), 1);
}

void TestSessionProfile::refreshFailureReportsSessionExpired()
{
    SessionFixture f;
    f.signIn(QStringLiteral("stale"), QStringLiteral("refresh-1"));
    f.sm().setVpnUsername(QStringLiteral("vu"), QStringLiteral("vp"));
    const auto user = f.sm().getUserData();
    f.fake.http.on("GET", kMe, FakeHttp::json(403, {}));
    f.fake.http.on("POST", kRefresh, FakeHttp::json(401, {}));

    Outcome out;
    f.sm().fetchUserProfile(out.recorder());
    f.fake.settle();

    QCOMPARE(out.calls, 1);
    QVERIFY(!out.profile);
    QCOMPARE(out.error->description, QStringLiteral("Session expired"));
    QCOMPARE(out.error->code, 403);
    QCOMPARE(f.fake.http.count("GET", kMe), 1);
    QVERIFY(f.sm().hasResumableSession());
    QCOMPARE(f.sm().getAuthToken(), QStringLiteral("stale"));
    QCOMPARE(f.sm().getUserData(), user);
    QCOMPARE(f.sm().getVpnUsername(), QStringLiteral("vu"));
}

void TestSessionProfile::failedFetchChangesNothing_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");

    QTest::newRow("transport error") << FakeHttp::transportError(QStringLiteral("offline")) << 0 << "offline";
    QTest::newRow("server error") << FakeHttp::json(500, {{QStringLiteral("data"), QJsonObject{}}}) << 500
                                  << "HTTP 500";
    QTest::newRow("200 without data")
        << FakeHttp::json(200, {{QStringLiteral("name"), QStringLiteral("x")}}) << 200 << "HTTP 200";
    QTest::newRow("200 data not an object")
        << FakeHttp::json(200, {{QStringLiteral("data"), QStringLiteral("x")}}) << 200 << "HTTP 200";
    QTest::newRow("200 not JSON") << FakeHttp::text(200, "<html/>") << 200 << "HTTP 200";
    QTest::newRow("404 with profile data")
        << FakeHttp::json(
               404, {{QStringLiteral("data"), QJsonObject{{QStringLiteral("name"), QStringLiteral("x")}}}})
        << 404 << "HTTP 404";
}

void TestSessionProfile::failedFetchChangesNothing()
{
    QFETCH(HttpResponse, answer);
    QFETCH(int, code);
    QFETCH(QString, description);

    SessionFixture f;
    f.signIn();
    f.sm().setVpnUsername(QStringLiteral("vu"), QStringLiteral("vp"));
    f.sm().cacheUserProfile({{QStringLiteral("name"), QStringLiteral("Ann")}});
    const auto user = f.sm().getUserData();
    const QByteArray copy = f.fake.defaults.dataForKey(QStringLiteral("cachedUserData"));
    const auto copiedAt = f.fake.defaults.dateForKey(QStringLiteral("lastUserDataFetch"));
    f.fake.time.advance(1000);
    f.fake.http.on("GET", kMe, answer);

    Outcome out;
    f.sm().fetchUserProfile(out.recorder());
    f.fake.settle();

    QCOMPARE(out.calls, 1);
    QVERIFY(!out.profile);
    QCOMPARE(out.error->code, code);
    QCOMPARE(out.error->description, description);
    QCOMPARE(f.fake.http.count("POST", kRefresh), 0);
    QCOMPARE(f.sm().getUserData(), user);
    QCOMPARE(f.sm().getVpnUsername(), QStringLiteral("vu"));
    QCOMPARE(f.fake.defaults.dataForKey(QStringLiteral("cachedUserData")), copy);
    QCOMPARE(f.fake.defaults.dateForKey(QStringLiteral("lastUserDataFetch")), copiedAt);
}

void TestSessionProfile::updateSuccessMergesAndRefetches()
{
    SessionFixture f;
    f.signIn();
    f.fake.http.on("PUT", kProfile, FakeHttp::text(204, {}));
    f.fake.http.hold("GET", kMe);

    int calls = 0;
    bool success = false;
    f.sm().updateUserProfile({{QStringLiteral("name"), QStringLiteral("Annie")}},
                             [&](bool ok, std::optional<OstrelError> e) {
                                 ++calls;
                                 success = ok && !e;
                             });
    f.fake.settle();

    QCOMPARE(calls, 1);
    QVERIFY(success);
    const HttpRequest put = f.fake.http.last(kProfile);
    QCOMPARE(put.method, QByteArray("PUT"));
    QCOMPARE(put.timeoutMs, 30000);
    QCOMPARE(put.header("Authorization"), QByteArray("Bearer access-1"));
    QCOMPARE(SessionFixture::bodyOf(put), (QJsonObject{{QStringLiteral("name"), QStringLiteral("Annie")}}));
    QCOMPARE(f.sm().getUserData()->value(QStringLiteral("name")).toString(), QStringLiteral("Annie"));
    QCOMPARE(f.sm().getUserId(), QStringLiteral("u1"));

    // The background refetch was sent; when it fails, the local merge stays.
    QCOMPARE(f.fake.http.count("GET", kMe), 1);
    f.fake.http.release(FakeHttp::json(500, {}));
    f.fake.settle();
    QCOMPARE(f.sm().getUserData()->value(QStringLiteral("name")).toString(), QStringLiteral("Annie"));
    QCOMPARE(calls, 1);
}

void TestSessionProfile::updateFailures_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("description");

    QTest::newRow("backend message") << FakeHttp::json(400, {{QStringLiteral("message"),
                                                              QStringLiteral("Name too long")}})
                                     << "Name too long";
    QTest::newRow("no message") << FakeHttp::json(500, {{QStringLiteral("error"), QStringLiteral("x")}})
                                << "Couldn't update profile. Try again.";
    QTest::newRow("message not text")
        << FakeHttp::json(422, {{QStringLiteral("message"), 7}}) << "Couldn't update profile. Try again.";
    QTest::newRow("body not JSON") << FakeHttp::text(502, "Bad Gateway")
                                   << "Couldn't update profile. Try again.";
    QTest::newRow("transport error") << FakeHttp::transportError(QStringLiteral("offline")) << "offline";
}

void TestSessionProfile::updateFailures()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, description);

    SessionFixture f;
    f.signIn();
    const auto user = f.sm().getUserData();
    f.fake.http.on("PUT", kProfile, answer);

    int calls = 0;
    std::optional<OstrelError> error;
    bool success = true;
    f.sm().updateUserProfile({{QStringLiteral("name"), QStringLiteral("Annie")}},
                             [&](bool ok, std::optional<OstrelError> e) {
                                 ++calls;
                                 success = ok;
                                 error = e;
                             });
    f.fake.settle();

    QCOMPARE(calls, 1);
    QVERIFY(!success);
    QCOMPARE(error->description, description);
    QCOMPARE(error->code, answer.status);
    QCOMPARE(f.sm().getUserData(), user);
    QCOMPARE(f.fake.http.count("GET", kMe), 0);
}

void TestSessionProfile::updateRefreshesExpiredToken()
{
    SessionFixture f;
    f.signIn(QStringLiteral("stale"), QStringLiteral("refresh-1"));
    const QJsonObject fields{{QStringLiteral("name"), QStringLiteral("Annie")}};
    f.fake.http.onSequence("PUT", kProfile,
                           {FakeHttp::json(401, {{QStringLiteral("message"), QStringLiteral("jwt expired")}}),
                            FakeHttp::text(204, {})});
    f.fake.http.on("POST", kRefresh,
                   FakeHttp::json(200, {{QStringLiteral("accessToken"), QStringLiteral("fresh")}}));
    f.fake.http.hold("GET", kMe);

    int calls = 0;
    bool success = false;
    f.sm().updateUserProfile(fields, [&](bool ok, std::optional<OstrelError> e) {
        ++calls;
        success = ok && !e;
    });
    f.fake.settle();

    QCOMPARE(calls, 1);
    QVERIFY(success);
    QCOMPARE(f.fake.http.count("POST", kRefresh), 1);
    QCOMPARE(f.fake.http.count("PUT", kProfile), 2);
    const HttpRequest retry = f.fake.http.last(kProfile);
    QCOMPARE(retry.header("Authorization"), QByteArray("Bearer fresh"));
    QCOMPARE(SessionFixture::bodyOf(retry), fields);
    QCOMPARE(f.sm().getUserData()->value(QStringLiteral("name")).toString(), QStringLiteral("Annie"));
}

void TestSessionProfile::vpnCredentialsDeadline()
{
    SessionFixture f;
    f.signIn();
    f.fake.http.hold("GET", kMe);

    int calls = 0;
    f.sm().refreshVpnCredentials([&] { ++calls; });
    f.fake.time.advance(5999);
    QCOMPARE(calls, 0);
    f.fake.time.advance(1);
    QCOMPARE(calls, 1);

    // The backend answers long after; the credentials still arrive, the caller is not told twice.
    f.fake.time.advance(30'000);
    f.fake.http.release(
        profileAnswer({{QStringLiteral("vpnCredentials"),
                        QJsonObject{{QStringLiteral("username"), QStringLiteral("late-u")},
                                    {QStringLiteral("password"), QStringLiteral("late-p")}}}}));
    f.fake.time.advance(60'000);
    QCOMPARE(calls, 1);
    QCOMPARE(f.fake.http.count("GET", kMe), 1);
    QCOMPARE(f.sm().getVpnUsername(), QStringLiteral("late-u"));
}

void TestSessionProfile::vpnCredentialsAnsweredByFetch()
{
    SessionFixture f;
    f.signIn();
    f.fake.http.on("GET", kMe, FakeHttp::transportError());

    int calls = 0;
    f.sm().refreshVpnCredentials([&] { ++calls; });
    f.fake.settle();
    QCOMPARE(calls, 1);
    QCOMPARE(f.fake.time.pendingCount(), std::size_t(0)); // the deadline went with the answer
    f.fake.time.advance(10'000);
    QCOMPARE(calls, 1);
}

QTEST_GUILESS_MAIN(TestSessionProfile)
#include "tst_session_profile.moc"
