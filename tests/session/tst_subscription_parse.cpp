/*
 * Checks how the subscription service turns server JSON into a displayable record, using tables of
 * inputs and no session or network. Each test is a pair: the _data function fills rows, and Qt
 * Test runs the matching function once per row. parse() covers whole response bodies, while the
 * other tests pin down single steps: plan name, status text, dates, days left and the recognition
 * of a refused sign-in. The current time is passed in, so the day counts do not depend on when the
 * tests run.
 */
#include "session/subscriptionservice.h"

#include <QTest>
#include <QTimeZone>

namespace {
// Noon, not midnight, so that rows can show part days being dropped: midnight on 3 June is 36
// hours away and counts as 1 day.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

// Always UTC, so expected values do not shift with the time zone of the machine that runs the
// tests.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}
} // namespace

class TestSubscriptionParse : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void planName_data();
    void planName();
    void status_data();
    void status();
    void dates_data();
    void dates();
    void daysLeft_data();
    void daysLeft();
    void authFailure_data();
    void authFailure();
};

// Rows give the whole record expected for a body. If "record" is false, the columns after it are
// only filler.
void TestSubscriptionParse::parse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("record");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("trial");
    QTest::addColumn<qint64>("daysLeft");
    QTest::addColumn<QDateTime>("expiry"); // invalid = none
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<double>("used");
    QTest::addColumn<double>("limit");
    QTest::addColumn<QString>("reseller"); // null = none

    // A default QString is null, which is different from empty; parse() relies on that to tell "no
    // message" from a message.
    const QString none;
    const QString generic = QStringLiteral("For upgrading or renewing please contact your reseller.");
    const QString withId = QStringLiteral(
        "For upgrading or renewing please contact your reseller and give them your Reseller ID: R-77.");

    // The expiry is exactly 365 days after kNow, to the second, so this also shows that a full
    // last day is counted.
    QTest::newRow("wrapped, a year ahead")
        << QByteArray(R"({"success":true,"data":{"subscription":{"plan":"12 Months","status":"active",
                         "expiryDate":"2027-06-01T12:00:00.000Z","startDate":"2026-06-01T11:00:00Z"}}})")
        << true << "1 Year"
        << "Active" << false << qint64(365) << utc(2027, 6, 1, 12) << utc(2026, 6, 1, 11) << 0.0 << 0.0
        << none;
    // Neither the success flag nor the data wrapper is required: the fields may sit at the top
    // level. A missing status reads as "Active".
    QTest::newRow("bare plan") << QByteArray(R"({"plan":"Premium Plus"})") << true << "Premium Plus"
                               << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0
                               << none;
    // With no subscription object inside data, data itself is read. The trial flag replaces both
    // the plan name and the "active" status.
    QTest::newRow("trial with usage")
        << QByteArray(R"({"data":{"isTrial":true,"status":"active","dataUsage":{"used":1.2,"limit":5}}})")
        << true << "Free Trial"
        << "Free Trial" << true << qint64(0) << QDateTime() << QDateTime() << 1.2 << 5.0 << none;
    // Text flags are trimmed, so " yes" is true. Usage text gives its leading number, 0.5 from
    // "0.5 GB", and falls back to 0 when there is none.
    QTest::newRow("usage as text, trial as text")
        << QByteArray(R"({"isTrial":" yes","dataUsage":{"used":"0.5 GB","limit":"abc"}})") << true
        << "Free Trial"
        << "Free Trial" << true << qint64(0) << QDateTime() << QDateTime() << 0.5 << 0.0 << none;
    // Nothing here holds a usable value, yet the body still counts as a record and every field
    // takes its default.
    QTest::newRow("nulls read as false and 0")
        << QByteArray(R"({"isTrial":null,"viaReseller":null,"dataUsage":{"used":null,"limit":null}})") << true
        << "Premium"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << none;
    // A key that is present with null is enough to make a record; compare the last "nothing" row,
    // where only dates are present.
    QTest::newRow("null plan still present")
        << QByteArray(R"({"data":{"subscription":{"plan":null}}})") << true << "Premium"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << none;
    // Once data.subscription exists, its neighbours are ignored. Otherwise this row would give
    // "Free Trial" or "2 Years" instead of "Premium".
    QTest::newRow("keys read from the subscription only")
        << QByteArray(R"({"data":{"isTrial":true,"plan":"24 months","subscription":{"status":"paused"}}})")
        << true << "Premium"
        << "Paused" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << none;
    // Unreadable candidates are skipped, not treated as the end of the search: "next week" is no
    // date and 7 is no text, so currentPeriodEnd is used, ahead of nextBillingDate. createdAt
    // fills in for the absent startDate, and its +01:00 offset moves midnight back to 23:00 UTC on
    // the previous day.
    QTest::newRow("expiry falls through to currentPeriodEnd")
        << QByteArray(R"({"status":"grace","expiryDate":"next week","endDate":7,
                         "currentPeriodEnd":"2026-06-03T00:00:00Z","nextBillingDate":"2026-07-01T00:00:00Z",
                         "createdAt":"2026-01-01T00:00:00+01:00"})")
        << true << "Premium"
        << "Grace Period" << false << qint64(1) << utc(2026, 6, 3) << utc(2025, 12, 31, 23) << 0.0 << 0.0
        << none;
    // The past date is kept in the record, but the days left stop at 0 instead of going negative.
    QTest::newRow("past expiry") << QByteArray(R"({"status":"expired","endDate":"2026-05-01T00:00:00Z"})")
                                 << true << "Premium"
                                 << "Expired" << false << qint64(0) << utc(2026, 5, 1) << QDateTime() << 0.0
                                 << 0.0 << none;
    // The channel is compared without regard to case, and the id may come from the billing object.
    QTest::newRow("reseller channel with id in billing")
        << QByteArray(R"({"plan":"1 month","billing":{"channel":"ReSeLLeR","resellerId":"R-77"}})") << true
        << "1 Month"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << withId;
    // Both places hold an id; the one on the subscription wins over B-1.
    QTest::newRow("reseller id of the subscription first")
        << QByteArray(
               R"({"plan":"x","resellerId":"R-77","billing":{"channel":"reseller","resellerId":"B-1"}})")
        << true << "x"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << withId;
    // The id 42 is a number, not text, so it counts as absent and the message without an id is
    // used.
    QTest::newRow("reseller without id")
        << QByteArray(R"({"plan":"x","billing":{"channel":"RESELLER","resellerId":42}})") << true << "x"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << generic;
    // A message sent by the server takes precedence over the one built from the id.
    QTest::newRow("viaReseller true with message")
        << QByteArray(R"({"plan":"x","viaReseller":true,"resellerMessage":"Ask Bob.","resellerId":"R-77"})")
        << true << "x"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << "Ask Bob.";
    // The text "1" reads as true. An empty message counts as none, so the text with the id is
    // built instead of showing a blank.
    QTest::newRow("viaReseller as text, empty message")
        << QByteArray(R"({"plan":"x","viaReseller":"1","resellerMessage":"","resellerId":"R-77"})") << true
        << "x"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << withId;
    // A reseller message alone does not make a reseller subscription: with the flag false and
    // another channel, "m" is dropped.
    QTest::newRow("viaReseller false, other channel")
        << QByteArray(
               R"({"plan":"x","viaReseller":false,"billing":{"channel":"app_store"},"resellerMessage":"m"})")
        << true << "x"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << none;
    // An object is not read as true, even though it has content.
    QTest::newRow("viaReseller an object")
        << QByteArray(R"({"plan":"x","viaReseller":{"a":1}})") << true << "x"
        << "Active" << false << qint64(0) << QDateTime() << QDateTime() << 0.0 << 0.0 << none;

    // Adds a body that must give no record. The filler values are never compared, because parse()
    // returns once it has checked that the record is missing.
    const auto nothing = [](const char *name, const QByteArray &body) {
        QTest::newRow(name) << body << false << QString() << QString() << false << qint64(0) << QDateTime()
                            << QDateTime() << 0.0 << 0.0 << QString();
    };
    nothing("empty body", QByteArray());
    nothing("not JSON", "plan: 12 months");
    nothing("array", "[{\"plan\":\"x\"}]");
    // An explicit failure discards the plan next to it. The null row below shows that null counts
    // as failure too, whereas a missing flag does not.
    nothing("success false", R"({"success":false,"plan":"12 months"})");
    nothing("success null", R"({"success":null,"plan":"12 months"})");
    nothing("empty data", R"({"success":true,"data":{}})");
    // Dates alone do not make a record, even inside a proper subscription object.
    nothing(
        "no subscription fields",
        R"({"data":{"subscription":{"startDate":"2026-01-01T00:00:00Z","currentPeriodEnd":"2027-01-01T00:00:00Z"}}})");
}

