// The account endpoints driven in-process with a hand-moved clock: the devices list and signing a
// device out (its tokens end with it), the password change, the scheduled deletion and TV codes.

#include "sandbox/sandboxrequest.h"
#include "sandbox/sandboxservice.h"
#include "sandbox/sandboxstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// No test signs up, so the service must already offer this account after opening on a folder
// without saved state.
const QString demoEmail = QStringLiteral("demo@ostrel.test");
const QString demoPassword = QStringLiteral("OstrelDemo-2026");
const QByteArray macAgent = "OstrelVPN-macOS/1.0";

// A body that is not a JSON object gives an empty object, so later lookups read as empty and the
// comparisons fail.
QJsonObject json(const SandboxResponse &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

// Requests go straight into SandboxService::handle(), with no socket between. The tests share the
// folder, the clock and the service held here, and init() puts all three back to a known start, so
// the tests do not depend on their order.
class TestSandboxAccountApi : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The service reads this through the clock callback, so assigning it moves time at once for a
    // service that is already open.
    QDateTime m_now;
    // Declared last so that it is destroyed first, while the clock and the folder it uses still
    // exist.
    std::unique_ptr<SandboxService> m_service;

    // Opens a service on whatever state the folder holds. It deliberately clears nothing, which
    // lets the restart test call it again and find the earlier data.
    void openService()
    {
        SandboxConfig config;
        config.stateDir = m_dir.path();
        config.passwordCost = 1000;
        config.clock = [this] { return m_now; };
        m_service = std::make_unique<SandboxService>(config);
        QString error;
        QVERIFY2(m_service->open(&error), qPrintable(error));
    }

    // Builds one request as an app would send it. An empty body object sends no body and an empty
    // token sends no Authorization header; the device id says which device is calling.
    SandboxResponse call(const QByteArray &method, const QString &path, const QJsonObject &body,
                         const QString &token, const QByteArray &deviceId = "MAC-1")
    {
        SandboxRequest r;
        r.method = method;
        r.path = path;
        if (!body.isEmpty())
            r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        r.headers = {{"User-Agent", macAgent}, {"X-Device-ID", deviceId}};
        if (!token.isEmpty())
            r.headers.append({"Authorization", "Bearer " + token.toLatin1()});
        return m_service->handle(r);
    }
    // A refused login gives an object without accessToken, which the password tests use as their
    // sign of failure.
    QJsonObject login(const QString &password = demoPassword)
    {
        return json(call("POST", QStringLiteral("/api/auth/login"),
                         {{"email", demoEmail}, {"password", password}}, QString()));
    }
    // Besides returning the list, the call makes the given device id appear on the account, and
    // some tests call it for that alone. A status other than 200 gives an empty list.
    QJsonArray devices(const QString &token, const QByteArray &deviceId = "MAC-1")
    {
        const SandboxResponse r = call("GET", QStringLiteral("/api/sessions"), {}, token, deviceId);
        return r.status == 200 ? json(r).value("sessions").toArray() : QJsonArray();
    }
    // Returns the first match, or an empty object when there is none, so callers can test
    // isEmpty().
    static QJsonObject find(const QJsonArray &list, const QString &key, const QString &value)
    {
        for (const QJsonValue &v : list)
            if (v.toObject().value(key).toString() == value)
                return v.toObject();
        return {};
    }
    // Stands for the TV's side: the request carries no token or device id. An empty string means
    // that no code was issued.
    QString mintTvCode()
    {
        SandboxRequest r;
        r.method = "POST";
        r.path = QStringLiteral("/_sandbox/tv-codes");
        const SandboxResponse answer = m_service->handle(r);
        return answer.status == 201 ? json(answer).value("code").toString() : QString();
    }

private slots:
    // Qt Test calls this before each test function and each data row. The saved state has to go
    // before openService(), which would otherwise load the previous test's accounts and devices.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(m_dir.filePath("state.json"));
        m_now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        openService();
    }

    void devicesListTheCallerAndTheAccountsOtherDevices()
    {
        const QString token = login().value("accessToken").toString();
        const QJsonArray list = devices(token);
        // The calling Mac plus three devices the service adds by itself.
        QCOMPARE(list.size(), 4);
        const QJsonObject mac = find(list, "deviceId", "MAC-1");
        QCOMPARE(mac.value("isCurrent").toBool(), true);
        QCOMPARE(mac.value("os").toString(), QString("macOS"));
        QCOMPARE(mac.value("lastActive").toString(), QString("2026-06-01T12:00:00.000Z"));
        QVERIFY(!find(list, "device", "mobile").isEmpty());
        QCOMPARE(find(list, "device", "smarttv").value("os").toString(), QString("Unknown OS"));
        // Counts over the whole list, because finding the Mac marked as current would not show
        // that the others are unmarked.
        int current = 0;
        for (const QJsonValue &v : list)
            current += v.toObject().value("isCurrent").toBool() ? 1 : 0;
        QCOMPARE(current, 1);
        // Asking again neither duplicates this Mac nor seeds the others twice.
        QCOMPARE(devices(token).size(), 4);
    }

    void signingADeviceOutEndsItsTokens()
    {
        // Two logins give two separate token pairs, so ending one can be told apart from ending
        // the other.
        const QJsonObject mine = login();
        const QJsonObject other = login();
        const QString token = mine.value("accessToken").toString();
        const QString otherToken = other.value("accessToken").toString();
        devices(otherToken, "LAPTOP-2"); // the other device shows up by using the account
        const QJsonArray list = devices(token);
        // The four usual entries plus LAPTOP-2.
        QCOMPARE(list.size(), 5);
        const QString otherId = find(list, "deviceId", "LAPTOP-2").value("id").toString();
        QVERIFY(!otherId.isEmpty());

        QCOMPARE(call("DELETE", "/api/sessions/" + otherId, {}, token).status, 200);
        QVERIFY(find(devices(token), "deviceId", "LAPTOP-2").isEmpty());
        QCOMPARE(call("GET", "/api/auth/me", {}, otherToken, "LAPTOP-2").status, 401);
        // The refresh token must end along with the access token, or the signed-out device could
        // fetch itself a new one.
        const SandboxResponse refresh =
            call("POST", "/api/auth/refresh-token",
                 {{"refreshToken", other.value("refreshToken").toString()}}, QString());
        QCOMPARE(refresh.status, 401);
        // This Mac is untouched; an id that is gone or another account's is not found.
        QCOMPARE(call("GET", "/api/auth/me", {}, token).status, 200);
        QCOMPARE(call("DELETE", "/api/sessions/" + otherId, {}, token).status, 404);
        QCOMPARE(call("DELETE", "/api/sessions/ses_nothing", {}, token).status, 404);
    }

    void passwordChange_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("updated");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong current password") << "Nope-2026-nope"
                                                << "Brand-New-Pass-1" << 400;
        // A wrong current password is answered with 400, a new password that cannot be accepted
        // with 422.
        QTest::newRow("weak new password") << demoPassword << "short" << 422;
        QTest::newRow("same as before") << demoPassword << demoPassword << 422;
        QTest::newRow("accepted") << demoPassword << "Brand-New-Pass-1" << 200;
    }
    void passwordChange()
    {
        QFETCH(QString, current);
        QFETCH(QString, updated);
        QFETCH(int, status);
        const QString token = login().value("accessToken").toString();
        const SandboxResponse r = call("PUT", "/api/auth/password",
                                       {{"currentPassword", current}, {"newPassword", updated}}, token);
        QCOMPARE(r.status, status);
        QVERIFY(!json(r).value("message").toString().isEmpty());
        // The new hash replaces the old one only when the change is accepted.
        QCOMPARE(login().contains("accessToken"), status != 200);
        // In the "same as before" row the change is refused, yet logging in with the new password
        // works because it is still the old one; the second condition allows for that.
        QCOMPARE(login(updated).contains("accessToken"), status == 200 || updated == demoPassword);
    }

    void deletionIsScheduledOnceAndSignsEveryDeviceOut()
    {
        const QString token = login().value("accessToken").toString();
        // A wrong password is refused without ending the token, which the next call uses again.
        SandboxResponse r = call("POST", "/api/users/me/delete", {{"password", "wrong-password"}}, token);
        QCOMPARE(r.status, 401);
        r = call("POST", "/api/users/me/delete", {{"password", demoPassword}, {"reason", "other: Too slow"}},
                 token);
        QCOMPARE(r.status, 200);
        // Reads the stored account directly, since the deletion has just ended the token.
        const QJsonObject account =
            *m_service->store().account(m_service->store().accountIdByEmail(demoEmail));
        // The stored time is the moment of the request, equal to the clock set in init().
        QCOMPARE(account.value("deletionScheduledAt").toString(), QString("2026-06-01T12:00:00.000Z"));
        QCOMPARE(account.value("deletionReason").toString(), QString("other: Too slow"));
        QCOMPARE(call("GET", "/api/auth/me", {}, token).status, 401);

        // Logging in still works after the deletion is scheduled, so the second request reaches
        // the 409 instead of stopping at a missing token.
        const QString again = login().value("accessToken").toString();
        QCOMPARE(call("POST", "/api/users/me/delete", {{"password", demoPassword}}, again).status, 409);
    }

    void deletionRefusesAfterRepeatedWrongPasswords()
    {
        const QString token = login().value("accessToken").toString();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(call("POST", "/api/users/me/delete", {{"password", "wrong-password"}}, token).status,
                     401);
        // After five failures even the right password gets 429, so the count is checked before the
        // password counts.
        QCOMPARE(call("POST", "/api/users/me/delete", {{"password", demoPassword}}, token).status, 429);
        // 900 seconds later the same request passes, which also shows that the 401 answers above
        // came from the password and not the token.
        m_now = m_now.addSecs(15 * 60);
        QCOMPARE(call("POST", "/api/users/me/delete", {{"password", demoPassword}}, token).status, 200);
    }

    void tvCodes()
    {
        const QString token = login().value("accessToken").toString();
        const QString code = mintTvCode();
        // The code is text because it may start with zeros, which a number would drop.
        QVERIFY(QRegularExpression("^[0-9]{6}$").match(code).hasMatch());
        QCOMPARE(call("POST", "/api/tv/link", {{"code", code}}, token).status, 200);
        QCOMPARE(find(devices(token), "os", "Fire TV").value("device").toString(), QString("tv"));
        // One use only; a code that was never issued fails alike.
        QCOMPARE(call("POST", "/api/tv/link", {{"code", code}}, token).status, 404);
        // Six characters, but one is a space: a malformed code gives 400, an unknown one 404.
        QCOMPARE(call("POST", "/api/tv/link", {{"code", "12 456"}}, token).status, 400);

        const QString expiring = mintTvCode();
        // At exactly 600 seconds the code is already dead, so its lifetime excludes the end point.
        m_now = m_now.addSecs(600);
        QCOMPARE(call("POST", "/api/tv/link", {{"code", expiring}}, token).status, 404);
    }

    void tvLinkRefusesAfterRepeatedWrongCodes()
    {
        const QString token = login().value("accessToken").toString();
        const QString code = mintTvCode();
        // Picks a code that cannot equal the minted one, so the five failures are certain.
        const QString wrong = code == "000000" ? "000001" : "000000";
        for (int i = 0; i < 5; ++i)
            QCOMPARE(call("POST", "/api/tv/link", {{"code", wrong}}, token).status, 404);
        // The right code is refused during the wait, but must not be used up by it, because the
        // same code links at the end.
        const SandboxResponse refused = call("POST", "/api/tv/link", {{"code", code}}, token);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.header("Retry-After"), QByteArray("60"));
        // Waiting exactly the Retry-After value has to be enough.
        m_now = m_now.addSecs(60);
        QCOMPARE(call("POST", "/api/tv/link", {{"code", code}}, token).status, 200);
    }

    void devicesAndGrantsSurviveARestart()
    {
        const QJsonObject other = login();
        const QString token = login().value("accessToken").toString();
        devices(other.value("accessToken").toString(), "LAPTOP-2");
        // Ends the first service before the second opens, so tokens and devices can pass between
        // them only through the folder.
        m_service.reset();
        openService();
        const QString otherId = find(devices(token), "deviceId", "LAPTOP-2").value("id").toString();
        QVERIFY(!otherId.isEmpty());
        QCOMPARE(call("DELETE", "/api/sessions/" + otherId, {}, token).status, 200);
        // The tie between the laptop and its token must be saved as well; with only the list
        // restored, this old token would outlive the sign-out.
        QCOMPARE(call("GET", "/api/auth/me", {}, other.value("accessToken").toString(), "LAPTOP-2").status,
                 401);
    }
};

QTEST_GUILESS_MAIN(TestSandboxAccountApi)
#include "tst_sandbox_accountapi.moc"
