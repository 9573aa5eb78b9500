// The devices page: the symbol, name and activity rules, this Mac first, loading and its failures
// (one token refresh), signing one device out and all the others.
#include "accountpages/activesessionsviewcontroller.h"
#include "accountpages/devicesmodel.h"
#include "pagefixture.h"
#include "pages/ostrelprimarybutton.h"
#include "theme/ostrelflippedview.h"
#include "theme/ostrelimageview.h"

#include <QJsonArray>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>

namespace {
const QString kSessions = QStringLiteral("/api/sessions");
const QString kLoadFailed = QStringLiteral("Couldn't load your devices. Try again in a moment.");

QJsonObject device(const QJsonValue &id, const QString &os, const QString &kind,
                   const QString &ip = "Unknown")
{
    return {{"id", id},
            {"deviceId", "D-" + id.toVariant().toString()},
            {"isCurrent", false},
            {"os", os},
            {"device", kind},
            {"ipAddress", ip},
            {"lastActive", "2026-06-01T09:00:00Z"}};
}

HttpResponse listOf(const QJsonArray &sessions)
{
    return FakeHttp::json(200, {{"success", true}, {"sessions", sessions}});
}

struct RowTexts
{
    QString name, detail, accessory, symbol;
};

// Row i as drawn; the button's id is the one its model row names.
RowTexts textsOf(ActiveSessionsViewController &page, int i)
{
    QWidget *row = page.rows().at(i);
    RowTexts t;
    t.name = row->findChild<OstrelLabel *>("name")->text();
    t.detail = row->findChild<OstrelLabel *>("detail")->text();
    if (row->findChild<QPushButton *>("revoke"))
        t.accessory = "button:" + page.devices()->entry(i).id;
    else
        t.accessory = row->findChild<OstrelLabel *>("thisDevice")->text();
    t.symbol = row->findChild<OstrelImageView *>()->symbolName();
    return t;
}

QPushButton *revokeButton(ActiveSessionsViewController &page, const QString &id)
{
    const QList<QWidget *> rows = page.rows();
    for (int i = 0; i < rows.size(); ++i)
        if (page.devices()->entry(i).id == id)
            return rows.at(i)->findChild<QPushButton *>("revoke");
    return nullptr;
}
} // namespace

class TestActiveSessions : public QObject
{
    Q_OBJECT
private slots:
    void deviceRules_data();
    void deviceRules();
    void relativeActivity_data();
    void relativeActivity();
    void thisMacFirstAndOnlyOthersCanBeSignedOut();
    void emptyListSaysSo();
    void loadFailuresKeepTheRows_data();
    void loadFailuresKeepTheRows();
    void refusedTokenIsRefreshedOnce_data();
    void refusedTokenIsRefreshedOnce();
    void signOutOneDevice_data();
    void signOutOneDevice();
    void signOutAllOthers_data();
    void signOutAllOthers();
    void cancellingTheQuestionSendsNothing();
};

void TestActiveSessions::deviceRules_data()
{
    QTest::addColumn<QJsonValue>("os");
    QTest::addColumn<QJsonValue>("kind");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("name");
    QTest::newRow("smart TV of unknown OS") << QJsonValue("Unknown OS") << QJsonValue("smarttv") << "tv"
                                            << "smarttv";
    QTest::newRow("Android phone") << QJsonValue("Android 14") << QJsonValue("mobile") << "iphone"
                                   << "Android 14";
    QTest::newRow("Android without a kind") << QJsonValue("Android 14") << QJsonValue() << "iphone"
                                            << "Android 14";
    QTest::newRow("iOS") << QJsonValue("iOS 17.5") << QJsonValue("mobile") << "iphone"
                         << "iOS 17.5";
    QTest::newRow("mobile without OS") << QJsonValue() << QJsonValue("mobile") << "iphone"
                                       << "mobile";
    QTest::newRow("Windows desktop") << QJsonValue("Windows") << QJsonValue("desktop") << "desktopcomputer"
                                     << "Windows";
    QTest::newRow("another Mac") << QJsonValue("macOS 14.4") << QJsonValue("desktop") << "laptopcomputer"
                                 << "macOS 14.4";
    QTest::newRow("Fire TV") << QJsonValue("Fire TV") << QJsonValue("tv") << "tv"
                             << "Fire TV";
    QTest::newRow("nothing known") << QJsonValue("Unknown") << QJsonValue(3) << "desktopcomputer"
                                   << "Device";
    QTest::newRow("empty OS") << QJsonValue("") << QJsonValue("tablet") << "desktopcomputer"
                              << "tablet";
}

