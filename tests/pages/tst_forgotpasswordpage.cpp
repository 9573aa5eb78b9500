// The password-reset request page: the address check, the answers and the send countdown.
#include "pages/forgotpasswordviewcontroller.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelprimarybutton.h"
#include "pagefixture.h"

#include <QLineEdit>
#include <QTest>

namespace {
// Drives the password-reset request page through its e-mail field and send button, and checks the
// message, its colour, the request body and the countdown. A test declares its PageFixture before
// the page, which works on the fixture's session. Held requests show the sending state before an
// answer is released, while scripted ones are delivered by settle(). After that the fake clock is
// advanced to walk the countdown down to the moment when sending is allowed again.
const QString kForgot = QStringLiteral("/api/auth/forgot-password");
// Shown for a successful answer whatever the server wrote in it, so the page does not reveal
// whether the address has an account.
const QString kSent =
    QStringLiteral("If that email has an account, a reset link is on its way. Check your inbox.");
} // namespace

class TestForgotPasswordPage : public QObject
{
    Q_OBJECT
private slots:
    void malformedAddressSendsNothing_data();
    void malformedAddressSendsNothing();
    void answers_data();
    void answers();
    void returnDuringCountdownSendsNothing();
    void backLink();
};

// Blank text is treated like an empty address, and an address needs something after the @ sign.
void TestForgotPasswordPage::malformedAddressSendsNothing_data()
{
    QTest::addColumn<QString>("email");
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "  \t";
    QTest::newRow("no domain") << "ada@";
}

void TestForgotPasswordPage::malformedAddressSendsNothing()
{
    QFETCH(QString, email);
    PageFixture f;
    ForgotPasswordViewController page(&f.session);
    QVERIFY(showSettled(page));
    page.emailField()->setText(email);
    QTest::keyClick(page.emailField(), Qt::Key_Return);
    QCOMPARE(page.status()->text(), QString("Enter a valid email address."));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    QCOMPARE(f.fake.http.requests.size(), 0);
    // The button keeps its normal title and stays enabled, so the address can be corrected and
    // sent at once.
    QCOMPARE(page.send()->text(), QString("Send reset link"));
    QVERIFY(page.send()->isEnabled());
}

// A success or a 429 starts the countdown; the other failures leave the button ready. In a failed
// answer the server's message is shown if it is a string, otherwise the page uses a text of its
// own.
void TestForgotPasswordPage::answers_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("countdown"); // 0: the button is enabled at once

    const QString retry = "Couldn't send the reset link. Try again.";
    // The server's sentence would give away that no account exists, so the row expects the neutral
    // text instead.
    QTest::newRow("200 with a message of its own")
        << FakeHttp::json(200, {{"message", "No account uses that address."}}) << kSent << false << 60;
    QTest::newRow("204 without a body") << FakeHttp::text(204, "") << kSent << false << 60;
    QTest::newRow("429 Retry-After 5 with message")
        << withHeader(FakeHttp::json(429, {{"message", "Hold on a moment."}}), "Retry-After", "5")
        << "Hold on a moment." << true << 5;
    // A wait of zero seconds is not taken literally; it counts as 60, just like a missing header.
    QTest::newRow("429 Retry-After 0") << withHeader(FakeHttp::json(429, {}), "Retry-After", "0")
                                       << "Too many requests. Try again shortly." << true << 60;
    QTest::newRow("429 without Retry-After")
        << FakeHttp::text(429, "") << "Too many requests. Try again shortly." << true << 60;
    // A message that is not a string is ignored, so the number 7 does not end up on the page.
    QTest::newRow("400 with a number as message")
        << FakeHttp::json(400, {{"message", 7}}) << retry << true << 0;
    QTest::newRow("400 with message") << FakeHttp::json(400, {{"message", "That address is not allowed."}})
                                      << "That address is not allowed." << true << 0;
    QTest::newRow("500 not JSON") << FakeHttp::text(500, "<html>") << retry << true << 0;
    QTest::newRow("transport error") << FakeHttp::transportError()
                                     << "Couldn't reach Ostrel. Check your internet connection." << true << 0;
}