void TestSubscriptionParse::parse()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, record);

    const auto s = SubscriptionService::parse(body, kNow);
    // The optional converts to bool only explicitly, and QCOMPARE needs both sides to have the
    // same type.
    QCOMPARE(bool(s), record);
    if (!s)
        return;
    QFETCH(QString, plan);
    QFETCH(QString, status);
    QFETCH(bool, trial);
    QFETCH(qint64, daysLeft);
    QFETCH(QDateTime, expiry);
    QFETCH(QDateTime, start);
    QFETCH(double, used);
    QFETCH(double, limit);
    QFETCH(QString, reseller);

    QCOMPARE(s->planName, plan);
    QCOMPARE(s->statusText, status);
    QCOMPARE(s->isTrial, trial);
    QCOMPARE(s->daysLeft, daysLeft);
    // A missing date becomes an invalid QDateTime, which equals the invalid one in the table, so
    // one comparison covers both cases.
    QCOMPARE(s->expiryDate.value_or(QDateTime()), expiry);
    QCOMPARE(s->startDate.value_or(QDateTime()), start);
    QCOMPARE(s->dataUsedGB, used);
    QCOMPARE(s->dataLimitGB, limit);
    // Presence is checked on its own first, so a message that is wrongly absent fails here instead
    // of skipping the text comparison below.
    QCOMPARE(s->resellerMessage.has_value(), !reseller.isNull());
    if (s->resellerMessage)
        QCOMPARE(*s->resellerMessage, reseller);
}