void TestActiveSessions::deviceRules()
{
    QFETCH(QJsonValue, os);
    QFETCH(QJsonValue, kind);
    QFETCH(QString, symbol);
    QFETCH(QString, name);
    QJsonObject record{{"id", "s1"}};
    if (!os.isNull())
        record.insert("os", os);
    if (!kind.isNull())
        record.insert("device", kind);
    QCOMPARE(DevicesModel::symbolFor(record), symbol);
    QCOMPARE(DevicesModel::nameFor(record), name);
}

void TestActiveSessions::relativeActivity_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");
    const QString now = "2024-05-03T13:00:00Z";
    QTest::newRow("hours") << QJsonValue("2024-05-03T10:00:00Z") << "Active 3 hours ago";
    QTest::newRow("fractional seconds") << QJsonValue("2024-05-01T10:00:00.123Z") << "Active 2 days ago";
    QTest::newRow("offset") << QJsonValue("2024-05-03T14:00:00+02:00") << "Active 1 hour ago";
    QTest::newRow("minutes") << QJsonValue("2024-05-03T12:55:00Z") << "Active 5 minutes ago";
    QTest::newRow("weeks") << QJsonValue("2024-04-19T13:00:00Z") << "Active 2 weeks ago";
    QTest::newRow("future") << QJsonValue("2024-05-03T15:00:00Z") << "Active in 2 hours";
    QTest::newRow("date only") << QJsonValue("2024-05-03") << "";
    QTest::newRow("no zone") << QJsonValue("2024-05-03T10:00:00") << "";
    QTest::newRow("words") << QJsonValue("yesterday") << "";
    QTest::newRow("number") << QJsonValue(1714726800) << "";
}

void TestActiveSessions::relativeActivity()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    const QDateTime now(QDate(2024, 5, 3), QTime(13, 0), Qt::UTC);
    QCOMPARE(DevicesModel::relative(value, now), text);
}

void TestActiveSessions::thisMacFirstAndOnlyOthersCanBeSignedOut()
{
    PageFixture f;
    f.session.setAuthToken("token");
    const QString me = f.session.deviceId();
    QJsonObject phone = device("p1", "iOS 17.5", "mobile", "203.0.113.24");
    QJsonObject mine = device("m1", "macOS", "desktop", "192.0.2.1");
    mine.insert("deviceId", me); // this Mac by its id, whatever isCurrent says
    QJsonObject currentWithoutId = device(42, "macOS", "desktop");
    currentWithoutId.remove("deviceId");
    currentWithoutId.insert("isCurrent", true);
    QJsonObject claimsCurrent = device("x1", "Unknown OS", "smarttv", "198.51.100.7");
    claimsCurrent.insert("isCurrent", true); // a string deviceId that is not ours wins over isCurrent
    claimsCurrent.insert("lastActive", "not a date");
    f.fake.http.on("GET", kSessions, listOf({phone, mine, currentWithoutId, claimsCurrent}));

    ActiveSessionsViewController page(&f.session);
    QVERIFY(showSettled(page));
    QCOMPARE(page.status()->text(), QString("Loading devices…"));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::faint().resolved());
    QVERIFY(!page.signOutOthers()->isVisible());
    QCOMPARE(f.fake.http.last(kSessions).header("Authorization"), QByteArray("Bearer token"));
    QCOMPARE(f.fake.http.last(kSessions).timeoutMs, 20000);
    f.fake.settle();

    QVERIFY(page.status()->isHidden());
    const QList<QWidget *> rows = page.rows();
    QCOMPARE(rows.size(), 4);
    const QString host = QSysInfo::machineHostName();
    const QString thisMac = "This Mac · " + (host.isEmpty() ? QString("macOS") : host);
    const RowTexts first = textsOf(page, 0);
    QCOMPARE(first.name, thisMac);
    QCOMPARE(first.detail, QString("Active now · 192.0.2.1"));
    QCOMPARE(first.accessory, QString("This device"));
    QCOMPARE(first.symbol, QString("laptopcomputer"));
    QCOMPARE(textsOf(page, 1).accessory, QString("This device"));
    QCOMPARE(textsOf(page, 1).detail, QString("Active now"));
    const RowTexts phoneRow = textsOf(page, 2);
    QCOMPARE(phoneRow.name, QString("iOS 17.5"));
    QCOMPARE(phoneRow.detail, QString("Active 3 hours ago · 203.0.113.24"));
    QCOMPARE(phoneRow.accessory, QString("button:p1"));
    QCOMPARE(phoneRow.symbol, QString("iphone"));
    const RowTexts tvRow = textsOf(page, 3);
    QCOMPARE(tvRow.name, QString("smarttv"));
    QCOMPARE(tvRow.detail, QString(" · 198.51.100.7"));
    QCOMPARE(tvRow.accessory, QString("button:x1"));
    QCOMPARE(tvRow.symbol, QString("tv"));
    QVERIFY(!rows[0]->findChild<QWidget *>("divider"));
    QVERIFY(rows[1]->findChild<QWidget *>("divider"));
    QVERIFY(page.signOutOthers()->isVisible());
    QTRY_VERIFY(page.listCard()->height() >= 4 * 64);
}