void TestForgotPasswordPage::answers()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, message);
    QFETCH(bool, error);
    QFETCH(int, countdown);
    PageFixture f;
    // With a token in the session, the check below proves that the page leaves it out of the
    // request, not merely that there was none to send.
    f.session.setAuthToken("signed-in-token");
    f.fake.http.hold("POST", kForgot);
    ForgotPasswordViewController page(&f.session);
    QVERIFY(showSettled(page));
    page.emailField()->setText("  ada@example.com\n");
    QTest::mouseClick(page.send(), Qt::LeftButton);
    QCOMPARE(page.send()->text(), QString("Sending…"));
    QVERIFY(!page.send()->isEnabled());
    const HttpRequest request = f.fake.http.last(kForgot);
    QVERIFY(!request.hasHeader("Authorization"));
    QCOMPARE(request.timeoutMs, 30000);
    // Comparing the whole object shows that the address is trimmed and that no other field goes
    // along. The extra parentheses keep the macro from splitting the braces at their commas.
    QCOMPARE(f.lastBody(kForgot), (QJsonObject{{"email", "ada@example.com"}}));

    QVERIFY(f.fake.http.release(answer, kForgot));
    f.fake.settle();
    QCOMPARE(page.status()->text(), message);
    QCOMPARE(textColorOf(page.status()),
             error ? OstrelTheme::redInk().resolved() : OstrelTheme::green().resolved());
    if (countdown == 0) {
        QCOMPARE(page.send()->text(), QString("Send reset link"));
        QVERIFY(page.send()->isEnabled());
        return;
    }
    QCOMPARE(page.send()->text(), QStringLiteral("Send again in %1s").arg(countdown));
    QVERIFY(!page.send()->isEnabled());
    // For a countdown of 5 this advances 4000 ms to reach 1s, and the final 1000 ms bring back the
    // normal title.
    f.fake.time.advance((countdown - 1) * 1000);
    QCOMPARE(page.send()->text(), QString("Send again in 1s"));
    f.fake.time.advance(1000);
    QCOMPARE(page.send()->text(), QString("Send reset link"));
    QVERIFY(page.send()->isEnabled());
    QCOMPARE(f.fake.http.count("POST", kForgot), 1);
}

void TestForgotPasswordPage::returnDuringCountdownSendsNothing()
{
    PageFixture f;
    f.fake.http.on("POST", kForgot, FakeHttp::json(200, {}));
    ForgotPasswordViewController page(&f.session);
    QVERIFY(showSettled(page));
    page.emailField()->setText("ada@example.com");
    QTest::keyClick(page.emailField(), Qt::Key_Return);
    f.fake.settle();
    QCOMPARE(f.fake.http.count("POST", kForgot), 1);
    f.fake.time.advance(10'000);
    QCOMPARE(page.send()->text(), QString("Send again in 50s"));
    QTest::keyClick(page.emailField(), Qt::Key_Return);
    // Bypasses the disabled button, so the page's handler has to refuse by itself while the
    // countdown runs.
    page.sendTapped();
    f.fake.settle();
    QCOMPARE(f.fake.http.count("POST", kForgot), 1);
    // The refused attempts must not replace the message of the request that succeeded.
    QCOMPARE(page.status()->text(), kSent);
    // Together with the earlier 10 seconds this completes the 60, and the same Return key now
    // sends a second request.
    f.fake.time.advance(50'000);
    QTest::keyClick(page.emailField(), Qt::Key_Return);
    QCOMPARE(f.fake.http.count("POST", kForgot), 2);
}

void TestForgotPasswordPage::backLink()
{
    PageFixture f;
    ForgotPasswordViewController page(&f.session);
    int backs = 0;
    QObject::connect(&page, &ForgotPasswordViewController::onBack, [&] { ++backs; });
    QVERIFY(showSettled(page));
    // The object name is shared by the page's text links, so the count of one also shows that
    // there is no other link to click.
    const auto links = page.findChildren<OstrelLinkButton *>("link");
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.at(0)->text(), QString("Back to sign in"));
    QTest::mouseClick(links.at(0), Qt::LeftButton);
    QCOMPARE(backs, 1);
    // A welcome page: Escape is not "back".
    QTest::keyClick(page.emailField(), Qt::Key_Escape);
    QCOMPARE(backs, 1);
}

QTEST_MAIN(TestForgotPasswordPage)
#include "tst_forgotpasswordpage.moc"
