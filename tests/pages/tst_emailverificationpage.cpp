// The e-mail verification page: code entry and automatic submit, verification answers, and the
// resend countdown in virtual time.
#include "pages/emailverificationviewcontroller.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelprimarybutton.h"
#include "pagefixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

namespace {
// Drives the e-mail verification page with typed, pasted and clicked input, and checks its texts,
// the requests it sends and the signals it emits. A test builds a PageFixture first and then a
// VerifyPage on its session, because the page keeps a pointer to that session and must be
// destroyed before it. Answers are either scripted up front and delivered by settle(), or held so
// that the waiting state can be inspected before release(). The countdown moves when a test
// advances the fake clock, so a minute of waiting costs no real time.
const QString kVerify = QStringLiteral("/api/auth/verify-otp-mobile");
const QString kSendOtp = QStringLiteral("/api/auth/send-otp");

// Holds the page under test and a record of its onVerified signals. The connected lambda captures
// this, so the object has to stay where it was built; both members exist by the time the
// constructor body connects them.
struct VerifyPage
{
    explicit VerifyPage(PageFixture &f, const QString &email = QStringLiteral("ada@example.com"))
        : page(&f.session)
    {
        page.setEmail(email);
        QObject::connect(&page, &EmailVerificationViewController::onVerified,
                         [this](bool signedIn) { verified << signedIn; });
    }
    // Goes through the application clipboard, so the text reaches the field as one edit instead of
    // a series of key presses. It overwrites whatever the clipboard held.
    void paste(const QString &text)
    {
        QApplication::clipboard()->setText(text);
        page.codeField()->paste();
    }
    EmailVerificationViewController page;
    // One entry per emission, so a single comparison with a one-element list proves both the
    // argument and that the signal came exactly once.
    QList<bool> verified;
};

// Runs the countdown out so the resend link can be used.
void waitOutCooldown(PageFixture &f)
{
    // Sixty one-second ticks, the full length that countdownFromBuild checks. Both callers show
    // the page first, so its countdown is already running when the clock moves.
    f.fake.time.advance(60'000);
}
} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// _data, which supplies its rows. Renaming one of a pair without the other leaves the test without
// its data.
class TestEmailVerificationPage : public QObject
{
    Q_OBJECT
private slots:
    void subtitle_data();
    void subtitle();
    void caretStartsAtThePlaceholder();
    void codeEntry_data();
    void codeEntry();
    void shortCodeIsNotSent();
    void acceptedAnswers_data();
    void acceptedAnswers();
    void rejectionEmptiesTheField();
    void transportErrorKeepsTheCode();
    void busyPageSendsNothingMore();
    void countdownFromBuild();
    void resendAnswers_data();
    void resendAnswers();
    void resendNeedsAnAddress();
};

void TestEmailVerificationPage::subtitle_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("address") << "ada@example.com"
                             << "Enter the 6-digit code we sent to ada@example.com.";
    // With an empty address the sentence falls back to "your email" instead of ending in a gap.
    QTest::newRow("no address") << ""
                                << "Enter the 6-digit code we sent to your email.";
}

