// The TV link page: digits-only entry that submits at the sixth digit, the request, every answer
// and the busy state.
#include "accountpages/linktvviewcontroller.h"
#include "pagefixture.h"
#include "pages/ostrelprimarybutton.h"

#include <QLineEdit>
#include <QTest>

namespace {
const QString kLink = QStringLiteral("/api/tv/link");
}

class TestLinkTV : public QObject
{
    Q_OBJECT
private slots:
    void stepsAndFocus();
    void typing_data();
    void typing();
    void fewerThanSixDigits();
    void answers_data();
    void answers();
    void correctingARejectedCodeSubmitsAgain();
};

void TestLinkTV::stepsAndFocus()
{
    PageFixture f;
    LinkTVViewController page(&f.session);
    QVERIFY(showSettled(page));
    QStringList steps;
    for (auto *label : page.findChildren<OstrelLabel *>("step"))
        steps << label->text();
    QCOMPARE(steps, (QStringList{"Open Ostrel VPN on your TV.", "Choose Sign in with a code.",
                                 "Type the 6-digit code it shows below."}));
    QCOMPARE(page.codeField()->placeholderText(), QString("000000"));
    QTRY_VERIFY(page.codeField()->hasFocus());
}

void TestLinkTV::typing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sent"); // empty: nothing sent
    QTest::newRow("pasted with a space") << "123 456"
                                         << "123456"
                                         << "123456";
    QTest::newRow("pasted with dashes and letters") << "a1-2b3-45-6-7"
                                                    << "123456"
                                                    << "123456";
    QTest::newRow("more than six digits") << "12345678"
                                          << "123456"
                                          << "123456";
    QTest::newRow("five digits") << "12 34 5"
                                 << "12345"
                                 << "";
    QTest::newRow("other script digits")
        << QString::fromUtf8("١٢٣٤٥٦") << QString::fromUtf8("١٢٣٤٥٦") << "123456";
    QTest::newRow("letters only") << "abc"
                                  << ""
                                  << "";
}

void TestLinkTV::typing()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, sent);
    PageFixture f;
    f.session.setAuthToken("token");
    f.fake.http.hold("POST", kLink);
    LinkTVViewController page(&f.session);
    QVERIFY(showSettled(page));
    page.codeField()->setText(typed); // as a paste does: one change
    QCOMPARE(page.codeField()->text(), shown);
    QCOMPARE(f.fake.http.count("POST", kLink), sent.isEmpty() ? 0 : 1);
    if (sent.isEmpty()) {
        QVERIFY(page.link()->isEnabled());
        return;
    }
    QCOMPARE(f.lastBody(kLink), (QJsonObject{{"code", sent}}));
    const HttpRequest request = f.fake.http.last(kLink);
    QCOMPARE(request.timeoutMs, 30000);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token"));
    QCOMPARE(page.link()->text(), QString("Linking…"));
    QVERIFY(!page.link()->isEnabled());
    QTest::keyClick(&page, Qt::Key_Return);
    QCOMPARE(f.fake.http.count("POST", kLink), 1);
}

void TestLinkTV::fewerThanSixDigits()
{
    PageFixture f;
    LinkTVViewController page(&f.session);
    QVERIFY(showSettled(page));
    QTest::keyClicks(page.codeField(), "12x3");
    QCOMPARE(page.codeField()->text(), QString("123"));
    QTest::mouseClick(page.link(), Qt::LeftButton);
    QCOMPARE(page.status()->text(), QString("Enter the 6-digit code from your TV."));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    QCOMPARE(f.fake.http.requests.size(), 0);
    // The next keystroke clears the message.
    QTest::keyClicks(page.codeField(), "4");
    QVERIFY(page.status()->isHidden());
}

void TestLinkTV::answers_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("linked");
    const QString didntWork = "That code didn't work. Check the code on your TV and try again.";
    QTest::newRow("200") << FakeHttp::json(200, {{"success", true}})
                         << "Your TV is signed in. You can close this." << true;
    QTest::newRow("429 ignores its message") << FakeHttp::json(429, {{"message", "Too many codes tried."}})
                                             << "Too many tries. Wait a minute, then try again." << false;
    QTest::newRow("404 without body") << FakeHttp::text(404, "") << didntWork << false;
    QTest::newRow("404 with message") << FakeHttp::json(404, {{"message", "No TV is waiting for that code."}})
                                      << "No TV is waiting for that code." << false;
    QTest::newRow("201 is not 200") << FakeHttp::json(201, {}) << didntWork << false;
    QTest::newRow("transport error") << FakeHttp::transportError()
                                     << "Couldn't reach Ostrel. Check your internet connection." << false;
}

void TestLinkTV::answers()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, message);
    QFETCH(bool, linked);
    PageFixture f;
    f.fake.http.on("POST", kLink, answer);
    LinkTVViewController page(&f.session);
    QVERIFY(showSettled(page));
    QTest::keyClicks(page.codeField(), "482913");
    f.fake.settle();
    QCOMPARE(page.status()->text(), message);
    QCOMPARE(textColorOf(page.status()),
             linked ? OstrelTheme::green().resolved() : OstrelTheme::redInk().resolved());
    QCOMPARE(page.codeField()->text(), linked ? QString() : QString("482913"));
    QCOMPARE(page.link()->text(), QString("Link TV"));
    QVERIFY(page.link()->isEnabled());
    QCOMPARE(f.fake.http.count("POST", kLink), 1);
}

void TestLinkTV::correctingARejectedCodeSubmitsAgain()
{
    PageFixture f;
    f.fake.http.onSequence("POST", kLink, {FakeHttp::json(404, {}), FakeHttp::json(200, {})});
    LinkTVViewController page(&f.session);
    QVERIFY(showSettled(page));
    QTest::keyClicks(page.codeField(), "482914");
    f.fake.settle();
    QVERIFY(page.status()->isVisible());
    QTest::keyClick(page.codeField(), Qt::Key_Backspace);
    QVERIFY(page.status()->isHidden());
    QCOMPARE(f.fake.http.count("POST", kLink), 1);
    QTest::keyClicks(page.codeField(), "3");
    f.fake.settle();
    QCOMPARE(f.fake.http.count("POST", kLink), 2);
    QCOMPARE(f.lastBody(kLink), (QJsonObject{{"code", "482913"}}));
    QCOMPARE(page.status()->text(), QString("Your TV is signed in. You can close this."));
}

QTEST_MAIN(TestLinkTV)
#include "tst_linktv.moc"
