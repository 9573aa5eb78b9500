// The sign-in page against scripted backend answers in virtual time.
#include "pages/loginviewcontroller.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelprimarybutton.h"
#include "pagefixture.h"

#include <QLineEdit>
#include <QTest>

namespace {
// Drives the sign-in page from its fields to the login request and on to the stored session. Each
// test builds a PageFixture, then a page on its session, and counts the signals through lambdas.
// The failure table covers input refused before sending as well as answers that must not sign
// anyone in, and shares one body that checks nothing was stored. The success tests check what is
// saved before onSuccess is emitted, and held requests show how the page behaves while it waits.
const QString kLogin = QStringLiteral("/api/auth/login");

// A user that passes the verification check; with emailVerified set to false the page refuses the
// sign-in even if a token came with it.
QJsonObject verifiedUser()
{
    return QJsonObject{{"id", "u1"}, {"email", "ada@example.com"}, {"emailVerified", true}};
}
} // namespace

class TestLoginPage : public QObject
{
    Q_OBJECT
private slots:
    void layout();
    void failures_data();
    void failures();
    void successStoresSessionAndHandsOver_data();
    void successStoresSessionAndHandsOver();
    void requestCarriesNoBearerToken();
    void returnTwiceSendsOneRequest();
    void linksCallTheirCallbacks();
};

// Checks the page at rest: its size, texts, first focus and the order of its column. Positions are
// compared with each other rather than with fixed coordinates, so fonts may shift the column
// without failing the test.
void TestLoginPage::layout()
{
    PageFixture f;
    LoginViewController page(&f.session);
    // Set before the page is shown, so the size hint below is the one for a 1440 by 900 area.
    page.setAvailableArea(QSize(1440, 900));
    QVERIFY(showSettled(page));
    QCOMPARE(page.sizeHint(), QSize(440, 740));
    QCOMPARE(page.findChild<QWidget *>("pageTitle")->property("text").toString(), QString("Welcome back"));
    QCOMPARE(page.findChild<QWidget *>("pageSubtitle")->property("text").toString(),
             QString("Sign in to your Ostrel VPN account."));
    QVERIFY(page.findChild<QWidget *>("logo"));
    QVERIFY(!page.findChild<QWidget *>("closeButton"));
    QCOMPARE(page.emailField()->placeholderText(), QString("you@example.com"));
    QCOMPARE(page.passwordField()->echoMode(), QLineEdit::Password);
    QVERIFY(page.status()->isHidden());
    QCOMPARE(page.focusWidget(), page.emailField());

    // Top to bottom: e-mail, password, "Forgot password?" (right-aligned), button, register link.
    const auto y = [&page](QWidget *w) { return w->mapTo(&page, QPoint(0, 0)).y(); };
    const auto links = page.findChildren<OstrelLinkButton *>("link");
    QCOMPARE(links.size(), 2);
    // The texts are checked by position because linksCallTheirCallbacks clicks the links by the
    // same indexes.
    QCOMPARE(links.at(0)->text(), QString("Forgot password?"));
    QCOMPARE(links.at(1)->text(), QString("New to Ostrel? Create an account"));
    QVERIFY(y(page.emailField()) < y(page.passwordField()));
    QVERIFY(y(page.passwordField()) < y(links.at(0)));
    QVERIFY(y(links.at(0)) < y(page.signIn()));
    // The gap runs from the bottom of the button to the top of the link. A button at 500 that is
    // 44 high puts the link at 562.
    QCOMPARE(y(links.at(1)) - (y(page.signIn()) + page.signIn()->height()), 18);
    const int columnRight = page.signIn()->mapTo(&page, QPoint(page.signIn()->width(), 0)).x();
    // Right edges are compared, because the link is narrower than the button and its left edge
    // depends on the text.
    QCOMPARE(links.at(0)->mapTo(&page, QPoint(links.at(0)->width(), 0)).x(), columnRight);
}