void TestEmailVerificationPage::subtitle()
{
    QFETCH(QString, email);
    QFETCH(QString, subtitle);
    PageFixture f;
    VerifyPage v(f, email);
    QVERIFY(showSettled(v.page));
    QCOMPARE(v.page.findChild<QWidget *>("pageSubtitle")->property("text").toString(), subtitle);
    QCOMPARE(v.page.findChild<QWidget *>("pageTitle")->property("text").toString(),
             QString("Check your email"));
    // QWidget::focusWidget() names the child that would get the focus within this window, so the
    // check does not depend on the window being active.
    QCOMPARE(v.page.focusWidget(), v.page.codeField());
    // The mask drops the vertical flags, which share the same alignment value.
    QCOMPARE(v.page.codeField()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
}

// The caret of the empty code field stands where the first digit will go, before the centred
// placeholder's first character, not between its third and fourth; typed digits are centred.
void TestEmailVerificationPage::caretStartsAtThePlaceholder()
{
    PageFixture f;
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    QLineEdit *field = v.page.codeField();
    // The caret is checked with real application focus. Activation may arrive through the event
    // loop, so the comparison below polls instead of testing once.
    QApplication::setActiveWindow(&v.page);
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);

    // The placeholder's left edge: the first column, scanning from the left, that differs from
    // the background beside it.
    const QImage image = field->grab().toImage();
    // The grabbed image is measured in device pixels and the caret in widget coordinates. At a
    // ratio of 2, ink in column 200 is at widget position 100.
    const qreal dpr = image.devicePixelRatio();
    const int middle = image.height() / 2;
    const QColor background = image.pixelColor(0, middle);
    int ink = -1;
    // The break below leaves just the inner loop; the ink < 0 condition is what ends the outer one
    // at the first column found.
    for (int x = 0; x < image.width() && ink < 0; ++x) {
        // Eleven rows around the middle are examined, so a glyph whose stroke misses the exact
        // centre line is still found.
        for (int y = middle - 5; y <= middle + 5; ++y) {
            const QColor c = image.pixelColor(x, y);
            // A lightness difference above 40, on a scale up to 255, counts as ink, so slight
            // shading is passed over.
            if (std::abs(c.lightness() - background.lightness()) > 40) {
                ink = int(x / dpr);
                break;
            }
        }
    }
    // This also catches a scan that found nothing, since ink is then still -1.
    QVERIFY2(ink > field->width() / 4, "the placeholder is drawn centred");
    const int caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    QVERIFY2(std::abs(caret - ink) <= 3, qPrintable(QString("caret at %1, placeholder from %2").arg(caret).arg(ink)));

    QTest::keyClicks(field, "1");
    // The field is rendered once more before the caret is read again; the picture itself is not
    // used.
    field->grab();
    const int digit = field->fontMetrics().horizontalAdvance(QStringLiteral("1"));
    // Centred text of width d in a field of width w ends at (w + d) / 2. In a field 300 wide, a
    // digit 10 wide ends at 155, and the caret belongs there, within 3 pixels.
    QVERIFY(std::abs(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() - (field->width() + digit) / 2) <= 3);
}

// The rows fix the filter: other characters are dropped, the first six digits are kept, and
// reaching six submits. "1234567" therefore becomes "123456" and is sent, while " 12 ab 34 "
// leaves four digits and sends nothing.
void TestEmailVerificationPage::codeEntry_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("submitted");
    QTest::newRow("six digits with a dash") << "123-456"
                                            << "123456" << true;
    QTest::newRow("seven digits") << "1234567"
                                  << "123456" << true;
    QTest::newRow("spaced and lettered") << " 12 ab 34 "
                                         << "1234" << false;
    // Digits of another script count as digits and stay as typed; neither the field nor the
    // request turns them into ASCII.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٢٣٤٥٦") << QStringLiteral("١٢٣٤٥٦") << true;
    QTest::newRow("no digits") << "code"
                               << "" << false;
}

void TestEmailVerificationPage::codeEntry()
{
    QFETCH(QString, pasted);
    QFETCH(QString, field);
    QFETCH(bool, submitted);
    PageFixture f;
    // The request is left unanswered, which keeps the page in its waiting state for the
    // "Verifying…" check at the end.
    f.fake.http.hold("POST", kVerify);
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    v.paste(pasted);
    QCOMPARE(v.page.codeField()->text(), field);
    QCOMPARE(v.page.code(), field);
    // Counted without settling first, so the submit has to happen within the paste itself.
    QCOMPARE(f.fake.http.count("POST", kVerify), submitted ? 1 : 0);
    if (submitted) {
        const QJsonObject body = f.lastBody(kVerify);
        QCOMPARE(body.value("otp").toString(), field);
        QCOMPARE(body.value("email").toString(), QString("ada@example.com"));
        QCOMPARE(body.value("purpose").toString(), QString("email_verification"));
        QVERIFY(!f.fake.http.last(kVerify).hasHeader("Authorization"));
        QCOMPARE(f.fake.http.last(kVerify).timeoutMs, 30000);
        QCOMPARE(v.page.verify()->text(), QString("Verifying…"));
    }
}