// Plan text is matched by the parts it contains, without regard to case, so the order of the
// checks matters. "Pro 1" becomes "1 Month" because of its digit, and "12 months" contains the
// same digit, so the year has to be recognised first.
void TestSubscriptionParse::planName_data()
{
    QTest::addColumn<QJsonValue>("plan");
    QTest::addColumn<bool>("trial");
    QTest::addColumn<QString>("name");

    const auto text = [](const char *s) { return QJsonValue(QString::fromUtf8(s)); };
    QTest::newRow("24 months") << text("24 months") << false << "2 Years";
    QTest::newRow("2 Year Plan") << text("2 Year Plan") << false << "2 Years";
    QTest::newRow("12 months") << text("12 months") << false << "1 Year";
    QTest::newRow("annual yearly") << text("Yearly") << false << "1 Year";
    QTest::newRow("2-year") << text("2-year") << false << "1 Year";
    QTest::newRow("36 months") << text("36 months") << false << "6 Months";
    QTest::newRow("6 months") << text("6 months") << false << "6 Months";
    QTest::newRow("3 months") << text("3 MONTHS") << false << "3 Months";
    QTest::newRow("Monthly") << text("Monthly") << false << "1 Month";
    QTest::newRow("digit one") << text("Pro 1") << false << "1 Month";
    // The word in the text is enough for a trial, even with the flag false.
    QTest::newRow("trial in text") << text("Trial pack") << false << "Free Trial";
    // Text that matches nothing is passed through unchanged, so a new plan still shows a name.
    QTest::newRow("unknown kept as sent") << text("Premium Plus") << false << "Premium Plus";
    QTest::newRow("empty") << text("") << false << "Premium";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << "Premium";
    // The number 12 is not converted to text and then matched; like null and empty text, it gives
    // the default name.
    QTest::newRow("number is not text") << QJsonValue(12) << false << "Premium";
    QTest::newRow("trial flag wins") << text("12 months") << true << "Free Trial";
}

void TestSubscriptionParse::planName()
{
    QFETCH(QJsonValue, plan);
    QFETCH(bool, trial);
    QFETCH(QString, name);
    QCOMPARE(SubscriptionService::displayNameForPlan(plan, trial), name);
}