// Rows with sends set to false are refused by the page before any request; the others reach the
// backend and fail on its answer. The message column shows which reason wins when several could
// apply.
void TestLoginPage::failures_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<bool>("sends");
    QTest::addColumn<QString>("message");

    // A placeholder for rows that send nothing; failures() still scripts it, but no request should
    // ask for it.
    const HttpResponse none;
    const QString unverified = "Verify your email first. Check your inbox for the code.";
    QTest::newRow("empty e-mail") << ""
                                  << "Secret-pass-1" << none << false << "Enter your email and password.";
    QTest::newRow("blank e-mail") << "  \n"
                                  << "Secret-pass-1" << none << false << "Enter your email and password.";
    QTest::newRow("empty password") << "ada@example.com"
                                    << "" << none << false << "Enter your email and password.";
    // The domain has no dot. Both fields are filled, so the complaint is about the form of the
    // address and not about a missing entry.
    QTest::newRow("malformed e-mail")
        << "ada@example"
        << "Secret-pass-1" << none << false << "That email address doesn't look right.";
    QTest::newRow("transport error") << "ada@example.com"
                                     << "Secret-pass-1" << FakeHttp::transportError() << true
                                     << "Couldn't reach Ostrel. Check your internet connection.";
    // An empty body is reported like a lost connection, even though a status arrived.
    QTest::newRow("answer without data") << "ada@example.com"
                                         << "Secret-pass-1" << FakeHttp::text(502, "") << true
                                         << "Couldn't reach Ostrel. Check your internet connection.";
    // Valid JSON, but an array, so there are no fields to read a session or a message from.
    QTest::newRow("not a JSON object")
        << "ada@example.com"
        << "Secret-pass-1" << FakeHttp::text(200, "[1,2]") << true << "Something went wrong. Try again.";
    QTest::newRow("401 with message")
        << "ada@example.com"
        << "Secret-pass-1" << FakeHttp::json(401, {{"message", "That password isn't right."}}) << true
        << "That password isn't right.";
    QTest::newRow("401 without message")
        << "ada@example.com"
        << "Secret-pass-1" << FakeHttp::json(401, {{"error", "unauthorized"}}) << true
        << "Incorrect email or password.";
    // Just a string is accepted as the server's message; the number gives the default text.
    QTest::newRow("401 with a number as message") << "ada@example.com"
                                                  << "Secret-pass-1" << FakeHttp::json(401, {{"message", 42}})
                                                  << true << "Incorrect email or password.";
    // An explicit success of false outweighs both the 200 status and the token.
    QTest::newRow("200 with success false and a token")
        << "ada@example.com"
        << "Secret-pass-1"
        << FakeHttp::json(200, {{"success", false}, {"accessToken", "t"}, {"message", "Account locked."}})
        << true << "Account locked.";
    QTest::newRow("200 without any session") << "ada@example.com"
                                             << "Secret-pass-1" << FakeHttp::json(200, {{"success", true}})
                                             << true << "Incorrect email or password.";
    // Without a usable access token there is no session to sign in with.
    QTest::newRow("200 with a user but no token")
        << "ada@example.com"
        << "Secret-pass-1" << FakeHttp::json(200, {{"success", true}, {"user", verifiedUser()}}) << true
        << "Incorrect email or password.";
    // An empty access token counts as none, and the refresh token does not make up for it.
    QTest::newRow("200 with an empty access token")
        << "ada@example.com"
        << "Secret-pass-1" << FakeHttp::json(200, {{"accessToken", ""}, {"refreshToken", "r"}}) << true
        << "Incorrect email or password.";
    // The token is usable here, but the flag still blocks the sign-in and nothing is stored.
    QTest::newRow("requires verification")
        << "ada@example.com"
        << "Secret-pass-1" << FakeHttp::json(200, {{"accessToken", "t"}, {"requiresEmailVerification", true}})
        << true << unverified;
    // Same result as the row above, this time from the user's own emailVerified field.
    QTest::newRow("user not verified")
        << "ada@example.com"
        << "Secret-pass-1"
        << FakeHttp::json(200,
                          {{"accessToken", "t"},
                           {"user", QJsonObject{{"email", "ada@example.com"}, {"emailVerified", false}}}})
        << true << unverified;
}