// Typing filters letters just as pasting does, and Return on three digits gives a message instead
// of a request. The request count covers any path, not just the verify one.
void TestEmailVerificationPage::shortCodeIsNotSent()
{
    PageFixture f;
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    QTest::keyClicks(v.page.codeField(), "12a3");
    QCOMPARE(v.page.codeField()->text(), QString("123"));
    QTest::keyClick(v.page.codeField(), Qt::Key_Return);
    QCOMPARE(v.page.status()->text(), QString("Enter the 6-digit code from the email."));
    QVERIFY(v.page.status()->isVisible());
    QCOMPARE(f.fake.http.requests.size(), 0);
    // The next keystroke clears the message.
    QTest::keyClicks(v.page.codeField(), "4");
    QVERIFY(v.page.status()->isHidden());
}

// The rows settle where the token is taken from and what onVerified reports. A "token" inside data
// comes first, then the body's own. The signal tells whether the session holds a token afterwards,
// not whether this answer brought one.
void TestEmailVerificationPage::acceptedAnswers_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("hadSession");
    QTest::addColumn<QString>("storedToken");
    QTest::addColumn<bool>("signedIn");
    const QJsonObject user{{"id", "u1"}, {"email", "ada@example.com"}};
    // Both levels carry a token here, and the inner one wins.
    QTest::newRow("data holds the session")
        << QJsonObject{{"token", "outer"}, {"data", QJsonObject{{"token", "inner"}, {"user", user}}}} << false
        << "inner" << true;
    QTest::newRow("body holds an access token")
        << QJsonObject{{"accessToken", "body-token"}, {"user", user}} << false << "body-token" << true;
    // An accessToken inside data is not taken: "x" is passed over and the body's "outer" is
    // stored.
    QTest::newRow("data without a token, body with one")
        << QJsonObject{{"token", "outer"}, {"data", QJsonObject{{"accessToken", "x"}}}} << false << "outer"
        << true;
    QTest::newRow("no token") << QJsonObject{{"message", "Verified."}} << false << "" << false;
    // An answer without a token leaves the earlier session in place, so the page still reports
    // signed in.
    QTest::newRow("no token but a stored session")
        << QJsonObject{{"message", "Verified."}} << true << "earlier" << true;
}

void TestEmailVerificationPage::acceptedAnswers()
{
    QFETCH(QJsonObject, answer);
    QFETCH(bool, hadSession);
    QFETCH(QString, storedToken);
    QFETCH(bool, signedIn);
    PageFixture f;
    // Stored before the page is built, so the token is already there when the answer is handled.
    if (hadSession)
        f.session.saveLoginSession({{"accessToken", "earlier"}});
    f.fake.http.on("POST", kVerify, FakeHttp::json(200, answer));
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    QTest::keyClicks(v.page.codeField(), "654321");
    f.fake.settle();
    QCOMPARE(v.verified, QList<bool>{signedIn});
    QCOMPARE(f.session.getAuthToken(), storedToken);
    // In this row the user object sits inside data next to the token, so its address has to reach
    // the session too.
    if (storedToken == "inner")
        QCOMPARE(f.session.getUserEmail(), QString("ada@example.com"));
    QVERIFY(!v.page.isBusy());
}

void TestEmailVerificationPage::rejectionEmptiesTheField()
{
    PageFixture f;
    // The two refusals are answered in this order. The first has no message and shows the page's
    // own text; the second brings a message, which is shown as it is.
    f.fake.http.onSequence("POST", kVerify,
                           {FakeHttp::json(400, {{"error", "bad_code"}}),
                            FakeHttp::json(400, {{"message", "That code has expired. Ask for a new one."}})});
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    QTest::keyClicks(v.page.codeField(), "111111");
    f.fake.settle();
    QCOMPARE(v.page.status()->text(), QString("That code is wrong or has expired."));
    QVERIFY(v.page.status()->isVisible());
    // The field is cleared on a refusal so that the next six digits count as a new code and submit
    // by themselves.
    QCOMPARE(v.page.codeField()->text(), QString());
    QCOMPARE(v.page.verify()->text(), QString("Verify email"));
    QVERIFY(v.page.verify()->isEnabled());

    // Six new digits submit again.
    QTest::keyClicks(v.page.codeField(), "222222");
    QCOMPARE(f.fake.http.count("POST", kVerify), 2);
    QCOMPARE(f.lastBody(kVerify).value("otp").toString(), QString("222222"));
    f.fake.settle();
    QCOMPARE(v.page.status()->text(), QString("That code has expired. Ask for a new one."));
    QCOMPARE(v.page.codeField()->text(), QString());
    QVERIFY(v.verified.isEmpty());
    QVERIFY(f.session.getAuthToken().isEmpty());
}

