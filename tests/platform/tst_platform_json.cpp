#include "platform/json.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <limits>

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void integers_data();
    void integers();
    void booleans_data();
    void booleans();
    void presenceAndTypes();
    void decimalTextWhateverTheLocale();
};

void TestJson::numbers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("number");

    const auto text = [](const char *s) { return QJsonValue(QString::fromUtf8(s)); };
    QTest::newRow("number") << QJsonValue(1.25) << true << 1.25;
    QTest::newRow("true") << QJsonValue(true) << true << 1.0;
    QTest::newRow("false") << QJsonValue(false) << true << 0.0;
    QTest::newRow("text") << text("  -3.5") << true << -3.5;
    QTest::newRow("leading number") << text("12abc") << true << 12.0;
    QTest::newRow("exponent") << text("2e3") << true << 2000.0;
    QTest::newRow("leading dot") << text(".5 GB") << true << 0.5;
    QTest::newRow("hex is not read as hex") << text("0x1A") << true << 0.0;
    QTest::newRow("no number") << text("abc") << false << 0.0;
    QTest::newRow("infinity is not a number") << text("inf") << false << 0.0;
    QTest::newRow("nan is not a number") << text("NaN") << false << 0.0;
    QTest::newRow("blank") << text("   ") << false << 0.0;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << 0.0;
    QTest::newRow("object") << QJsonValue(QJsonObject{}) << false << 0.0;
}

void TestJson::numbers()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, present);
    QFETCH(double, number);
    const auto n = Json::number(value);
    QCOMPARE(n.has_value(), present);
    if (n)
        QCOMPARE(*n, number);
    QCOMPARE(Json::number(value, -7), present ? number : -7.0);
}

void TestJson::integers_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("integer");

    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    const auto text = [](const char *s) { return QJsonValue(QString::fromUtf8(s)); };
    QTest::newRow("truncated") << QJsonValue(90.9) << true << qint64(90);
    QTest::newRow("negative truncated") << QJsonValue(-2.9) << true << qint64(-2);
    QTest::newRow("text by leading integer") << text("15m") << true << qint64(15);
    QTest::newRow("large but exact") << QJsonValue(qint64(1) << 52) << true << (qint64(1) << 52);
    // Out-of-range values saturate instead of overflowing.
    QTest::newRow("huge number") << QJsonValue(1e300) << true << max;
    QTest::newRow("huge negative") << QJsonValue(-1e300) << true << min;
    QTest::newRow("huge text") << text("1e999") << true << max;
    QTest::newRow("infinity text") << text("infinity") << false << qint64(0);
    QTest::newRow("no number") << text("x") << false << qint64(0);
}

void TestJson::integers()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, present);
    QFETCH(qint64, integer);
    const auto n = Json::integer(value);
    QCOMPARE(n.has_value(), present);
    if (n)
        QCOMPARE(*n, integer);
}

void TestJson::booleans_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("expected"); // -1 absent, 0 false, 1 true

    const auto text = [](const char *s) { return QJsonValue(QString::fromUtf8(s)); };
    QTest::newRow("true") << QJsonValue(true) << 1;
    QTest::newRow("false") << QJsonValue(false) << 0;
    QTest::newRow("number") << QJsonValue(0.5) << 1;
    QTest::newRow("zero") << QJsonValue(0) << 0;
    QTest::newRow("Yes") << text("Yes") << 1;
    QTest::newRow("blank then t") << text(" \ttrue") << 1;
    QTest::newRow("digit") << text("7") << 1;
    QTest::newRow("zero text") << text("0") << 0;
    QTest::newRow("no") << text("no") << 0;
    QTest::newRow("false text") << text("false") << 0;
    QTest::newRow("empty text") << text("") << 0;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << -1;
    QTest::newRow("array") << QJsonValue(QJsonArray{1}) << -1;
}

void TestJson::booleans()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, expected);
    const auto b = Json::boolean(value);
    QCOMPARE(b.has_value(), expected >= 0);
    if (b)
        QCOMPARE(*b, expected == 1);
}

void TestJson::presenceAndTypes()
{
    const auto o = Json::parseObject(R"({"a":null,"s":"t","n":1,"o":{},"l":[]})");
    QVERIFY(o);
    QVERIFY(Json::has(*o, QStringLiteral("a")));
    QVERIFY(!Json::has(*o, QStringLiteral("z")));
    QCOMPARE(Json::string(o->value(QStringLiteral("s"))), QStringLiteral("t"));
    QVERIFY(!Json::string(o->value(QStringLiteral("n"))));
    QCOMPARE(Json::string(o->value(QStringLiteral("a")), QStringLiteral("fb")), QStringLiteral("fb"));
    QVERIFY(Json::object(o->value(QStringLiteral("o"))));
    QVERIFY(!Json::object(o->value(QStringLiteral("l"))));
    QVERIFY(Json::array(o->value(QStringLiteral("l"))));

    QVERIFY(!Json::parseObject({}));
    QVERIFY(!Json::parseObject("[1]"));
    QVERIFY(!Json::parseObject("{\"a\":"));
    QVERIFY(!Json::parseObject("{} trailing"));
}

void TestJson::decimalTextWhateverTheLocale()
{
    // The app runs in the user's locale (Qt calls setlocale); a German one writes "1,25".
    QTemporaryDir dir;
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), dir.filePath(QStringLiteral("de_DE.UTF-8"))});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        QSKIP("cannot build a de_DE locale here");
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        QSKIP("de_DE locale not usable");
    const auto n = Json::number(QJsonValue(QStringLiteral("1.25")));
    const auto m = Json::number(QJsonValue(QStringLiteral("2,5")));
    std::setlocale(LC_ALL, "C");
    qunsetenv("LOCPATH");
    QCOMPARE(n, 1.25);
    QCOMPARE(m, 2.0);
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_platform_json.moc"