void TestLoginPage::failures()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(HttpResponse, answer);
    QFETCH(bool, sends);
    QFETCH(QString, message);

    PageFixture f;
    // Scripted for the refused rows too, so a request sent by mistake would be counted by the
    // check below.
    f.fake.http.on("POST", kLogin, answer);
    LoginViewController page(&f.session);
    int succeeded = 0;
    QObject::connect(&page, &LoginViewController::onSuccess, [&] { ++succeeded; });
    QVERIFY(showSettled(page));
    page.emailField()->setText(email);
    page.passwordField()->setText(password);
    page.signInTapped();
    f.fake.settle();

    QCOMPARE(f.fake.http.count("POST", kLogin), sends ? 1 : 0);
    QVERIFY(page.status()->isVisible());
    QCOMPARE(page.status()->text(), message);
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    // Nothing stored, nobody told, fields kept, ready for another try.
    QCOMPARE(succeeded, 0);
    QVERIFY(f.session.getAuthToken().isEmpty());
    QVERIFY(!f.session.getLoginStatus());
    // The password is looked up under the trimmed address, the form in which a successful sign-in
    // remembers it.
    QVERIFY(f.session.getRememberedPasswordForEmail(email.trimmed()).isEmpty());
    // Trimming applies to the check and the request; the text in the field stays as it was
    // entered, blanks included.
    QCOMPARE(page.emailField()->text(), email);
    QCOMPARE(page.passwordField()->text(), password);
    QVERIFY(page.signIn()->isEnabled());
    QCOMPARE(page.signIn()->text(), QString("Sign in"));
}

void TestLoginPage::successStoresSessionAndHandsOver_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("storedToken");
    QTest::newRow("tokens and user") << QJsonObject{{"accessToken", "access-1"},
                                                    {"refreshToken", "refresh-1"},
                                                    {"expiresIn", 3600},
                                                    {"user", verifiedUser()}}
                                     << "access-1";
    // An answer with just the older "token" field and no user is enough to sign in.
    QTest::newRow("legacy token") << QJsonObject{{"token", "legacy-1"}} << "legacy-1";
}

// Types the credentials and submits with Return, so the path from the keyboard to the stored
// session is covered. The blanks around both values are deliberate: they are removed from the
// address and kept in the password.
void TestLoginPage::successStoresSessionAndHandsOver()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, storedToken);

    PageFixture f;
    f.fake.http.on("POST", kLogin, FakeHttp::json(200, answer));
    LoginViewController page(&f.session);
    int succeeded = 0;
    QObject::connect(&page, &LoginViewController::onSuccess, [&] {
        ++succeeded;
        // The session is stored before the router hears of it.
        QVERIFY(f.session.getLoginStatus());
    });
    QVERIFY(showSettled(page));
    QTest::keyClicks(page.emailField(), "  ada@example.com ");
    QTest::keyClicks(page.passwordField(), " Secret-pass-1 ");
    QTest::keyClick(page.passwordField(), Qt::Key_Return);
    f.fake.settle();

    const QJsonObject sent = f.lastBody(kLogin);
    QCOMPARE(sent.value("email").toString(), QString("ada@example.com"));
    // Blanks can be part of a password, so it is sent exactly as typed.
    QCOMPARE(sent.value("password").toString(), QString(" Secret-pass-1 "));
    QCOMPARE(f.fake.http.last(kLogin).timeoutMs, 30000);

    QCOMPARE(succeeded, 1);
    QVERIFY(page.status()->isHidden());
    QCOMPARE(f.session.getAuthToken(), storedToken);
    // Remembered with its blanks, under the address without them.
    QCOMPARE(f.session.getRememberedPasswordForEmail("ada@example.com"), QString(" Secret-pass-1 "));
    // The legacy row brings no user, so it has no address to compare.
    if (answer.contains("user"))
        QCOMPARE(f.session.getUserEmail(), QString("ada@example.com"));
    // VPN credentials are fetched in the background, without holding up the hand-over.
    QCOMPARE(f.fake.http.count("GET", "/api/auth/me"), 1);
}