// Unlike plan names, a status must match as a whole, though still without regard to case. Both
// spellings of "canceled" lead to one display text.
void TestSubscriptionParse::status_data()
{
    QTest::addColumn<QJsonValue>("status");
    QTest::addColumn<bool>("trial");
    QTest::addColumn<QString>("text");

    const auto text = [](const char *s) { return QJsonValue(QString::fromUtf8(s)); };
    QTest::newRow("trial") << text("TRIAL") << false << "Free Trial";
    QTest::newRow("active") << text("Active") << false << "Active";
    QTest::newRow("expiring") << text("expiring") << false << "Expiring Soon";
    QTest::newRow("grace") << text("grace") << false << "Grace Period";
    QTest::newRow("canceled") << text("canceled") << false << "Canceled";
    QTest::newRow("cancelled") << text("Cancelled") << false << "Canceled";
    QTest::newRow("expired") << text("expired") << false << "Expired";
    QTest::newRow("paused") << text("paused") << false << "Paused";
    QTest::newRow("pending") << text("PENDING") << false << "Pending";
    // Unknown text gets a capital first letter and the rest in lower case. "active soon" takes
    // this path because it merely begins with a known word.
    QTest::newRow("whole match only") << text("active soon") << false << "Active soon";
    QTest::newRow("other text") << text("ON_HOLD") << false << "On_hold";
    // Empty, null and non-text values all read as "Active", as a missing status does in parse().
    QTest::newRow("empty") << text("") << false << "Active";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << "Active";
    QTest::newRow("number") << QJsonValue(3) << false << "Active";
    // The flag is decided before the text, so even an expired trial shows "Free Trial".
    QTest::newRow("trial flag wins") << text("expired") << true << "Free Trial";
}

void TestSubscriptionParse::status()
{
    QFETCH(QJsonValue, status);
    QFETCH(bool, trial);
    QFETCH(QString, text);
    QCOMPARE(SubscriptionService::displayStatus(status, trial), text);
}

// The readable rows come first, then those that must give no date. A date has to be text and name
// its zone, either as Z or as an offset.
void TestSubscriptionParse::dates_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QDateTime>("date"); // invalid = not read

    const auto text = [](const char *s) { return QJsonValue(QString::fromUtf8(s)); };
    QTest::newRow("milliseconds, Z") << text("2026-06-01T12:00:00.250Z") << utc(2026, 6, 1, 12, 0, 0, 250);
    QTest::newRow("seconds, Z") << text("2026-06-01T12:00:00Z") << utc(2026, 6, 1, 12);
    // The offset is subtracted to reach UTC: 14:30 less 2:30 is 12:00. In the next row -0500 adds
    // five hours to 07:00 and gives the same instant.
    QTest::newRow("offset with colon") << text("2026-06-01T14:30:00+02:30") << utc(2026, 6, 1, 12);
    QTest::newRow("offset without colon") << text("2026-06-01T07:00:00-0500") << utc(2026, 6, 1, 12);
    // 02:30 on that day does not exist on Berlin's wall clock; the text is UTC all the same.
    QTest::newRow("inside a local clock gap, ms")
        << text("2026-03-29T02:30:00.000Z") << utc(2026, 3, 29, 2, 30);
    QTest::newRow("inside a local clock gap") << text("2026-03-29T02:30:00Z") << utc(2026, 3, 29, 2, 30);
    // Berlin's clocks go back that night, so 02:30 happens twice there. Read as UTC, the text
    // names one instant only.
    QTest::newRow("repeated local hour") << text("2026-10-25T02:30:00Z") << utc(2026, 10, 25, 2, 30);
    QTest::newRow("milliseconds with offset") << text("2026-06-01T14:00:00.000+02:00") << QDateTime();
    QTest::newRow("date only") << text("2026-06-01") << QDateTime();
    // Without a zone the instant would depend on the machine, so the text is refused instead of
    // being taken as local time.
    QTest::newRow("no zone") << text("2026-06-01T12:00:00") << QDateTime();
    // An impossible day is refused, not rolled over into March.
    QTest::newRow("impossible day") << text("2026-02-30T00:00:00Z") << QDateTime();
    QTest::newRow("words") << text("tomorrow") << QDateTime();
    QTest::newRow("empty") << text("") << QDateTime();
    // A number is not taken as a count of seconds since the epoch.
    QTest::newRow("number") << QJsonValue(1780000000) << QDateTime();
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QDateTime();
}

