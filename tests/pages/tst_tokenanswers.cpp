// One token answer through every door that receives one: the sign-in, create-account and
// verification pages and the token refresh store what it carries the same way.
#include "pages/emailverificationviewcontroller.h"
#include "pages/loginviewcontroller.h"
#include "pages/registerviewcontroller.h"
#include "pagefixture.h"
#include "platform/userdefaults.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

namespace {
enum class Door { SignIn, CreateAccount, Verification, Refresh };

// The name starts each result line, so a failed compare tells which door it came from.
const QList<std::pair<Door, QString>> kDoors{{Door::SignIn, QStringLiteral("sign-in")},
                                             {Door::CreateAccount, QStringLiteral("create account")},
                                             {Door::Verification, QStringLiteral("verification")},
                                             {Door::Refresh, QStringLiteral("refresh")}};

// What the session holds afterwards, as one line: "door: access refresh lifetime-ms".
QString storedThrough(Door door, const QString &name, const QJsonObject &answer, bool *signedIn = nullptr)
{
    // A new fixture for each call, so nothing stored through one door can show up in the result of
    // the next.
    PageFixture f;
    // An earlier session without an expiry, so that whatever an answer leaves alone shows.
    f.session.setAuthToken(QStringLiteral("access-0"));
    f.session.setRefreshToken(QStringLiteral("refresh-0"));
    // Read from the fake clock before the request goes out. The stored expiry minus this start is
    // the lifetime, so an answer of "1h" gives exactly 3600000 ms.
    const QDateTime start = f.fake.time.now();
    const HttpResponse reply = FakeHttp::json(200, answer);

    const QString path = door == Door::SignIn          ? QStringLiteral("/api/auth/login")
                         : door == Door::CreateAccount ? QStringLiteral("/api/auth/register-mobile")
                         : door == Door::Verification  ? QStringLiteral("/api/auth/verify-otp-mobile")
                                                       : QStringLiteral("/api/auth/refresh-token");
    f.fake.http.on("POST", path, reply);
    // Keeps the page alive until the function returns, because the answer arrives only in
    // settle(). It is declared after the fixture, so the page is destroyed before the session it
    // uses. For a refresh it stays null.
    std::unique_ptr<QWidget> page;
    switch (door) {
    case Door::SignIn: {
        auto *login = new LoginViewController(&f.session);
        page.reset(login);
        // The view is loaded before the fields are touched; the other two pages keep the same
        // order.
        login->loadViewIfNeeded();
        login->emailField()->setText(QStringLiteral("ada@example.com"));
        login->passwordField()->setText(QStringLiteral("Lovelace-1815"));
        login->signInTapped();
        break;
    }
    case Door::CreateAccount: {
        auto *create = new RegisterViewController(&f.session);
        page.reset(create);
        create->loadViewIfNeeded();
        create->usernameField()->setText(QStringLiteral("ada"));
        create->emailField()->setText(QStringLiteral("ada@example.com"));
        create->passwordField()->setText(QStringLiteral("Lovelace-1815"));
        // The form is completed as a user would do it, with the same password twice and the terms
        // accepted, so that a check in the form does not hold the request back.
        create->confirmField()->setText(QStringLiteral("Lovelace-1815"));
        create->terms()->setChecked(true);
        create->signUpTapped();
        break;
    }
    case Door::Verification: {
        auto *verify = new EmailVerificationViewController(&f.session);
        page.reset(verify);
        // The address is handed over before the view loads, unlike the code, which is typed into a
        // field of the loaded view.
        verify->setEmail(QStringLiteral("ada@example.com"));
        verify->loadViewIfNeeded();
        verify->codeField()->setText(QStringLiteral("654321"));
        verify->verifyTapped();
        break;
    }
    case Door::Refresh:
        // No callback is needed, since the outcome is read from the session afterwards, as for the
        // pages.
        f.session.refreshAccessToken(nullptr);
        break;
    }
    // Delivers the pending answer. Nothing may be read from the session before this.
    f.fake.settle();
    // Without this check, a form that sent nothing would leave "access-0 refresh-0 -" behind and
    // pass the rows that expect exactly that. The text returned here matches no expected line.
    if (f.fake.http.count("POST", path) != 1)
        return name + QStringLiteral(": no request sent");

    if (signedIn)
        *signedIn = f.session.getLoginStatus();
    // The tokens come from the session, but the expiry is read straight from the defaults. A
    // missing one prints as "-", which keeps it apart from a lifetime of 0.
    const auto expiry = f.fake.defaults.dateForKey(QStringLiteral("token_expiry"));
    // Gives, for example, "sign-in: access-1 refresh-1 3600000". Passing all the strings to one
    // arg() call means a percent sign inside a token is not taken for a placeholder.
    return QStringLiteral("%1: %2 %3 %4")
        .arg(name, f.session.getAuthToken(), f.session.getValueFromKeychain(QStringLiteral("refresh_token")),
             expiry ? QString::number(start.msecsTo(*expiry)) : QStringLiteral("-"));
}
} // namespace

class TestTokenAnswers : public QObject
{
    Q_OBJECT
private slots:
    void sameReadingThroughEveryDoor_data();
    void sameReadingThroughEveryDoor();
    void unusableAccessTokenSignsNobodyIn_data();
    void unusableAccessTokenSignsNobodyIn();
};