// A transport error says nothing about the code, so it stays in the field and Return can send it
// again without retyping. A refusal by the server, in contrast, empties the field.
void TestEmailVerificationPage::transportErrorKeepsTheCode()
{
    PageFixture f;
    f.fake.http.on("POST", kVerify, FakeHttp::transportError());
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    QTest::keyClicks(v.page.codeField(), "123456");
    f.fake.settle();
    QCOMPARE(v.page.status()->text(), QString("Couldn't reach Ostrel. Check your internet connection."));
    QCOMPARE(v.page.codeField()->text(), QString("123456"));
    QVERIFY(v.verified.isEmpty());
    // Return tries the same code again.
    QTest::keyClick(v.page.codeField(), Qt::Key_Return);
    QCOMPARE(f.fake.http.count("POST", kVerify), 2);
}

// The sixth digit sends the request, and from then on the busy page must ignore each way of
// submitting until the answer is in. The single entry in verified shows that the extra attempts
// caused no second result either.
void TestEmailVerificationPage::busyPageSendsNothingMore()
{
    PageFixture f;
    f.fake.http.hold("POST", kVerify);
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    QTest::keyClicks(v.page.codeField(), "12345");
    QCOMPARE(f.fake.http.count("POST", kVerify), 0);
    QTest::keyClicks(v.page.codeField(), "6");
    QCOMPARE(f.fake.http.count("POST", kVerify), 1);
    QVERIFY(v.page.isBusy());
    // A sixth digit typed again while the first check runs, Return, the button: nothing more.
    QTest::keyClick(v.page.codeField(), Qt::Key_Backspace);
    QTest::keyClicks(v.page.codeField(), "7");
    QTest::keyClick(v.page.codeField(), Qt::Key_Return);
    // Calls the handler directly, so the page's own check is tested and not just the state of the
    // button.
    v.page.verifyTapped();
    QCOMPARE(f.fake.http.count("POST", kVerify), 1);
    QVERIFY(f.fake.http.release(FakeHttp::json(200, {{"accessToken", "a"}}), kVerify));
    f.fake.settle();
    QCOMPARE(v.verified, QList<bool>{true});
}

void TestEmailVerificationPage::countdownFromBuild()
{
    PageFixture f;
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    OstrelLinkButton *resend = v.page.resend();
    // Holds the title before the first tick plus one after each of the 60 ticks, 61 in all. Index
    // i is the title after i seconds: 0 gives 60s, 59 gives 1s, and 60 the plain title.
    QStringList titles{resend->text()};
    for (int second = 1; second <= 60; ++second) {
        // Checked before each tick, so the link has to stay disabled through the title "Resend
        // code in 1s".
        QVERIFY2(!resend->isEnabled(), qPrintable(resend->text()));
        f.fake.time.advance(1000);
        titles << resend->text();
    }
    QCOMPARE(titles.first(), QString("Resend code in 60s"));
    QCOMPARE(titles.at(59), QString("Resend code in 1s"));
    QCOMPARE(titles.last(), QString("Resend code"));
    for (int i = 0; i < 60; ++i)
        QCOMPARE(titles.at(i), QStringLiteral("Resend code in %1s").arg(60 - i));
    QVERIFY(resend->isEnabled());
    QCOMPARE(resend->titleColor(), OstrelTheme::redInk());
    QCOMPARE(f.fake.http.requests.size(), 0); // no first code is asked for

    // Leaving the page stops the countdown.
    v.page.startCooldown();
    QCOMPARE(resend->titleColor(), OstrelTheme::faint());
    // A second page on the same session and clock is built without being shown, then deleted.
    // Advancing the clock afterwards must not reach it, and the first page must drop by exactly
    // five seconds, from 60 to 55.
    auto *gone = new EmailVerificationViewController(&f.session);
    gone->loadViewIfNeeded();
    delete gone;
    f.fake.time.advance(5000);
    QCOMPARE(resend->text(), QString("Resend code in 55s"));
}

