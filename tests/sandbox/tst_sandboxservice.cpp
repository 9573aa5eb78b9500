// The service driven in-process with a hand-moved clock: code expiry, rate windows,
// token lifetimes, answer shapes, the request log and the state file.

#include "sandbox/sandboxrequest.h"
#include "sandbox/sandboxservice.h"
#include "sandbox/sandboxstore.h"
#include "sandbox/sdkapi.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Present after every open on an empty folder, so tests can sign in without registering or
// verifying first.
const QString demoEmail = QStringLiteral("demo@ostrel.test");
const QString demoPassword = QStringLiteral("OstrelDemo-2026");
// openService() sets no key in the configuration, so this has to match what the service accepts by
// default.
const QByteArray sdkKey = "sandbox-sdk-secret";
// Low, so that every sign-in and registration here is quick.
constexpr int testPasswordCost = 1000;

// A body that is not a JSON object turns into an empty object. Lookups then give empty values and
// the checks fail with a clear difference.
QJsonObject json(const SandboxResponse &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

// Runs SandboxService without a process or a network: call() builds a request, hands it to
// handle() and gets the response back directly. Time is the member m_now, which the service reads
// through its clock, so a test steps over minutes or days with advance(). init() deletes the saved
// state, resets the clock and opens a new service before each row. Tests look at results through
// the answers, through the store and in state.json, and call openService() again to act out a
// restart.
class TestSandboxService : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole run. What a test leaves in it is seen by the next, except for
    // state.json, which init() removes.
    QTemporaryDir m_dir;
    QDateTime m_now;
    // Declared last and so destroyed first, while the clock value and the folder it uses still
    // exist.
    std::unique_ptr<SandboxService> m_service;

    // Can be called in the middle of a test. The new service then has the same folder and the same
    // time but knows just what was saved.
    void openService()
    {
        SandboxConfig config;
        config.stateDir = m_dir.path();
        config.accessTokenLifetime = 600;
        config.passwordCost = testPasswordCost;
        // Captures this and not the value, so each call of the clock sees the current m_now and
        // advance() takes effect on a service that is already open.
        config.clock = [this] { return m_now; };
        // The assignment destroys the previous service before open() is called below, so two
        // services do not work on the folder at the same time.
        m_service = std::make_unique<SandboxService>(config);
        QString error;
        QVERIFY2(m_service->open(&error), qPrintable(error));
    }

    void advance(qint64 secs) { m_now = m_now.addSecs(secs); }

    // The path is passed on as it stands. There is no parameter for a query, so the inbox test
    // builds its request itself.
    SandboxResponse call(const QByteArray &method, const QString &path, const QByteArray &body = {},
                         QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        SandboxRequest r;
        r.method = method;
        r.path = path;
        r.body = body;
        r.headers = headers;
        return m_service->handle(r);
    }
    SandboxResponse post(const QString &path, const QJsonObject &body,
                         QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
    }
    static QList<QPair<QByteArray, QByteArray>> bearer(const QString &token)
    {
        return {{"Authorization", "Bearer " + token.toLatin1()}};
    }
    // Returns the parsed body and drops the status. Callers tell success from refusal by whether
    // accessToken is there.
    QJsonObject login(const QString &email, const QString &password)
    {
        return json(post(QStringLiteral("/api/auth/login"), {{"email", email}, {"password", password}}));
    }
    // Searches from the newest mail backwards, because a resend adds a second mail for the same
    // address. The index is signed, so an empty outbox starts at -1 and falls through to the empty
    // string. The address has to match exactly, including case.
    QString latestCode(const QString &email)
    {
        const QJsonArray mails = m_service->store().outbox();
        for (qsizetype i = mails.size() - 1; i >= 0; --i) {
            if (mails[i].toObject().value("to").toString() == email)
                return mails[i].toObject().value("code").toString();
        }
        return {};
    }
    // Tests that sign in afterwards repeat this password literally, so both places have to change
    // together. Usernames passed in may have at most 8 characters, or registration answers 422.
    SandboxResponse registerUser(const QString &username, const QString &email)
    {
        return post(QStringLiteral("/api/auth/register-mobile"),
                    {{"username", username},
                     {"email", email},
                     {"password", QStringLiteral("Fresh-Start-2026")},
                     {"subscriptionType", "trial"}});
    }
    SandboxResponse verify(const QString &email, const QString &code)
    {
        return post(QStringLiteral("/api/auth/verify-otp-mobile"),
                    {{"email", email}, {"otp", code}, {"purpose", "email_verification"}});
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Without this, accounts registered by an earlier test would still be there and
        // registering the same name again would fail.
        QFile::remove(m_dir.filePath("state.json"));
        // A fixed time in UTC makes the computed dates the same on each run and in each time zone.
        m_now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        // Comes after the clock is set, because the dates of the seeded accounts are counted from
        // the moment the service first opens.
        openService();
    }

    // The two rows sit on either side of the limit: at 599 seconds the code still works, at
    // exactly 600 it has run out.
    void verificationCodeExpiresAfterTenMinutes_data()
    {
        QTest::addColumn<int>("waitSecs");
        QTest::addColumn<int>("status");
        QTest::newRow("just in time") << 599 << 200;
        QTest::newRow("expired") << 600 << 400;
    }
    void verificationCodeExpiresAfterTenMinutes()
    {
        QFETCH(int, waitSecs);
        QFETCH(int, status);
        QCOMPARE(registerUser("newbie", "newbie@example.com").status, 201);
        const QString code = latestCode("newbie@example.com");
        // The code is text and may begin with zeros, so its form is checked with a pattern and not
        // as a number.
        QVERIFY(QRegularExpression("^[0-9]{6}$").match(code).hasMatch());
        advance(waitSecs);
        const SandboxResponse r = verify("newbie@example.com", code);
        QCOMPARE(r.status, status);
        if (status == 200) {
            QVERIFY(!json(r).value("accessToken").toString().isEmpty());
            QCOMPARE(json(r).value("user").toObject().value("emailVerified").toBool(), true);
            // The same code cannot be spent twice.
            QCOMPARE(verify("newbie@example.com", code).status, 400);
        } else {
            // The wording is the same for an expired code as for a wrong one, so the answer does
            // not tell the two apart.
            QCOMPARE(json(r).value("message").toString(),
                     QStringLiteral("That code is wrong or has expired."));
        }
    }

    // The clock stands still throughout, so the refusal of the right code at the end comes from
    // the number of guesses and not from its age.
    void wrongGuessesBurnTheCode()
    {
        QCOMPARE(registerUser("guesser", "guess@example.com").status, 201);
        const QString code = latestCode("guess@example.com");
        // Picks a guess that differs from the real code even in the rare case that the real one is
        // 000000.
        const QString wrong = code == "000000" ? "111111" : "000000";
        // Five wrong guesses use up the code, so the sixth attempt fails although it carries the
        // right digits.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(verify("guess@example.com", wrong).status, 400);
        QCOMPARE(verify("guess@example.com", code).status, 400);
        // Until verified the account cannot sign in with tokens.
        const QJsonObject answer = login("guess@example.com", "Fresh-Start-2026");
        QCOMPARE(answer.value("requiresEmailVerification").toBool(), true);
        QVERIFY(!answer.contains("accessToken"));
    }

    void resendIsRateLimited_data()
    {
        QTest::addColumn<int>("waitSecs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::newRow("at once") << 0 << 429 << QByteArray("60");
        // The wait is 30.5 seconds, so 29.5 remain and the header says 30. Rounding down to 29
        // would send a client back half a second too early and into another refusal.
        QTest::newRow("after 30.5 s") << 30 << 429 << QByteArray("30");
        QTest::newRow("after 59 s") << 59 << 429 << QByteArray("1");
        // At exactly 60 seconds the window is over. An answer that is not refused has no
        // Retry-After, which compares equal to the empty value here.
        QTest::newRow("after 60 s") << 60 << 200 << QByteArray();
    }
    void resendIsRateLimited()
    {
        QFETCH(int, waitSecs);
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        // Registering sends the first code, and that is the moment the 60 seconds count from.
        QCOMPARE(registerUser("waiter", "wait@example.com").status, 201);
        const QString first = latestCode("wait@example.com");
        advance(waitSecs);
        // The column holds whole seconds, so the extra half second is added for this row by its
        // name. Renaming the row would silently drop it.
        if (QByteArray(QTest::currentDataTag()) == "after 30.5 s")
            m_now = m_now.addMSecs(500);
        const SandboxResponse r =
            post("/api/auth/send-otp", {{"email", "wait@example.com"}, {"purpose", "email_verification"}});
        QCOMPARE(r.status, status);
        QCOMPARE(r.header("Retry-After"), retryAfter);
        if (status == 200) {
            // The new code replaces the old one.
            const QString second = latestCode("wait@example.com");
            // One mail from registration and one from the resend.
            QCOMPARE(m_service->store().outbox().size(), 2);
            // Two random codes can be equal. The first check would then spend the valid code and
            // the second would fail for no reason, so it is skipped in that case.
            if (second != first)
                QCOMPARE(verify("wait@example.com", first).status, 400);
            QCOMPARE(verify("wait@example.com", second).status, 200);
        }
    }

    // An address without an account gets the same status, the same text and the same waiting time
    // as a real one, so the answers do not reveal which addresses are registered. The difference
    // shows in the outbox alone.
    void passwordResetAnswersAlikeAndIsRateLimited()
    {
        const SandboxResponse known = post("/api/auth/forgot-password", {{"email", demoEmail}});
        const SandboxResponse unknown = post("/api/auth/forgot-password", {{"email", "nobody@example.com"}});
        QCOMPARE(known.status, 200);
        QCOMPARE(unknown.status, 200);
        QCOMPARE(known.body, unknown.body);
        const QJsonArray mails = m_service->store().outbox();
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails[0].toObject().value("to").toString(), demoEmail);
        QCOMPARE(mails[0].toObject().value("purpose").toString(), QStringLiteral("password_reset"));

        advance(20);
        // 20 of the 60 seconds have passed, so 40 remain for both addresses. The capital letters
        // in the second show that the window is kept per address without regard to case, even for
        // one that has no account.
        for (const QString &email : {demoEmail, QStringLiteral("NOBODY@example.com")}) {
            const SandboxResponse again = post("/api/auth/forgot-password", {{"email", email}});
            QCOMPARE(again.status, 429);
            QCOMPARE(again.header("Retry-After"), QByteArray("40"));
            QVERIFY(!json(again).value("message").toString().isEmpty());
        }
        // 20 and 40 seconds make the full 60, so the next request is accepted again.
        advance(40);
        QCOMPARE(post("/api/auth/forgot-password", {{"email", demoEmail}}).status, 200);
    }

    void accessTokenLivesItsLifetime()
    {
        const QJsonObject session = login(demoEmail, demoPassword);
        QCOMPARE(session.value("expiresIn").toInt(), 600);
        const QString token = session.value("accessToken").toString();
        advance(599);
        QCOMPARE(call("GET", "/api/auth/me", {}, bearer(token)).status, 200);
        // The configured lifetime is 600 seconds: the token works at 599 and is refused at 600.
        // The clock moves between the two calls and nothing else changes.
        advance(1);
        const SandboxResponse expired = call("GET", "/api/auth/me", {}, bearer(token));
        QCOMPARE(expired.status, 401);
        QCOMPARE(json(expired).value("message").toString(), QStringLiteral("Token expired."));

        // The refresh token outlasts the access token it came with, so a client can go on without
        // asking for the password.
        const SandboxResponse refreshed =
            post("/api/auth/refresh-token", {{"refreshToken", session.value("refreshToken")}});
        QCOMPARE(refreshed.status, 200);
        QCOMPARE(
            call("GET", "/api/auth/me", {}, bearer(json(refreshed).value("accessToken").toString())).status,
            200);
    }

    // The catalogue needs a signed-in caller and keeps its off-sale plan for the app to drop.
    void planCatalogue()
    {
        QCOMPARE(call("GET", "/api/subscription/plans").status, 401);
        const QString token = login(demoEmail, demoPassword).value("accessToken").toString();
        const SandboxResponse r = call("GET", "/api/subscription/plans", {}, bearer(token));
        QCOMPARE(r.status, 200);
        // Each plan becomes one string with its sale state, so a single comparison covers names,
        // order and the flag. The expected order is the one served, which is not sorted by length.
        QStringList plans;
        for (const QJsonValue &p : json(r).value("data").toArray())
            plans << p["name"].toString() + (p["active"].toBool() ? "" : " (off sale)");
        QCOMPARE(plans, (QStringList{"2 Years", "1 Month", "6 Months (off sale)", "1 Year"}));
    }
    // The accounts answer in different shapes on purpose: the wrapper, the name of the expiry
    // member and the date format vary from row to row. A client has to cope with all of the
    // combinations listed here.
    void subscriptionShapesDifferPerAccount_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("wrapper"); // where the subscription object sits
        QTest::addColumn<QString>("expiryKey");
        QTest::addColumn<QString>("expiryPattern");
        QTest::addColumn<qint64>("expirySecsFromNow");
        // Three ways to write a time: UTC with milliseconds, UTC in whole seconds, and local time
        // with an offset of two hours.
        const QString millis = "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$";
        const QString seconds = "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$";
        const QString offset = "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+02:00$";
        // 84 hours are three and a half days, so this expiry does not fall on a whole day from
        // now.
        QTest::newRow("demo trial") << demoEmail << demoPassword << "success.data.subscription"
                                    << "expiryDate" << millis << qint64(84 * 3600);
        QTest::newRow("paid") << "paid@ostrel.test"
                              << "OstrelPaid-2026"
                              << "data"
                              << "expiryDate" << seconds << qint64(300 * 86400);
        // Ten days in the past, hence the negative number that secsTo() gives for an earlier time.
        QTest::newRow("expired") << "expired@ostrel.test"
                                 << "OstrelExpired-2026"
                                 << "bare"
                                 << "endDate" << offset << qint64(-10 * 86400);
        QTest::newRow("reseller flag") << "reseller@ostrel.test"
                                       << "OstrelResell-2026"
                                       << "success.data.subscription"
                                       << "expiryDate" << millis << qint64(120 * 86400);
        QTest::newRow("reseller channel") << "channel@ostrel.test"
                                          << "OstrelChannel-2026"
                                          << "bare"
                                          << "currentPeriodEnd" << seconds << qint64(200 * 86400);
    }
    void subscriptionShapesDifferPerAccount()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, wrapper);
        QFETCH(QString, expiryKey);
        QFETCH(QString, expiryPattern);
        QFETCH(qint64, expirySecsFromNow);
        const QString token = login(email, password).value("accessToken").toString();
        QVERIFY(!token.isEmpty());
        const SandboxResponse r = call("GET", "/api/subscription/current", {}, bearer(token));
        QCOMPARE(r.status, 200);
        const QJsonObject top = json(r);
        QJsonObject sub;
        // The absence of the wrapper members is checked as well. Otherwise an answer holding the
        // subscription both bare and wrapped would pass.
        if (wrapper == "bare") {
            QVERIFY(!top.contains("data") && !top.contains("success"));
            sub = top;
        } else if (wrapper == "data") {
            QVERIFY(!top.contains("success"));
            sub = top.value("data").toObject();
        } else {
            // Handles the remaining wrapper, in which the subscription sits two levels down beside
            // a success flag.
            QCOMPARE(top.value("success").toBool(), true);
            sub = top.value("data").toObject().value("subscription").toObject();
        }
        QVERIFY(sub.contains("plan") && sub.contains("status"));
        const QString expiry = sub.value(expiryKey).toString();
        QVERIFY2(QRegularExpression(expiryPattern).match(expiry).hasMatch(), qPrintable(expiry));
        // Compares points in time and not their text, so the offset is taken into account. Ten
        // days before the start is 12:00 UTC on 22 May, which the offset row writes as
        // 14:00+02:00. The clock has not moved since the service opened, so the difference is
        // exact.
        QCOMPARE(m_now.secsTo(QDateTime::fromString(expiry, Qt::ISODateWithMs)), expirySecsFromNow);

        // The row name selects checks for members that belong to one kind of account. The paid and
        // expired rows have none beyond the common ones.
        const QString tag = QTest::currentDataTag();
        if (tag == "demo trial") {
            QCOMPARE(sub.value("isTrial").toBool(), true);
            QCOMPARE(sub.value("dataUsage").toObject().value("used").toDouble(), 1.2);
            QCOMPARE(sub.value("dataUsage").toObject().value("limit").toDouble(), 5.0);
        } else if (tag == "reseller flag") {
            QCOMPARE(sub.value("viaReseller").toBool(), true);
            QVERIFY(!sub.value("resellerMessage").toString().isEmpty());
        } else if (tag == "reseller channel") {
            QCOMPARE(sub.value("billing").toObject().value("channel").toString(), QStringLiteral("Reseller"));
            QCOMPARE(sub.value("billing").toObject().value("resellerId").toString(),
                     QStringLiteral("NW-20418"));
        }
    }

    void registrationRejectsTakenAndInvalidInput_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QStringList>("errors");
        const QString pw = "Fresh-Start-2026";
        // In each row the members that are not under test are valid, so the errors listed are the
        // complete answer and not just a part of it.
        QTest::newRow("username taken, other case")
            << QJsonObject{{"username", "DEMO"}, {"email", "x@example.com"}, {"password", pw}}
            << QStringList{"That username is already taken."};
        QTest::newRow("email taken, other case")
            << QJsonObject{{"username", "someone"}, {"email", "Demo@Ostrel.TEST"}, {"password", pw}}
            << QStringList{"An account with that email already exists."};
        // All problems are reported together, with the username first, so a user can correct both
        // in one go.
        QTest::newRow("both taken")
            << QJsonObject{{"username", "paid"}, {"email", "paid@ostrel.test"}, {"password", pw}}
            << QStringList{"That username is already taken.", "An account with that email already exists."};
        // Nine letters, one more than the limit.
        QTest::newRow("username of 9")
            << QJsonObject{{"username", "ninechars"}, {"email", "nine@example.com"}, {"password", pw}}
            << QStringList{"Usernames can be up to 8 characters."};
        // The word has five lower-case letters, so the length, uppercase, number and symbol rules
        // each add an error. The order of the list is part of the check.
        QTest::newRow("weak password")
            << QJsonObject{{"username", "weak"}, {"email", "weak@example.com"}, {"password", "short"}}
            << QStringList{"Passwords need 12 or more characters.", "Passwords need an uppercase letter.",
                           "Passwords need a number.", "Passwords need a symbol."};
    }
    void registrationRejectsTakenAndInvalidInput()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QStringList, errors);
        const SandboxResponse r = post("/api/auth/register-mobile", body);
        QCOMPARE(r.status, 422);
        QStringList got;
        for (const QJsonValue &e : json(r).value("errors").toArray())
            got << e.toString();
        QCOMPARE(got, errors);
        // The message repeats the errors, one per line, for clients that show a single text.
        QCOMPARE(json(r).value("message").toString(), errors.join('\n'));
        // A refused registration must not have sent a code.
        QCOMPARE(m_service->store().outbox().size(), 0);
    }

    void profileUpdateValidatesAndPersists()
    {
        const QString token = login(demoEmail, demoPassword).value("accessToken").toString();
        // PUT has no helper of its own, so this wraps call() with the token of the session.
        const auto put = [&](const QJsonObject &body) {
            return call("PUT", "/api/auth/profile", QJsonDocument(body).toJson(), bearer(token));
        };
        QCOMPARE(put({{"name", 42}}).status, 422);
        // The name is trimmed before it is checked, so blanks alone count as empty.
        QCOMPARE(put({{"name", "   "}}).status, 422);
        // The update trims the name, takes the country as given and passes over the e-mail without
        // refusing the whole request.
        const SandboxResponse ok =
            put({{"name", "  Alex Renamed "}, {"country", "Germany"}, {"email", "evil@x.com"}});
        QCOMPARE(ok.status, 200);
        const QJsonObject me = json(call("GET", "/api/auth/me", {}, bearer(token))).value("data").toObject();
        QCOMPARE(me.value("name").toString(), QStringLiteral("Alex Renamed"));
        QCOMPARE(me.value("country").toString(), QStringLiteral("Germany"));
        QCOMPARE(me.value("email").toString(), demoEmail); // not changeable here
        QCOMPARE(me.value("vpnCredentials").toObject().value("username").toString(),
                 QStringLiteral("ostrel_demo"));
        // The account record in the store holds the digest, so its absence here shows that the
        // profile is not simply the stored record.
        QVERIFY(!me.contains("passwordHash"));
    }

    // The state file has to be enough to carry sessions over a restart, yet must not contain
    // passwords or tokens that could be read from it.
    void stateSurvivesRestartWithoutSecretsInClear()
    {
        QCOMPARE(registerUser("keeper", "keep@example.com").status, 201);
        const QString code = latestCode("keep@example.com");
        const QJsonObject session = json(verify("keep@example.com", code));
        const QString access = session.value("accessToken").toString();
        const QString refresh = session.value("refreshToken").toString();
        QVERIFY(!access.isEmpty() && !refresh.isEmpty());

        // Read while the service is still open, so the changes must already have reached the disk
        // without a shutdown.
        QFile file(m_dir.filePath("state.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray state = file.readAll();
        // (Sent e-mails, codes included, are kept: the outbox is part of the state.)
        for (const QString &secret : {QStringLiteral("Fresh-Start-2026"), demoPassword, access, refresh})
            QVERIFY2(!state.contains(secret.toUtf8()), qPrintable(secret));
        // Keeps just the read bits of the group and of others, and neither may be set.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());

        openService(); // a new process on the same folder
        // The token is recognised after the reopening although the file does not contain its text.
        QCOMPARE(call("GET", "/api/auth/me", {}, bearer(access)).status, 200);
        QCOMPARE(post("/api/auth/refresh-token", {{"refreshToken", refresh}}).status, 200);
        // A refresh token is spent by its first use, and that holds for one restored from the file
        // too.
        QCOMPARE(post("/api/auth/refresh-token", {{"refreshToken", refresh}}).status, 401);
        QVERIFY(!login("keep@example.com", "Fresh-Start-2026").value("accessToken").toString().isEmpty());
    }

    // Each row replaces one top-level member with a value of the wrong shape. The document stays
    // valid JSON, so a parser error cannot be what stops the start.
    void malformedStateIsRefusedAndKept_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("accounts an object") << "accounts" << QJsonValue(QJsonObject{{"a", 1}});
        QTest::newRow("account without id")
            << "accounts" << QJsonValue(QJsonArray{QJsonObject{{"email", "x@y.z"}}});
        QTest::newRow("accounts hold text") << "accounts" << QJsonValue(QJsonArray{"demo"});
        // An empty array holds no bad record but is still the wrong type, so it must not pass as
        // having no tokens.
        QTest::newRow("access tokens an array") << "accessTokens" << QJsonValue(QJsonArray{});
        QTest::newRow("refresh token record a number")
            << "refreshTokens" << QJsonValue(QJsonObject{{"abc", 5}});
        QTest::newRow("code without digest") << "otps" << QJsonValue(QJsonObject{{"a@b.c", QJsonObject{}}});
        QTest::newRow("sessions text") << "sessions" << QJsonValue("none");
        QTest::newRow("outbox an object") << "outbox" << QJsonValue(QJsonObject{});
        QTest::newRow("version as text") << "version" << QJsonValue("1");
    }

    // A state file that parses but has the wrong shape stops the start with a reason, and it is
    // never replaced, not even by an explicit save.
    void malformedStateIsRefusedAndKept()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        // Makes sure there is a saved state with real content to damage.
        QCOMPARE(registerUser("keeper", "keep@example.com").status, 201);
        const QString path = m_dir.filePath("state.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        // insert() would add a member that is missing, so a wrong name in the table would test
        // nothing. This check catches that.
        QVERIFY(state.contains(member));
        state.insert(member, value);
        const QByteArray written = QJsonDocument(state).toJson();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(written);
        // Closing flushes the bytes, which the service opened below has to find on the disk.
        file.close();

        SandboxConfig config;
        config.stateDir = m_dir.path();
        config.passwordCost = testPasswordCost;
        // A separate object, because this open has to fail while openService() demands success.
        SandboxService service(config);
        QString error;
        QVERIFY(!service.open(&error));
        QVERIFY2(error.contains(QLatin1String("remove it")), qPrintable(error));
        // After a failed open the store holds none of the user's data, so a save would replace the
        // file with an empty state. It has to refuse.
        QVERIFY(!service.store().save());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compares bytes and not parsed content, so even a harmless rewrite of the file would be
        // noticed.
        QCOMPARE(file.readAll(), written);
    }

    // Seeded and newly registered accounts alike are digested at the configured cost, and the
    // demo passwords still sign in.
    void passwordDigestsUseTheConfiguredCost()
    {
        QCOMPARE(registerUser("costly", "cost@example.com").status, 201);
        QFile file(m_dir.filePath("state.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray accounts =
            QJsonDocument::fromJson(file.readAll()).object().value("accounts").toArray();
        QCOMPARE(accounts.size(), 8); // the seven seeded and the new one
        // The cost is written into the digest itself, so the prefix for 1000 is
        // pbkdf2-sha512$1000$ and a digest made at another cost does not match.
        const QString prefix = QStringLiteral("pbkdf2-sha512$%1$").arg(testPasswordCost);
        for (const QJsonValue &a : accounts) {
            const QString digest = a.toObject().value("passwordHash").toString();
            QVERIFY2(digest.startsWith(prefix),
                     qPrintable(a.toObject().value("email").toString() + ": " + digest));
        }
        QVERIFY(!login(demoEmail, demoPassword).value("accessToken").toString().isEmpty());
    }

    // Sends each kind of secret once, in the place where it normally travels: the password and
    // refresh token in a body, the access token and SDK key in a header. None may turn up in the
    // log.
    void requestLogHidesSecrets()
    {
        const QJsonObject session = login(demoEmail, demoPassword);
        const QString access = session.value("accessToken").toString();
        post("/api/auth/refresh-token", {{"refreshToken", session.value("refreshToken")}});
        call("GET", "/api/auth/me", {}, bearer(access));
        // The text ends right after the password, without the closing quote and brace. It cannot
        // be parsed, so hiding a secret by the name of its member is not possible and the log must
        // still keep it out.
        call("POST", "/api/auth/login",
             "{\"email\":\"demo@ostrel.test\",\"password\":\"" + demoPassword.toUtf8());
        call("POST", "/sdk/v1/sessions", {}, {{"X-Atom-Secret-Key", sdkKey}});

        const SandboxResponse log = call("GET", "/_sandbox/requests");
        QCOMPARE(log.status, 200);
        for (const QString &secret :
             {demoPassword, access, session.value("refreshToken").toString(), QString::fromLatin1(sdkKey)})
            QVERIFY2(!log.body.contains(secret.toUtf8()), qPrintable(secret));
        const QJsonArray entries = json(log).value("requests").toArray();
        // The five requests above and nothing else: reading the log does not add an entry to it.
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries[0].toObject().value("body").toObject().value("email").toString(), demoEmail);
        QCOMPARE(entries[0].toObject().value("status").toInt(), 200);
        // The scheme is kept and the token replaced by an ellipsis, so the log still shows that a
        // bearer token was sent.
        QCOMPARE(entries[2].toObject().value("headers").toObject().value("authorization").toString(),
                 QStringLiteral("Bearer \u2026"));
        QCOMPARE(entries[3].toObject().value("status").toInt(), 400); // the truncated body
        QCOMPARE(call("DELETE", "/_sandbox/requests").status, 204);
        QCOMPARE(json(call("GET", "/_sandbox/requests")).value("requests").toArray().size(), 0);
    }

    // Each row makes three requests. A count of 1 or 2 gives that many faults before normal
    // answers return, and 0 means that the fault stays until it is deleted.
    void faultsAnswerForTheirCountThenStop_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("once") << 1 << QList<int>{503, 200, 200};
        QTest::newRow("twice") << 2 << QList<int>{503, 503, 200};
        QTest::newRow("until cleared") << 0 << QList<int>{503, 503, 503};
    }
    void faultsAnswerForTheirCountThenStop()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, statuses);
        // The method is given in lower case and must still match the GET requests below.
        const SandboxResponse added =
            post("/_sandbox/faults", {{"method", "get"},
                                      {"path", "/ip"},
                                      {"status", 503},
                                      {"count", count},
                                      {"body", QJsonObject{{"message", "Down for maintenance"}}},
                                      {"headers", QJsonObject{{"Retry-After", "9"}}},
                                      {"delayMs", 250}});
        QCOMPARE(added.status, 201);
        for (int expected : statuses) {
            const SandboxResponse r = call("GET", "/ip");
            QCOMPARE(r.status, expected);
            if (expected == 503) {
                QCOMPARE(json(r).value("message").toString(), QStringLiteral("Down for maintenance"));
                QCOMPARE(r.header("Retry-After"), QByteArray("9"));
                // The fault names no content type, so the service has to add it for the JSON body.
                QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
                // The delay is a field of the response, where the test can read it without timing
                // anything.
                QCOMPARE(r.delayMs, 250);
            } else {
                QCOMPARE(r.body, QByteArray(SdkApi::homeAddress));
            }
        }
        // Needed for the row with count 0, whose fault is still active. In the other rows the
        // fault is already used up, and deleting answers 204 all the same.
        QCOMPARE(call("DELETE", "/_sandbox/faults").status, 204);
        QCOMPARE(call("GET", "/ip").status, 200);
    }

    void faultsRejectWhatTheServerCannotWrite_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        const QJsonObject base{{"method", "GET"}, {"path", "/ip"}, {"status", 500}};
        // Copies the valid base and replaces or adds one member, so each row has a single defect.
        const auto with = [&base](const char *key, const QJsonValue &v) {
            QJsonObject o = base;
            o.insert(key, v);
            return o;
        };
        QTest::newRow("unknown status") << with("status", 599);
        QTest::newRow("informational status") << with("status", 100);
        QTest::newRow("status as text") << with("status", "503");
        // A line break inside a value would end the header and start a second one in the written
        // answer.
        QTest::newRow("header with line break")
            << with("headers", QJsonObject{{"X-Evil", "a\r\nSet-Cookie: b"}});
        QTest::newRow("negative delay") << with("delayMs", -5);
        // Control routes cannot be faulted, so a test keeps its means of clearing faults.
        QTest::newRow("control path") << with("path", "/_sandbox/outbox");
        // Neither a status nor a delay is given, so the fault would have no effect.
        QTest::newRow("nothing to do") << QJsonObject{{"method", "GET"}, {"path", "/ip"}};
    }
    void faultsRejectWhatTheServerCannotWrite()
    {
        QFETCH(QJsonObject, fault);
        QCOMPARE(post("/_sandbox/faults", fault).status, 400);
        // The refused fault must not have been stored, so the route it named answers as usual.
        QCOMPARE(call("GET", "/ip").status, 200);
    }

    // Opens several sessions in turn and checks after each that /ip reports the address of the
    // newest. Deleting them all brings the home address back.
    void sdkSessionsDriveTheIpEcho()
    {
        const QList<QPair<QByteArray, QByteArray>> key{{"X-Atom-Secret-Key", sdkKey}};
        const auto open = [&](const QJsonObject &body) { return post("/sdk/v1/sessions", body, key); };
        const QJsonObject demo{{"username", "ostrel_demo"}, {"password", "Sandbox-Vpn-Demo-2026"}};
        // Adds the place and protocol to valid credentials, so a refusal below comes from the
        // argument that was changed.
        const auto with = [&demo](const QString &country, const QString &city, const QString &protocol) {
            QJsonObject o = demo;
            o.insert("country", country);
            o.insert("city", city);
            o.insert("protocol", protocol);
            return o;
        };

        QCOMPARE(call("GET", "/sdk/v1/inventory").status, 401);
        QCOMPARE(call("GET", "/sdk/v1/inventory", {}, {{"X-Atom-Secret-Key", "wrong"}}).status, 401);
        // Country and protocol are valid here, which leaves the password as the reason for the
        // refusal.
        QJsonObject badPassword = with("DE", "", "IKEV");
        badPassword.insert("password", "nope");
        QCOMPARE(json(open(badPassword)).value("message").toString(),
                 QStringLiteral("Invalid VPN credentials"));
        // An unknown country and an unknown city both give 404, while a protocol that the place
        // does not offer gives 400.
        QCOMPARE(open(with("XX", "", "IKEV")).status, 404);
        QCOMPARE(open(with("DE", "Atlantis", "IKEV")).status, 404);
        QCOMPARE(open(with("IS", "", "TCP")).status, 400); // Iceland offers IKEv2 only

        // The country code is in lower case and is accepted like DE.
        const SandboxResponse de = open(with("de", "", "IKEV"));
        QCOMPARE(de.status, 200);
        const QString deIp = json(de).value("serverIp").toString();
        QCOMPARE(call("GET", "/ip").body, deIp.toLatin1());
        // The city is in lower case and has a letter outside ASCII, so the lookup has to handle
        // both.
        const SandboxResponse sp = open(with("BR", "são paulo", "UDP"));
        QCOMPARE(sp.status, 200);
        const QString spIp = json(sp).value("serverIp").toString();
        QVERIFY(spIp.startsWith("198.51.100.") || spIp.startsWith("203.0.113."));
        QVERIFY(spIp != deIp);
        QCOMPARE(call("GET", "/ip").body, spIp.toLatin1());

        // Addresses are stable per city: a whole-country dial lands on the recommended city.
        QCOMPARE(open(with("DE", "Frankfurt", "")).status, 200);
        QCOMPARE(call("GET", "/ip").body, deIp.toLatin1());

        // The list is a local copy, so its ids remain usable after the sessions are gone. The loop
        // goes from newest to oldest.
        const QList<SandboxStore::VpnSession> sessions = m_service->store().sessions();
        for (qsizetype i = sessions.size() - 1; i >= 0; --i)
            QCOMPARE(call("DELETE", "/sdk/v1/sessions/" + sessions[i].id, {}, key).status, 204);
        QCOMPARE(call("GET", "/ip").body, QByteArray(SdkApi::homeAddress));
        // Deleting a session twice gives 204 both times, so a client can repeat the call without
        // treating it as an error.
        QCOMPARE(call("DELETE", "/sdk/v1/sessions/" + sessions[0].id, {}, key).status, 204); // already gone
    }

    // The server list is the lab's file, read on every request; only entries a dial can use pass,
    // and an IKE entry needs the server's name.
    void serverListComesFromTheLab()
    {
        const QList<QPair<QByteArray, QByteArray>> key{{"X-Atom-Secret-Key", sdkKey}};
        const auto servers = [&] { return json(call("GET", "/sdk/v1/servers", {}, key)).value("servers").toArray(); };
        // A missing file means an empty list and not an error.
        QCOMPARE(servers(), QJsonArray()); // no lab

        // Builds an entry that is complete except for serverName. The variants below add or remove
        // one member each.
        const auto entry = [](const QJsonArray &protocols, int port) {
            return QJsonObject{{"country", "DE"}, {"city", "Frankfurt"}, {"address", "10.77.0.1"},
                               {"port", port},    {"protocols", protocols}, {"ca", "-----BEGIN CERTIFICATE-----"}};
        };
        const QJsonObject openVpn = entry({"UDP", "TCP"}, 1194);
        QJsonObject ike = entry({"IKEV2", "IPSEC"}, 500);
        ike.insert("serverName", "ostrel-lab-ike");
        // Missing and empty names are separate cases, and both are refused for an IKE entry. The
        // OpenVPN entry above needs no name.
        QJsonObject nameless = entry({"IKEV2"}, 500);
        QJsonObject blankName = entry({"IPSEC"}, 500);
        blankName.insert("serverName", "");
        QJsonObject noCa = openVpn;
        noCa.remove("ca");
        // The file appears while the service is running, and the next request has to show it
        // without a reopening.
        QFile f(m_dir.filePath("lab-servers.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"servers", QJsonArray{openVpn, nameless, ike, blankName, noCa}}}).toJson());
        f.close();
        // Of the five entries the first and the third remain, in the order of the file.
        QCOMPARE(servers(), (QJsonArray{openVpn, ike}));
        QCOMPARE(call("GET", "/sdk/v1/servers").status, 401);
        // init() removes state.json alone and the folder is shared, so a file left here would show
        // up in later tests.
        QVERIFY(f.remove());
    }

    void unknownRoutesAndMethods()
    {
        QCOMPARE(call("GET", "/api/nothing").status, 404);
        // The path exists but not for this method, so the answer is 405 and its Allow header names
        // the method that works. An unknown path gives 404.
        const SandboxResponse wrongMethod = call("GET", "/api/auth/login");
        QCOMPARE(wrongMethod.status, 405);
        QCOMPARE(wrongMethod.header("Allow"), QByteArray("POST"));
        // The key is right, so the 404 comes from the extra path segment: an id cannot contain a
        // slash.
        QCOMPARE(call("DELETE", "/sdk/v1/sessions/a/b", {}, {{"X-Atom-Secret-Key", sdkKey}}).status, 404);
        QCOMPARE(call("GET", "/api/auth/me", {}, {{"Authorization", "Basic abc"}}).status, 401);
        // A token that was not issued gets a different message from one that has expired, so a
        // client can tell whether a refresh is worth trying.
        QCOMPARE(json(call("GET", "/api/auth/me", {}, bearer("osa_forged"))).value("message").toString(),
                 QStringLiteral("Invalid token."));
    }
    // The inbox hides what a device has opened or dismissed; other devices still see it.
    void inboxForgetsWhatADeviceReported()
    {
        const auto token = login(demoEmail, demoPassword).value("accessToken").toString();
        // Collects the message ids in the order served. It fills in the request directly, because
        // the device is named in the query and call() cannot set one.
        const auto inbox = [&](const QString &device) {
            SandboxRequest r;
            r.method = "GET";
            r.path = QStringLiteral("/api/push/inbox");
            r.query = QStringLiteral("deviceId=") + device;
            r.headers = bearer(token);
            QStringList ids;
            for (const QJsonValue &m : json(m_service->handle(r)).value("data").toArray())
                ids << m.toObject().value("id").toString();
            return ids;
        };
        // The device has not been registered yet, so the inbox does not depend on registration.
        QCOMPARE(inbox("mac-1"), QStringList({"msg_plans_offer", "msg_welcome"}));
        QCOMPARE(
            post("/api/push/devices",
                 {{"deviceId", "mac-1"}, {"platform", "macos"}, {"language", "en"}, {"marketingOptIn", true}},
                 bearer(token))
                .status,
            201);
        // A missing device id and a flag given as text are refused with 400. The call after them
        // has valid content but no token and gets 401.
        QCOMPARE(post("/api/push/devices", {{"platform", "macos"}}, bearer(token)).status, 400);
        QCOMPARE(post("/api/push/devices", {{"deviceId", "mac-1"}, {"marketingOptIn", "yes"}}, bearer(token))
                     .status,
                 400);
        QCOMPARE(post("/api/push/devices", {{"deviceId", "mac-1"}}, {}).status, 401);

        // The dismissal is stored for the message and the device together. mac-1 then sees one
        // message, while mac-2, which reported nothing, still sees both.
        QCOMPARE(post("/api/push/messages/msg_plans_offer/dismissed", {{"deviceId", "mac-1"}}, bearer(token))
                     .status,
                 200);
        QCOMPARE(inbox("mac-1"), QStringList({"msg_welcome"}));
        QCOMPARE(inbox("mac-2"), QStringList({"msg_plans_offer", "msg_welcome"}));
        // The message exists but liked is not an event the route knows, hence 400 and not 404.
        QCOMPARE(post("/api/push/messages/msg_welcome/liked", {{"deviceId", "mac-1"}}, bearer(token)).status,
                 400);
        // The id holds an encoded slash here and is missing altogether in the next call. Neither
        // is a usable message id, so both give 404.
        QCOMPARE(post("/api/push/messages/a%2Fb/opened", {{"deviceId", "mac-1"}}, bearer(token)).status, 404);
        QCOMPARE(post("/api/push/messages/opened", {{"deviceId", "mac-1"}}, bearer(token)).status, 404);
    }

    // The seeded pending account answers with a rendered date and can be kept once.
    void pendingDeletionCanBeCancelledOnce()
    {
        const auto token = login("pending@ostrel.test", "OstrelPending-2026").value("accessToken").toString();
        QVERIFY(!token.isEmpty());
        const QJsonObject me = json(call("GET", "/api/auth/me", {}, bearer(token))).value("data").toObject();
        QCOMPARE(me.value("status").toString(), QStringLiteral("pending_deletion"));
        // Seeding counted 21 days from the opening, and the clock has not moved since: 1 June at
        // 12:00 becomes 22 June at 12:00 UTC.
        QCOMPARE(QDateTime::fromString(me.value("deletionScheduledAt").toString(), Qt::ISODateWithMs),
                 m_now.addDays(21));
        QCOMPARE(post("/api/users/me/delete/cancel", {}, bearer(token)).status, 200);
        QCOMPARE(
            json(call("GET", "/api/auth/me", {}, bearer(token))).value("data").toObject().value("status"),
            QJsonValue("active"));
        // The account is active again, so there is nothing left to cancel. The second call answers
        // 409 with a reason and does not pretend to succeed.
        const SandboxResponse again = post("/api/users/me/delete/cancel", {}, bearer(token));
        QCOMPARE(again.status, 409);
        QCOMPARE(json(again).value("message").toString(),
                 QStringLiteral("This account is not scheduled for deletion."));
    }
};

// The service is called directly and nothing is drawn, so the version without a display is enough.
QTEST_GUILESS_MAIN(TestSandboxService)
#include "tst_sandboxservice.moc"
