#include "api/answers.h"
#include "api/backendcall.h"
#include "api/endpoints.h"
#include "platform/httpclient.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QTest>
#include <QUrlQuery>

namespace {
const QString kOrigin = QStringLiteral("https://dash.example.test:8443");
}

class TestApiCalls : public QObject
{
    Q_OBJECT

private slots:
    void idsStayOneSegment_data();
    void idsStayOneSegment();
    void feedQueryCannotBeExtended();
    void idText_data();
    void idText();
    void sessionsList_data();
    void sessionsList();
};

// Whatever an id holds, the request names exactly one path segment for it, and the server reads
// back the id itself.
void TestApiCalls::idsStayOneSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("encodedPath");

    QTest::newRow("plain") << "42" << QByteArray("/api/sessions/42");
    QTest::newRow("slash") << "a/b" << QByteArray("/api/sessions/a%2Fb");
    QTest::newRow("escaped slash") << "a%2Fb" << QByteArray("/api/sessions/a%252Fb");
    QTest::newRow("query and fragment") << "x?y=1#z" << QByteArray("/api/sessions/x%3Fy%3D1%23z");
    QTest::newRow("space and unicode") << QStringLiteral("é 1") << QByteArray("/api/sessions/%C3%A9%201");
}

void TestApiCalls::idsStayOneSegment()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, encodedPath);

    const HttpRequest request = Api::endSession(id).request(kOrigin);
    QVERIFY(request.url.isValid());
    QCOMPARE(request.url.host(), QStringLiteral("dash.example.test"));
    QCOMPARE(request.url.port(), 8443);
    QCOMPARE(request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority), encodedPath);
    QVERIFY(!request.url.hasQuery());
    QVERIFY(!request.url.hasFragment());
    QCOMPARE(request.method, QByteArray("DELETE"));
    QVERIFY(request.body.isEmpty());

    const HttpRequest report = Api::reportMessage(id, QStringLiteral("open"), QStringLiteral("D1")).request(kOrigin);
    const QStringList segments = report.url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    QCOMPARE(segments.size(), 6); // "", api, push, messages, <id>, open
    QCOMPARE(QUrl::fromPercentEncoding(segments.at(4).toLatin1()), id);
    QCOMPARE(segments.at(5), QStringLiteral("open"));
    QCOMPARE(report.body, QByteArray(R"({"deviceId":"D1"})"));
}

void TestApiCalls::feedQueryCannotBeExtended()
{
    const HttpRequest request =
        Api::latestRelease(QStringLiteral("1.2 beta&channel=nightly"), QStringLiteral("fr")).request(kOrigin);
    const QUrlQuery query(request.url);
    QCOMPARE(query.queryItemValue(QStringLiteral("channel"), QUrl::FullyDecoded), QStringLiteral("stable"));
    QCOMPARE(query.allQueryItemValues(QStringLiteral("channel")).size(), 1);
    QCOMPARE(query.queryItemValue(QStringLiteral("current"), QUrl::FullyDecoded),
             QStringLiteral("1.2 beta&channel=nightly"));
    QCOMPARE(query.queryItemValue(QStringLiteral("lang")), QStringLiteral("fr"));
    QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));

    // An ordinary version goes as it is written.
    QCOMPARE(Api::latestRelease(QStringLiteral("1.0.3"), QStringLiteral("en")).request(kOrigin).url.toEncoded(),
             QByteArray("https://dash.example.test:8443/api/app/macos/latest?channel=stable&current=1.0.3&lang=en"));
}

void TestApiCalls::idText_data()
{
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QString>("text");

    QTest::newRow("text") << QJsonValue(QStringLiteral("s-9")) << "s-9";
    QTest::newRow("whole number") << QJsonValue(1234567) << "1234567";
    QTest::newRow("fraction dropped") << QJsonValue(12.9) << "12";
    QTest::newRow("negative") << QJsonValue(-7.5) << "-7";
    QTest::newRow("beyond 64 bits") << QJsonValue(1e20) << "100000000000000000000";
    QTest::newRow("bool") << QJsonValue(true) << "";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
    QTest::newRow("object") << QJsonValue(QJsonObject{{QStringLiteral("id"), 1}}) << "";
}

void TestApiCalls::idText()
{
    QFETCH(QJsonValue, id);
    QFETCH(QString, text);
    QCOMPARE(Api::idText(id), text);
}

void TestApiCalls::sessionsList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("deviceIds"); // "-" for none

    QTest::newRow("records") << QByteArray(R"({"sessions":[{"id":5,"deviceId":"D1"},{"id":"x","isCurrent":true}]})")
                             << true << QStringList{"5", "x"} << QStringList{"D1", "-"};
    QTest::newRow("device id not text") << QByteArray(R"({"sessions":[{"id":1,"deviceId":7}]})") << true
                                        << QStringList{"1"} << QStringList{"-"};
    QTest::newRow("empty list") << QByteArray(R"({"sessions":[]})") << true << QStringList() << QStringList();
    QTest::newRow("not a list") << QByteArray(R"({"sessions":{"id":1}})") << false << QStringList() << QStringList();
    QTest::newRow("not JSON") << QByteArray("<html>") << false << QStringList() << QStringList();
}

void TestApiCalls::sessionsList()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, present);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, deviceIds);

    const auto list = Api::sessionsIn(body);
    QCOMPARE(bool(list), present);
    if (!list)
        return;
    QStringList gotIds, gotDevices;
    for (const Api::DeviceSession &s : *list) {
        gotIds << s.id;
        gotDevices << s.deviceId.value_or(QStringLiteral("-"));
    }
    QCOMPARE(gotIds, ids);
    QCOMPARE(gotDevices, deviceIds);
}

QTEST_GUILESS_MAIN(TestApiCalls)
#include "tst_api_calls.moc"