void TestTokenAnswers::sameReadingThroughEveryDoor_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("stored");          // "access refresh lifetime-ms" ("-": no expiry)
    QTest::addColumn<bool>("refreshAccepts");     // false: the refresh fails and keeps the earlier session

    // Varies only expiresIn. Numbers and plain numeric text count as seconds, so "900" becomes
    // 900000 ms, while "15m" and "1h" carry their own unit.
    const auto tokens = [](const QJsonValue &expiresIn) {
        return QJsonObject{{"accessToken", "access-1"}, {"refreshToken", "refresh-1"}, {"expiresIn", expiresIn}};
    };
    QTest::newRow("expiresIn 3600") << tokens(3600) << "access-1 refresh-1 3600000" << true;
    QTest::newRow("expiresIn 1h") << tokens("1h") << "access-1 refresh-1 3600000" << true;
    QTest::newRow("expiresIn 15m") << tokens("15m") << "access-1 refresh-1 900000" << true;
    QTest::newRow("expiresIn 900 as text") << tokens("900") << "access-1 refresh-1 900000" << true;
    QTest::newRow("expiresIn with a fraction") << tokens(90.5) << "access-1 refresh-1 90500" << true;
    // An expiresIn that is present but unreadable, like this object or the null below, falls back
    // to one hour. That differs from a missing one, which stores no expiry.
    QTest::newRow("expiresIn an object") << tokens(QJsonObject{{"s", 5}}) << "access-1 refresh-1 3600000" << true;
    // Booleans are read as the numbers 1 and 0: one second here, and a lifetime of 0 in the next
    // row.
    QTest::newRow("expiresIn true") << tokens(true) << "access-1 refresh-1 1000" << true;
    QTest::newRow("expiresIn false") << tokens(false) << "access-1 refresh-1 0" << true;
    QTest::newRow("expiresIn null") << tokens(QJsonValue::Null) << "access-1 refresh-1 3600000" << true;
    // What the answer leaves out stays as it was: the refresh token of the earlier session
    // survives and no expiry appears.
    QTest::newRow("no expiresIn") << QJsonObject{{"accessToken", "access-1"}} << "access-1 refresh-0 -" << true;
    QTest::newRow("accessToken wins over token")
        << QJsonObject{{"accessToken", "access-1"}, {"token", "legacy-1"}, {"expiresIn", "1h"}}
        << "access-1 refresh-0 3600000" << true;
    // The refresh answer must name "accessToken"; the pages also take the older "token".
    QTest::newRow("token without accessToken")
        << QJsonObject{{"token", "legacy-1"}, {"refreshToken", "refresh-1"}, {"expiresIn", "15m"}}
        << "legacy-1 refresh-1 900000" << false;
    // Without a usable access token nothing is stored: the earlier token must not become the session's.
    QTest::newRow("accessToken not text")
        << QJsonObject{{"accessToken", 42}, {"token", "legacy-1"}, {"refreshToken", "refresh-1"}}
        << "access-0 refresh-0 -" << false;
}

void TestTokenAnswers::sameReadingThroughEveryDoor()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, stored);
    QFETCH(bool, refreshAccepts);

    for (const auto &[door, name] : kDoors) {
        // Only the refresh may differ from the stored column, and then it must leave the earlier
        // session exactly as it was set up.
        const bool unchanged = door == Door::Refresh && !refreshAccepts;
        const QString expected = name + QStringLiteral(": ") +
                                 (unchanged ? QStringLiteral("access-0 refresh-0 -") : stored);
        // A failed QCOMPARE leaves the function, so the doors after the first failing one are not
        // tried for that row.
        QCOMPARE(storedThrough(door, name, answer), expected);
    }
}

void TestTokenAnswers::unusableAccessTokenSignsNobodyIn_data()
{
    QTest::addColumn<QJsonObject>("answer");
    const QJsonObject user{{"id", "u1"}, {"email", "ada@example.com"}, {"emailVerified", true}};
    QTest::newRow("accessToken null") << QJsonObject{{"accessToken", QJsonValue::Null}, {"user", user}};
    QTest::newRow("accessToken empty") << QJsonObject{{"accessToken", ""}, {"refreshToken", "refresh-1"}};
    QTest::newRow("token a number") << QJsonObject{
        {"token", 7}, {"refreshToken", "refresh-1"}, {"user", user}};
    // The answer looks complete apart from the access token. Neither its refresh token nor its
    // user may be stored as a session.
    QTest::newRow("refresh token and user only")
        << QJsonObject{{"refreshToken", "refresh-1"}, {"user", user}};
}

// A 200 answer without a usable access token signs nobody in through any page: the token an
// earlier session left in the keychain must not turn into a session.
void TestTokenAnswers::unusableAccessTokenSignsNobodyIn()
{
    QFETCH(QJsonObject, answer);
    for (const auto &[door, name] : kDoors) {
        // The refresh is not a page and starts from an existing session. Its rejected answers are
        // covered by the refreshAccepts column above.
        if (door == Door::Refresh)
            continue;
        // Starts as true, so the check below can pass only if storedThrough really wrote the login
        // status.
        bool signedIn = true;
        QCOMPARE(storedThrough(door, name, answer, &signedIn),
                 name + QStringLiteral(": access-0 refresh-0 -"));
        QVERIFY2(!signedIn, qPrintable(name));
    }
}

QTEST_MAIN(TestTokenAnswers)
#include "tst_tokenanswers.moc"