// Signing in must not depend on a token left over from an earlier session, so one is stored first
// and the request is checked for its absence. The other headers are compared with exact values, so
// a change in the name or version sent as the user agent shows up here.
void TestLoginPage::requestCarriesNoBearerToken()
{
    PageFixture f;
    f.session.setAuthToken("stale-token");
    f.fake.http.hold("POST", kLogin);
    LoginViewController page(&f.session);
    QVERIFY(showSettled(page));
    page.emailField()->setText("ada@example.com");
    page.passwordField()->setText("Secret-pass-1");
    page.signInTapped();
    // The request is recorded as soon as the page sends it, so the headers can be read while the
    // answer is still held.
    const HttpRequest sent = f.fake.http.last(kLogin);
    QVERIFY(!sent.hasHeader("Authorization"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(sent.header("X-Device-ID"), f.session.deviceId().toUtf8());
    QCOMPARE(sent.header("User-Agent"), QByteArray("OstrelVPN-macOS/2.3.1"));
}

// Submits three times, twice from the password field and once with the keypad Enter key in the
// e-mail field. Just the first may send; the others arrive while the page is waiting.
void TestLoginPage::returnTwiceSendsOneRequest()
{
    PageFixture f;
    f.fake.http.hold("POST", kLogin);
    LoginViewController page(&f.session);
    int succeeded = 0;
    QObject::connect(&page, &LoginViewController::onSuccess, [&] { ++succeeded; });
    QVERIFY(showSettled(page));
    page.emailField()->setText("ada@example.com");
    page.passwordField()->setText("Secret-pass-1");
    QTest::keyClick(page.passwordField(), Qt::Key_Return);
    QTest::keyClick(page.passwordField(), Qt::Key_Return);
    QTest::keyClick(page.emailField(), Qt::Key_Enter);
    // Settling does not answer a held request, so the page must still show its waiting state
    // afterwards.
    f.fake.settle();

    QCOMPARE(f.fake.http.count("POST", kLogin), 1);
    QCOMPARE(page.signIn()->text(), QString("Signing in…"));
    QVERIFY(!page.signIn()->isEnabled());
    QCOMPARE(page.signIn()->drawnOpacity(), 0.55);

    QVERIFY(
        f.fake.http.release(FakeHttp::json(200, {{"accessToken", "a"}, {"user", verifiedUser()}}), kLogin));
    f.fake.settle();
    QCOMPARE(succeeded, 1);
    QCOMPARE(page.signIn()->text(), QString("Sign in"));
    QVERIFY(page.signIn()->isEnabled());
    // Counted again after the answer, so the ignored key presses cannot have been queued and sent
    // later.
    QCOMPARE(f.fake.http.count("POST", kLogin), 1);
}

// Each link emits its own signal and nothing else. Both handlers append to one list, so its
// contents prove which signal came from which click and that none came twice.
void TestLoginPage::linksCallTheirCallbacks()
{
    PageFixture f;
    LoginViewController page(&f.session);
    QStringList calls;
    QObject::connect(&page, &LoginViewController::onForgot, [&] { calls << "forgot"; });
    QObject::connect(&page, &LoginViewController::onRegister, [&] { calls << "register"; });
    QVERIFY(showSettled(page));
    const auto links = page.findChildren<OstrelLinkButton *>("link");
    QCOMPARE(links.size(), 2);
    QTest::mouseClick(links.at(0), Qt::LeftButton);
    QTest::mouseClick(links.at(1), Qt::LeftButton);
    QCOMPARE(calls, (QStringList{"forgot", "register"}));
    // Following a link is left to whoever listens to the signal; the page itself contacts no
    // server.
    QCOMPARE(f.fake.http.requests.size(), 0);
}

QTEST_MAIN(TestLoginPage)
#include "tst_loginpage.moc"