// Sending and being throttled both start a countdown, while other failures leave the link ready at
// once. Retry-After sets the length if it is a positive number of seconds; zero, a date or no
// header gives 60. The server's own messages, such as "Slow down.", are not shown here.
void TestEmailVerificationPage::resendAnswers_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("countdown"); // 0: the link is enabled at once
    const QString wait = "Please wait before asking for another code.";
    const HttpResponse throttled = FakeHttp::json(429, {{"message", "Slow down."}});
    QTest::newRow("429 Retry-After 15") << withHeader(throttled, "Retry-After", "15") << wait << true << 15;
    QTest::newRow("429 Retry-After 0") << withHeader(throttled, "Retry-After", "0") << wait << true << 60;
    QTest::newRow("429 without Retry-After") << throttled << wait << true << 60;
    QTest::newRow("429 Retry-After a date")
        << withHeader(throttled, "Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT") << wait << true << 60;
    QTest::newRow("200") << FakeHttp::json(200, {{"message", "Sent."}}) << "A new code is on its way."
                         << false << 60;
    // Success is judged by the status, so an empty body is enough.
    QTest::newRow("204") << FakeHttp::text(204, "") << "A new code is on its way." << false << 60;
    QTest::newRow("500") << FakeHttp::json(500, {{"message", "Mail is down."}})
                         << "Couldn't send a new code. Try again." << true << 0;
    QTest::newRow("transport error") << FakeHttp::transportError() << "Couldn't send a new code. Try again."
                                     << true << 0;
}

void TestEmailVerificationPage::resendAnswers()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, message);
    QFETCH(bool, error);
    QFETCH(int, countdown);
    PageFixture f;
    f.fake.http.hold("POST", kSendOtp);
    VerifyPage v(f);
    QVERIFY(showSettled(v.page));
    // The link is disabled until the first countdown ends, so a click before this would send
    // nothing.
    waitOutCooldown(f);
    OstrelLinkButton *resend = v.page.resend();
    QTest::mouseClick(resend, Qt::LeftButton);
    QCOMPARE(resend->text(), QString("Sending…"));
    QVERIFY(!resend->isEnabled());
    // A second click while the first request is held must not add another.
    QTest::mouseClick(resend, Qt::LeftButton);
    QCOMPARE(f.fake.http.count("POST", kSendOtp), 1);
    const QJsonObject body = f.lastBody(kSendOtp);
    QCOMPARE(body.value("email").toString(), QString("ada@example.com"));
    QCOMPARE(body.value("purpose").toString(), QString("email_verification"));
    QVERIFY(!f.fake.http.last(kSendOtp).hasHeader("Authorization"));

    QVERIFY(f.fake.http.release(answer, kSendOtp));
    f.fake.settle();
    QCOMPARE(v.page.status()->text(), message);
    // The palette gives a plain QColor, so the theme colour is resolved before the two are
    // compared.
    QCOMPARE(textColorOf(v.page.status()),
             error ? OstrelTheme::redInk().resolved() : OstrelTheme::green().resolved());
    if (countdown == 0) {
        QCOMPARE(resend->text(), QString("Resend code"));
        QVERIFY(resend->isEnabled());
        return;
    }
    QCOMPARE(resend->text(), QStringLiteral("Resend code in %1s").arg(countdown));
    // Stops one second short of the end. For 15 this advances 14000 ms and expects 1s; the last
    // 1000 ms then enable the link.
    f.fake.time.advance((countdown - 1) * 1000);
    QCOMPARE(resend->text(), QString("Resend code in 1s"));
    QVERIFY(!resend->isEnabled());
    f.fake.time.advance(1000);
    QCOMPARE(resend->text(), QString("Resend code"));
    QVERIFY(resend->isEnabled());
}

// Without an address there is nowhere to send a code. The click makes no request and starts no
// countdown, so the title stays as it was.
void TestEmailVerificationPage::resendNeedsAnAddress()
{
    PageFixture f;
    VerifyPage v(f, QString());
    QVERIFY(showSettled(v.page));
    waitOutCooldown(f);
    QTest::mouseClick(v.page.resend(), Qt::LeftButton);
    QCOMPARE(f.fake.http.requests.size(), 0);
    QCOMPARE(v.page.resend()->text(), QString("Resend code"));
}

QTEST_MAIN(TestEmailVerificationPage)
#include "tst_emailverificationpage.moc"