void TestSubscriptionParse::dates()
{
    QFETCH(QJsonValue, value);
    QFETCH(QDateTime, date);
    const auto read = SubscriptionService::dateFrom(value);
    QCOMPARE(read.has_value(), date.isValid());
    if (read) {
        QCOMPARE(*read, date);
        // Compares the instant as a plain number, so a wrong offset shows up as a difference in
        // milliseconds.
        QCOMPARE(read->toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    }
}

// Only whole days count and the result never drops below 0: 23 hours gives 0, 36 hours gives 1,
// and the extra minute after 400 days is dropped.
void TestSubscriptionParse::daysLeft_data()
{
    QTest::addColumn<qint64>("offsetSeconds"); // from now; LLONG_MIN = no date
    QTest::addColumn<qint64>("days");

    QTest::newRow("no date") << std::numeric_limits<qint64>::min() << qint64(0);
    QTest::newRow("a year ago") << qint64(-365 * 86400) << qint64(0);
    // Just past the expiry must already be 0; rounding down without a lower limit would give -1.
    QTest::newRow("a second ago") << qint64(-1) << qint64(0);
    QTest::newRow("23 hours") << qint64(23 * 3600) << qint64(0);
    QTest::newRow("36 hours") << qint64(36 * 3600) << qint64(1);
    QTest::newRow("exactly 2 days") << qint64(2 * 86400) << qint64(2);
    QTest::newRow("400 days") << qint64(400 * 86400 + 60) << qint64(400);
}

void TestSubscriptionParse::daysLeft()
{
    QFETCH(qint64, offsetSeconds);
    QFETCH(qint64, days);
    std::optional<QDateTime> date;
    // The marker must be tested before any arithmetic. It stands for "no date", so the optional
    // stays empty and daysUntil() has to answer 0 for it.
    if (offsetSeconds != std::numeric_limits<qint64>::min())
        date = kNow.addSecs(offsetSeconds);
    QCOMPARE(SubscriptionService::daysUntil(date, kNow), days);
}

// A body is a refused sign-in only if it is a JSON object, its success flag does not read as true,
// and its message is text with a telling word in any case. Such a body can arrive under status
// 200, where the fetch has nothing else to go by.
void TestSubscriptionParse::authFailure_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("refused");

    QTest::newRow("empty") << QByteArray() << false;
    // The words are there, but outside a JSON object they do not count.
    QTest::newRow("not JSON") << QByteArray("token expired") << false;
    QTest::newRow("array") << QByteArray(R"(["token"])") << false;
    QTest::newRow("expired token") << QByteArray(R"({"success":false,"message":"Token has EXPIRED"})")
                                   << true;
    // A missing success flag does not prevent the match; the message alone decides.
    QTest::newRow("not authorized") << QByteArray(R"({"message":"Not Authorized"})") << true;
    QTest::newRow("please log in") << QByteArray(R"({"message":"Please log in again"})") << true;
    QTest::newRow("login required") << QByteArray(R"({"message":"LOGIN required"})") << true;
    // The word "expired" is enough without any mention of a token.
    QTest::newRow("subscription expired") << QByteArray(R"({"message":"Subscription expired"})") << true;
    QTest::newRow("unrelated message") << QByteArray(R"({"success":false,"message":"Server busy"})") << false;
    // A success flag that reads as true overrides the message, so "token refreshed" is not taken
    // for a refusal. The text "yes" in the next row works the same way.
    QTest::newRow("success wins") << QByteArray(R"({"success":true,"message":"token refreshed"})") << false;
    QTest::newRow("success as text") << QByteArray(R"({"success":"yes","message":"token"})") << false;
    // Null and 0 read as false, so the message is examined just as with an explicit false.
    QTest::newRow("success null") << QByteArray(R"({"success":null,"message":"token"})") << true;
    QTest::newRow("success zero") << QByteArray(R"({"success":0,"message":"token"})") << true;
    // Text inside an array is not searched: the message itself must be a string.
    QTest::newRow("message not text") << QByteArray(R"({"message":["token"]})") << false;
    // Failure alone is not a refusal. Treating it as one would make ordinary server errors trigger
    // a token refresh.
    QTest::newRow("no message") << QByteArray(R"({"success":false})") << false;
}

void TestSubscriptionParse::authFailure()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, refused);
    QCOMPARE(SubscriptionService::isAuthFailure(body), refused);
}

// This file has its own main(), so it must be built as a separate program from the fetch tests.
QTEST_GUILESS_MAIN(TestSubscriptionParse)
#include "tst_subscription_parse.moc"
