// The service messages: which inbox element becomes the banner, the registration and report
// requests, the pending-deletion check with both date forms, and the keep-the-account alerts.
#include "platform/settingskeys.h"
#include "session/ostrelmessages.h"
#include "sessionfixture.h"

#include <QJsonArray>
#include <QLocale>
#include <QTest>

#include <ctime>

namespace {
// Wraps a value in the envelope the service answers with; newestIn() looks for messages under
// "data" only.
QByteArray inboxBody(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{{"success", true}, {"data", data}}).toJson();
}
} // namespace

// The parsing helpers are fed raw bodies and checked directly. The other tests each build their
// own fixture, script the fake service's answer for a method and path where one matters, make the
// call, let the fakes settle and then inspect the requests sent and the alerts shown. Answers must
// be scripted before the call, and results checked after settle(), since the outcome arrives
// through callbacks.
class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fixes the spelling of expected dates such as "December 24, 2026" and the language "en"
        // sent at registration.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The deletion date is shown in local time and the expected dates are UTC's: far enough
        // east or west of it the machine's own zone would move them by a day.
        qputenv("TZ", "UTC");
        tzset();
    }

    // The first usable element wins by its place in the array. Usable means an object whose id is
    // a string and whose title is not blank; broken elements are passed over instead of ending the
    // search.
    void newestUsableMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id"); // empty: no message
        const QJsonObject complete{{"id", "m2"}, {"title", "Hello"}};
        QTest::newRow("first complete")
            << inboxBody(QJsonArray{complete, QJsonObject{{"id", "m3"}, {"title", "x"}}}) << "m2";
        QTest::newRow("blank title skipped")
            << inboxBody(QJsonArray{QJsonObject{{"id", "m1"}, {"title", "   \t"}}, complete}) << "m2";
        QTest::newRow("numeric id skipped")
            << inboxBody(QJsonArray{QJsonObject{{"id", 7}, {"title", "Seven"}}, complete}) << "m2";
        QTest::newRow("missing title skipped")
            << inboxBody(QJsonArray{QJsonObject{{"id", "m1"}}, complete}) << "m2";
        QTest::newRow("non-object skipped") << inboxBody(QJsonArray{"m1", 3, complete}) << "m2";
        // The object alone would be a usable message, but data must be an array.
        QTest::newRow("data is an object") << inboxBody(complete) << "";
        QTest::newRow("empty array") << inboxBody(QJsonArray{}) << "";
        QTest::newRow("no data") << QByteArray(R"({"messages":[{"id":"m2","title":"Hello"}]})") << "";
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << "";
        QTest::newRow("array body") << QByteArray(R"([{"id":"m2","title":"Hello"}])") << "";
    }
    void newestUsableMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        const auto message = OstrelMessages::newestIn(body);
        // An empty id in the table stands for no message at all, so presence is checked before the
        // id is read.
        QCOMPARE(message.has_value(), !id.isEmpty());
        if (message)
            QCOMPARE(message->value("id").toString(), id);
    }

    // The answer's status is not looked at; the device id travels escaped in the query.
    void fetchNewestAsksTheInboxForThisDevice()
    {
        SessionFixture f;
        f.signIn();
        // Holds characters with a meaning in a query: & becomes %26, the space %20 and + %2B. Sent
        // raw, the & would end the deviceId value after "dev".
        f.fake.defaults.setValue(SettingsKeys::DeviceId, QStringLiteral("dev&1 +x"));
        f.fake.http.on(
            "GET", "/api/push/inbox",
            FakeHttp::text(503, inboxBody(QJsonArray{QJsonObject{{"id", "m9"}, {"title", "Hi"}}})));
        std::optional<QJsonObject> got;
        int calls = 0;
        // The callback writes to locals by reference, so settle() has to run before they go out of
        // scope. Counting the calls catches a callback that runs twice.
        OstrelMessages::fetchNewest(&f.sm(), [&](const std::optional<QJsonObject> &m) {
            got = m;
            ++calls;
        });
        f.fake.settle();
        QCOMPARE(calls, 1);
        QVERIFY(got);
        QCOMPARE(got->value("id").toString(), QStringLiteral("m9"));
        const HttpRequest r = f.fake.http.last("/api/push/inbox");
        QCOMPARE(r.url.query(QUrl::FullyEncoded), QStringLiteral("deviceId=dev%261%20%2Bx"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer access-1"));
        QCOMPARE(r.timeoutMs, 15000);
    }

    void registrationCarriesTheDeviceAndTheChoice()
    {
        SessionFixture f;
        f.signIn();
        f.fake.defaults.setValue(SettingsKeys::MarketingOptIn, true);
        // The server's failure brings no second attempt: the count below stays at 1.
        f.fake.http.on("POST", "/api/push/devices", FakeHttp::json(500, {}));
        OstrelMessages::registerDevice(&f.sm());
        f.fake.settle();
        QCOMPARE(f.fake.http.count("POST", "/api/push/devices"), 1);
        const QJsonObject body = SessionFixture::bodyOf(f.fake.http.last("/api/push/devices"));
        QCOMPARE(body.value("deviceId").toString(), f.sm().deviceId());
        // Two empty ids would pass the comparison above, so the id must also be non-empty.
        QVERIFY(!body.value("deviceId").toString().isEmpty());
        QCOMPARE(body.value("platform").toString(), QStringLiteral("macos"));
        QCOMPARE(body.value("appVersion").toString(), QStringLiteral("2.3.1"));
        QCOMPARE(body.value("language").toString(), QStringLiteral("en"));
        QVERIFY(!body.value("timezone").toString().isEmpty());
        // Compared as a JSON value, so the string "true" or the number 1 would not pass.
        QCOMPARE(body.value("marketingOptIn"), QJsonValue(true));
    }

    // Qt names these locales de_AT, pt_BR and C. The first two start with the wanted code; "C" has
    // no two letters, so "en" is expected instead.
    void languageIsTheFirstTwoLetters_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("code");
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Austria) << "de";
        QTest::newRow("Brazilian Portuguese") << QLocale(QLocale::Portuguese, QLocale::Brazil) << "pt";
        QTest::newRow("C names none") << QLocale::c() << "en";
    }
    void languageIsTheFirstTwoLetters()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, code);
        QCOMPARE(OstrelMessages::languageCode(locale), code);
    }

    void reportEscapesTheIdAndSkipsAnEmptyOne()
    {
        SessionFixture f;
        f.signIn();
        // An empty id would leave a hole in the path, so nothing is sent: two calls make one
        // request.
        OstrelMessages::report(&f.sm(), QString(), QStringLiteral("dismissed"));
        OstrelMessages::report(&f.sm(), QStringLiteral("a/b c"), QStringLiteral("opened"));
        f.fake.settle();
        QCOMPARE(f.fake.http.requests.size(), 1);
        const HttpRequest r = f.fake.http.requests.first();
        // The slash in the id has to travel as %2F, or it would split the id into two path
        // segments. FullyEncoded keeps the escapes visible in the comparison.
        QCOMPARE(r.url.toString(QUrl::FullyEncoded),
                 QStringLiteral("https://api.test/api/push/messages/a%2Fb%20c/opened"));
        QCOMPARE(SessionFixture::bodyOf(r), QJsonObject({{"deviceId", f.sm().deviceId()}}));
    }

    // Three outcomes: a readable date gives its text, a pending deletion without one gives "soon",
    // and an active account or an unreadable body gives nothing.
    void pendingDeletionDateText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text"); // empty: no offer
        const auto wrapped = [](const QJsonObject &account) {
            return QJsonDocument(QJsonObject{{"success", true}, {"data", account}}).toJson();
        };
        const QJsonObject pending{{"status", "pending_deletion"}};
        QTest::newRow("fractional seconds")
            << wrapped(QJsonObject{{"status", "pending_deletion"},
                                   {"deletionScheduledAt", "2026-12-24T10:00:00.000Z"}})
            << "December 24, 2026";
        QTest::newRow("whole seconds")
            << wrapped(QJsonObject{{"status", "pending_deletion"},
                                   {"deletionScheduledAt", "2026-12-24T10:00:00Z"}})
            << "December 24, 2026";
        // 10:00 at +02:00 is 08:00 UTC, still the same day.
        QTest::newRow("offset") << wrapped(QJsonObject{{"status", "pending_deletion"},
                                                       {"deletionScheduledAt", "2026-12-24T10:00:00+02:00"}})
                                << "December 24, 2026";
        QTest::newRow("words") << wrapped(QJsonObject{{"status", "pending_deletion"},
                                                      {"deletionScheduledAt", "next week"}})
                               << "soon";
        // The date must be a string; a number is not converted.
        QTest::newRow("number") << wrapped(QJsonObject{{"status", "pending_deletion"},
                                                       {"deletionScheduledAt", 1798106400}})
                                << "soon";
        // A day without a time does not count as a date here, though the account is still pending.
        QTest::newRow("date without time")
            << wrapped(QJsonObject{{"status", "pending_deletion"}, {"deletionScheduledAt", "2026-12-24"}})
            << "soon";
        QTest::newRow("missing") << wrapped(pending) << "soon";
        QTest::newRow("top level without data")
            << QJsonDocument(QJsonObject{{"status", "pending_deletion"},
                                         {"deletionScheduledAt", "2026-12-24T10:00:00Z"}})
                   .toJson()
            << "December 24, 2026";
        QTest::newRow("active") << wrapped(QJsonObject{{"status", "active"}}) << "";
        // Where data exists, its status decides; the top level is used when there is no data, as
        // in the row before "active".
        QTest::newRow("status elsewhere")
            << QJsonDocument(
                   QJsonObject{{"data", QJsonObject{{"status", "active"}}}, {"status", "pending_deletion"}})
                   .toJson()
            << "";
        QTest::newRow("not JSON") << QByteArray("Bad gateway") << "";
    }
    void pendingDeletionDateText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        const auto got = OstrelMessages::pendingDeletionDateText(body);
        QCOMPARE(got.value_or(QString()), text);
    }

    // "next week" ends up in the sentence as "soon"; the check never refreshes a token.
    void checkOffersToKeepOnTheGivenWindow()
    {
        SessionFixture f;
        f.signIn();
        // The answer is an index into the buttons, "Keep the account" being 0.
        f.fake.alerts.answer = 1; // Not now
        f.fake.http.on(
            "GET", "/api/auth/me",
            FakeHttp::json(200, {{"status", "pending_deletion"}, {"deletionScheduledAt", "next week"}}));
        // Only handed on to the alert; never touched here.
        QWidget *window = reinterpret_cast<QWidget *>(&f);
        // The window is passed as a function; the alert must carry exactly the pointer it returns.
        OstrelMessages::checkPendingDeletion(&f.sm(), [window] { return window; });
        f.fake.settle();
        QCOMPARE(f.fake.alerts.shown.size(), 1);
        const AlertRequest offer = f.fake.alerts.shown.first();
        QCOMPARE(offer.title, QStringLiteral("This account is scheduled for deletion on soon."));
        QCOMPARE(offer.text,
                 QStringLiteral("Keeping it cancels the request. Auto-renewal stays off either way, and "
                                "you can turn it back on in Billing."));
        QCOMPARE(offer.buttons, QStringList({"Keep the account", "Not now"}));
        QCOMPARE(offer.style, AlertRequest::Style::Warning);
        QCOMPARE(offer.sheetParent, window);
        // Choosing "Not now" must leave the deletion request alone.
        QCOMPARE(f.fake.http.count("POST", "/api/users/me/delete/cancel"), 0);

        // A refused token is not refreshed here, and nothing is shown.
        f.fake.alerts.shown.clear();
        f.fake.http.on("GET", "/api/auth/me", FakeHttp::json(401, {{"message", "Token expired."}}));
        OstrelMessages::checkPendingDeletion(&f.sm(), {});
        f.fake.settle();
        // signIn() stored a refresh token, so a refresh would have been possible.
        QCOMPARE(f.fake.http.count("POST", "/api/auth/refresh-token"), 0);
        QVERIFY(f.fake.alerts.shown.isEmpty());
    }

    // A message in the JSON answer is shown as it stands. A plain-text answer or no answer gives
    // the fixed sentence with the support address, which has to match the one set in the test.
    void keepRequestReportsItsOutcome_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("kept")
            << FakeHttp::json(200, {{"success", true}}) << "Account kept"
            << "Your account has been restored. Auto-renewal stays off, so turn it back on in "
               "Billing if you want it.";
        QTest::newRow("backend's words")
            << FakeHttp::json(409, {{"message", "Already deleted."}}) << "Could not restore the account"
            << "Already deleted.";
        QTest::newRow("no words") << FakeHttp::text(500, "oops") << "Could not restore the account"
                                  << "Please try again, or contact help@ostrel.test.";
        QTest::newRow("no answer") << FakeHttp::transportError() << "Could not restore the account"
                                   << "Please try again, or contact help@ostrel.test.";
    }
    void keepRequestReportsItsOutcome()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, title);
        QFETCH(QString, text);
        SessionFixture f;
        f.signIn();
        f.fake.config.supportEmailAddress = QStringLiteral("help@ostrel.test");
        f.fake.alerts.answer = 0; // Keep the account
        f.fake.http.on("POST", "/api/users/me/delete/cancel", answer);
        OstrelMessages::askToKeep(&f.sm(), QStringLiteral("December 24, 2026"), {});
        f.fake.settle();
        QCOMPARE(f.fake.http.count("POST", "/api/users/me/delete/cancel"), 1);
        // bodyOf() also gives an empty object for an empty body, so this checks that no fields are
        // sent, not how the body is written.
        QCOMPARE(SessionFixture::bodyOf(f.fake.http.last("/api/users/me/delete/cancel")), QJsonObject());
        QCOMPARE(f.fake.alerts.shown.size(), 2);
        const AlertRequest result = f.fake.alerts.shown.last();
        QCOMPARE(result.title, title);
        QCOMPARE(result.text, text);
        QCOMPARE(result.sheetParent, nullptr); // app-modal
    }
};

// Creates a QCoreApplication without a GUI, which is enough because the alerts go to a fake and no
// window is opened.
QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