void TestActiveSessions::emptyListSaysSo()
{
    PageFixture f;
    f.fake.http.on("GET", kSessions, listOf({}));
    ActiveSessionsViewController page(&f.session);
    QVERIFY(showSettled(page));
    f.fake.settle();
    QCOMPARE(page.rows().size(), 0);
    QCOMPARE(page.status()->text(), QString("No other devices are signed in."));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::green().resolved());
    QVERIFY(!page.signOutOthers()->isVisible());
    QVERIFY(page.listCard()->height() >= 64);
}

void TestActiveSessions::loadFailuresKeepTheRows_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::newRow("500") << FakeHttp::json(500, {{"message", "Database down"}});
    QTest::newRow("not JSON") << FakeHttp::text(200, "<html>");
    QTest::newRow("sessions not an array") << FakeHttp::json(200, {{"sessions", "none"}});
    QTest::newRow("403") << FakeHttp::json(403, {});
    QTest::newRow("transport error") << FakeHttp::transportError();
}

void TestActiveSessions::loadFailuresKeepTheRows()
{
    QFETCH(HttpResponse, answer);
    PageFixture f;
    f.fake.http.onSequence("GET", kSessions, {listOf({device("p1", "iOS", "mobile")}), answer});
    ActiveSessionsViewController page(&f.session);
    QVERIFY(showSettled(page));
    f.fake.settle();
    QCOMPARE(page.rows().size(), 1);
    page.load();
    f.fake.settle();
    QCOMPARE(page.status()->text(), kLoadFailed);
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    QCOMPARE(page.rows().size(), 1);
    QCOMPARE(f.fake.http.count("POST", "/api/auth/refresh-token"), 0);
}

void TestActiveSessions::refusedTokenIsRefreshedOnce_data()
{
    QTest::addColumn<bool>("refreshWorks");
    QTest::newRow("refresh works") << true;
    QTest::newRow("refresh fails") << false;
}

void TestActiveSessions::refusedTokenIsRefreshedOnce()
{
    QFETCH(bool, refreshWorks);
    PageFixture f;
    f.session.setAuthToken("old");
    f.session.setRefreshToken("refresh");
    f.fake.http.onSequence(
        "GET", kSessions,
        {FakeHttp::json(401, {{"message", "Token expired."}}), listOf({device("p1", "iOS", "mobile")})});
    f.fake.http.on("POST", "/api/auth/refresh-token",
                   refreshWorks ? FakeHttp::json(200, {{"accessToken", "new"}}) : FakeHttp::json(401, {}));
    ActiveSessionsViewController page(&f.session);
    QVERIFY(showSettled(page));
    f.fake.settle();
    QCOMPARE(f.fake.http.count("POST", "/api/auth/refresh-token"), 1);
    if (refreshWorks) {
        QCOMPARE(f.fake.http.count("GET", kSessions), 2);
        QCOMPARE(f.fake.http.last(kSessions).header("Authorization"), QByteArray("Bearer new"));
        QCOMPARE(page.rows().size(), 1);
        QVERIFY(page.status()->isHidden());
    } else {
        QCOMPARE(f.fake.http.count("GET", kSessions), 1);
        QCOMPARE(page.status()->text(), kLoadFailed);
        // The session is left alone.
        QCOMPARE(f.session.getAuthToken(), QString("old"));
    }
}

void TestActiveSessions::signOutOneDevice_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("200") << FakeHttp::json(200, {{"success", true}}) << true;
    QTest::newRow("204 is not 200") << FakeHttp::text(204, "") << false;
    QTest::newRow("404") << FakeHttp::json(404, {{"message", "No such session."}}) << false;
    QTest::newRow("transport error") << FakeHttp::transportError() << false;
}

void TestActiveSessions::signOutOneDevice()
{
    QFETCH(HttpResponse, answer);
    QFETCH(bool, reloads);
    PageFixture f;
    // An id with a slash and a space stays one path segment.
    const QString id = "ses/1 a";
    f.fake.http.on("GET", kSessions, listOf({device(id, "iOS", "mobile")}));
    f.fake.http.hold("DELETE", QUrl("https://h/api/sessions/ses%2F1%20a").path());
    ActiveSessionsViewController page(&f.session);
    QVERIFY(showSettled(page));
    f.fake.settle();
    QPushButton *button = revokeButton(page, id);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isEnabled());
    QCOMPARE(f.fake.http.pendingCount(), 1);
    const HttpRequest request = f.fake.http.requests.last();
    QCOMPARE(request.method, QByteArray("DELETE"));
    QVERIFY(request.url.toEncoded().endsWith("/api/sessions/ses%2F1%20a"));
    QCOMPARE(request.timeoutMs, 20000);

    QVERIFY(f.fake.http.release(answer));
    f.fake.settle();
    QCOMPARE(f.fake.http.count("GET", kSessions), reloads ? 2 : 1);
    if (reloads) {
        QVERIFY(page.status()->isHidden());
        return;
    }
    QVERIFY(button->isEnabled());
    QCOMPARE(page.status()->text(), QString("Couldn't sign that device out. Try again."));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
}

void TestActiveSessions::signOutAllOthers_data()
{
    QTest::addColumn<int>("failing"); // index of the device whose sign-out fails; -1 none
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("error");
    QTest::newRow("all signed out") << -1 << "Other devices are signed out." << false;
    QTest::newRow("one answers 404") << 1 << "Some devices couldn't be signed out. Try again." << true;
}

void TestActiveSessions::signOutAllOthers()
{
    QFETCH(int, failing);
    QFETCH(QString, message);
    QFETCH(bool, error);
    PageFixture f;
    f.fake.alerts.answer = -1;
    QJsonObject mine = device("m1", "macOS", "desktop");
    mine.insert("deviceId", f.session.deviceId());
    QJsonObject blank = device("", "Android", "mobile"); // no id: nothing to send for it
    f.fake.http.on("GET", kSessions,
                   listOf({device("a", "iOS", "mobile"), mine, device("b", "Unknown OS", "smarttv"), blank,
                           device(7, "Windows", "desktop")}));
    const QStringList ids{"a", "b", "7"};
    for (const QString &id : ids)
        f.fake.http.hold("DELETE", "/api/sessions/" + id);
    ActiveSessionsViewController page(&f.session);
    QVERIFY(showSettled(page));
    f.fake.settle();

    QTest::mouseClick(page.signOutOthers(), Qt::LeftButton);
    QCOMPARE(f.fake.alerts.shown.size(), 1);
    const AlertRequest alert = f.fake.alerts.shown.last();
    QCOMPARE(alert.title, QString("Sign out all other devices?"));
    QCOMPARE(alert.text,
             QString("Every other phone, TV and computer will need to sign in again. This Mac stays "
                     "signed in."));
    QCOMPARE(alert.buttons, (QStringList{"Sign out others", "Cancel"}));
    QVERIFY(alert.sheetParent == page.window());
    QVERIFY(f.fake.alerts.answerPending(0));
    f.fake.settle();

    // All at once, this Mac never among them.
    QCOMPARE(f.fake.http.pendingCount(), 3);
    QCOMPARE(page.signOutOthers()->text(), QString("Signing out…"));
    QVERIFY(!page.signOutOthers()->isEnabled());
    for (int i = 0; i < ids.size(); ++i) {
        const HttpResponse answer =
            i == failing ? FakeHttp::json(404, {{"message", "gone"}}) : FakeHttp::json(200, {});
        QVERIFY(f.fake.http.release(answer, "/api/sessions/" + ids[i]));
        f.fake.settle();
        if (i < ids.size() - 1) {
            // Nothing is decided before the last answer.
            QCOMPARE(page.signOutOthers()->text(), QString("Signing out…"));
            QCOMPARE(f.fake.http.count("GET", kSessions), 1);
        }
    }
    QCOMPARE(f.fake.http.count("GET", kSessions), 2);
    QCOMPARE(page.signOutOthers()->text(), QString("Sign out all other devices"));
    QVERIFY(page.signOutOthers()->isEnabled());
    // The outcome is still there once the reloaded list is in.
    QCOMPARE(page.status()->text(), message);
    QCOMPARE(textColorOf(page.status()),
             error ? OstrelTheme::redInk().resolved() : OstrelTheme::green().resolved());
}

void TestActiveSessions::cancellingTheQuestionSendsNothing()
{
    PageFixture f;
    f.fake.alerts.answer = 1;
    f.fake.http.on("GET", kSessions, listOf({device("a", "iOS", "mobile")}));
    ActiveSessionsViewController page(&f.session);
    QVERIFY(showSettled(page));
    f.fake.settle();
    page.signOutOthersTapped();
    f.fake.settle();
    QCOMPARE(f.fake.alerts.shown.size(), 1);
    // (An empty path matches no request, so the methods are counted here.)
    const auto deletes = std::count_if(f.fake.http.requests.cbegin(), f.fake.http.requests.cend(),
                                       [](const HttpRequest &r) { return r.method == "DELETE"; });
    QCOMPARE(deletes, 0);
    QCOMPARE(page.signOutOthers()->text(), QString("Sign out all other devices"));
}

QTEST_MAIN(TestActiveSessions)
#include "tst_activesessions.moc"
