// The create-account page: its checks in order, the request, acceptance and rejection, the
// password hint and the agreement line.
#include "pages/ostrelagreementtext.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "pages/ostrelprimarybutton.h"
#include "pagefixture.h"
#include "pages/registerviewcontroller.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace {
const QString kRegister = QStringLiteral("/api/auth/register-mobile");
const QString kGoodPassword = QStringLiteral("Lovelace-1815");

void fill(RegisterViewController &page, const QString &username, const QString &email,
          const QString &password, const QString &confirmation, bool agree)
{
    page.usernameField()->setText(username);
    page.emailField()->setText(email);
    page.passwordField()->setText(password);
    page.confirmField()->setText(confirmation);
    page.terms()->setChecked(agree);
}
} // namespace

class TestRegisterPage : public QObject
{
    Q_OBJECT
private slots:
    void checksInOrder_data();
    void checksInOrder();
    void requestAndAcceptance_data();
    void requestAndAcceptance();
    void rejections_data();
    void rejections();
    void busyStateAndReturn();
    void passwordHintFollowsThePasswordOnly();
    void agreementLine();
    void tallContentScrolls();
};

void TestRegisterPage::checksInOrder_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("agree");
    QTest::addColumn<QString>("message");
    // Each row breaks its own rule and every later one, so only the order picks the message.
    QTest::newRow("username empty") << ""
                                    << "bad"
                                    << "weak"
                                    << "other" << false << "Pick a username.";
    QTest::newRow("username of spaces") << "   "
                                        << "bad"
                                        << "weak"
                                        << "other" << false << "Pick a username.";
    QTest::newRow("username of 9") << "abcdefghi"
                                   << "bad"
                                   << "weak"
                                   << "other" << false << "Usernames can be up to 8 characters.";
    QTest::newRow("username of 8, e-mail malformed")
        << " abcdefgh "
        << "ada@example"
        << "weak"
        << "other" << false << "That email address doesn't look right.";
    QTest::newRow("e-mail empty") << "ada"
                                  << ""
                                  << "weak"
                                  << "other" << false << "That email address doesn't look right.";
    QTest::newRow("password weak") << "ada"
                                   << "ada@example.com"
                                   << "lovelace1815"
                                   << "other" << false << "Your password doesn't meet the requirements yet.";
    QTest::newRow("password too long") << "ada"
                                       << "ada@example.com" << kGoodPassword + QString(20, 'x') << "other"
                                       << false << "Your password doesn't meet the requirements yet.";
    QTest::newRow("confirmation differs")
        << "ada"
        << "ada@example.com" << kGoodPassword << kGoodPassword + " " << false << "The passwords don't match.";
    QTest::newRow("terms not accepted") << "ada"
                                        << "ada@example.com" << kGoodPassword << kGoodPassword << false
                                        << "Please agree to the Terms of Service and Privacy Policy.";
}

void TestRegisterPage::checksInOrder()
{
    QFETCH(QString, username);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(bool, agree);
    QFETCH(QString, message);
    PageFixture f;
    RegisterViewController page(&f.session);
    QVERIFY(showSettled(page));
    fill(page, username, email, password, confirmation, agree);
    page.signUpTapped();
    f.fake.settle();
    QCOMPARE(page.status()->text(), message);
    QVERIFY(page.status()->isVisible());
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    QCOMPARE(f.fake.http.requests.size(), 0);
}

void TestRegisterPage::requestAndAcceptance_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("storedToken");
    QTest::newRow("201 without tokens") << FakeHttp::json(201, {{"message", "Account created."}}) << "";
    QTest::newRow("201 without a body") << FakeHttp::text(201, "") << "";
    QTest::newRow("200 with a token")
        << FakeHttp::json(200, {{"token", "t-1"}, {"user", QJsonObject{{"email", "ada@example.com"}}}})
        << "t-1";
    QTest::newRow("201 with an access token") << FakeHttp::json(201, {{"accessToken", "a-1"}}) << "a-1";
}

void TestRegisterPage::requestAndAcceptance()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, storedToken);
    PageFixture f;
    f.fake.http.on("POST", kRegister, answer);
    RegisterViewController page(&f.session);
    QStringList verified;
    QObject::connect(&page, &RegisterViewController::onVerifyEmail,
                     [&](const QString &email) { verified << email; });
    QVERIFY(showSettled(page));
    fill(page, "  ada ", " ada@example.com\n", " " + kGoodPassword, " " + kGoodPassword, true);
    page.signUpTapped();
    f.fake.settle();

    QCOMPARE(f.fake.http.count("POST", kRegister), 1);
    const HttpRequest request = f.fake.http.last(kRegister);
    QVERIFY(!request.hasHeader("Authorization"));
    QCOMPARE(request.timeoutMs, 30000);
    const QJsonObject body = f.lastBody(kRegister);
    QCOMPARE(body.value("username").toString(), QString("ada"));
    QCOMPARE(body.value("email").toString(), QString("ada@example.com"));
    QCOMPARE(body.value("password").toString(), " " + kGoodPassword);
    QCOMPARE(body.value("subscriptionType").toString(), QString("trial"));

    QCOMPARE(verified, QStringList{"ada@example.com"});
    QCOMPARE(f.session.getRememberedPasswordForEmail("ada@example.com"), " " + kGoodPassword);
    QCOMPARE(f.session.getAuthToken(), storedToken);
    QCOMPARE(f.session.getLoginStatus(), !storedToken.isEmpty());
    QVERIFY(page.signUp()->isEnabled());
}

void TestRegisterPage::rejections_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("message");
    const QString fallback = "Couldn't create the account. Try again.";
    QTest::newRow("transport error") << FakeHttp::transportError()
                                     << "Couldn't reach Ostrel. Check your internet connection.";
    QTest::newRow("409 with message")
        << FakeHttp::json(409, {{"message", "That email is already registered."}})
        << "That email is already registered.";
    QTest::newRow("422 with two errors")
        << FakeHttp::json(422, {{"errors", QJsonArray{"Username is taken.", "Email is invalid."}}})
        << "Username is taken.\nEmail is invalid.";
    QTest::newRow("message wins over errors")
        << FakeHttp::json(422, {{"message", "Check the form."}, {"errors", QJsonArray{"x"}}})
        << "Check the form.";
    QTest::newRow("empty errors") << FakeHttp::json(422, {{"errors", QJsonArray{}}}) << fallback;
    QTest::newRow("errors not an array") << FakeHttp::json(422, {{"errors", "nope"}}) << fallback;
    QTest::newRow("400 without a body") << FakeHttp::text(400, "") << fallback;
    QTest::newRow("200 is the only other yes: 202")
        << FakeHttp::json(202, {{"accessToken", "a"}}) << fallback;
}

void TestRegisterPage::rejections()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, message);
    PageFixture f;
    f.fake.http.on("POST", kRegister, answer);
    RegisterViewController page(&f.session);
    int verified = 0;
    QObject::connect(&page, &RegisterViewController::onVerifyEmail, [&] { ++verified; });
    QVERIFY(showSettled(page));
    fill(page, "ada", "ada@example.com", kGoodPassword, kGoodPassword, true);
    page.signUpTapped();
    f.fake.settle();
    QCOMPARE(page.status()->text(), message);
    QVERIFY(page.status()->isVisible());
    QCOMPARE(verified, 0);
    QVERIFY(f.session.getAuthToken().isEmpty());
    QVERIFY(f.session.getRememberedPasswordForEmail("ada@example.com").isEmpty());
    QCOMPARE(page.signUp()->text(), QString("Create account"));
    QVERIFY(page.signUp()->isEnabled());
}

void TestRegisterPage::busyStateAndReturn()
{
    PageFixture f;
    f.fake.http.hold("POST", kRegister);
    RegisterViewController page(&f.session);
    QVERIFY(showSettled(page));
    fill(page, "ada", "ada@example.com", kGoodPassword, kGoodPassword, true);
    QTest::keyClick(page.confirmField(), Qt::Key_Return);
    QCOMPARE(page.signUp()->text(), QString("Creating account…"));
    QVERIFY(!page.signUp()->isEnabled());
    QTest::keyClick(page.confirmField(), Qt::Key_Return);
    page.signUpTapped();
    QCOMPARE(f.fake.http.count("POST", kRegister), 1);
    QVERIFY(f.fake.http.release(FakeHttp::json(500, {}), kRegister));
    f.fake.settle();
    QCOMPARE(page.signUp()->text(), QString("Create account"));
}

void TestRegisterPage::passwordHintFollowsThePasswordOnly()
{
    PageFixture f;
    RegisterViewController page(&f.session);
    QVERIFY(showSettled(page));
    OstrelLabel *hint = page.passwordHint();
    QCOMPARE(hint->text(), QString("Use 12+ characters with upper and lower case, a number and a symbol."));
    QCOMPARE(textColorOf(hint), OstrelTheme::faint().resolved());
    // 6 below the password box.
    QWidget *passwordBox = page.passwordField()->parentWidget()->parentWidget();
    QCOMPARE(hint->mapTo(&page, QPoint()).y() -
                 passwordBox->mapTo(&page, QPoint(0, passwordBox->height())).y(),
             6);

    QTest::keyClicks(page.passwordField(), "abc");
    QCOMPARE(hint->text(), QString("Still needs 12+ characters, an uppercase letter, a number, a symbol"));
    QTest::keyClicks(page.passwordField(), "DEF-12345678");
    QCOMPARE(hint->text(), QString("Strong password"));
    QCOMPARE(textColorOf(hint), OstrelTheme::green().resolved());
    QTest::keyClicks(page.confirmField(), "x");
    QCOMPARE(hint->text(), QString("Strong password"));
    page.passwordField()->clear();
    QCOMPARE(hint->text(), QString("Use 12+ characters with upper and lower case, a number and a symbol."));
    QCOMPARE(textColorOf(hint), OstrelTheme::faint().resolved());
}

void TestRegisterPage::agreementLine()
{
    PageFixture f;
    RegisterViewController page(&f.session);
    QVERIFY(showSettled(page));
    OstrelAgreementText *line = page.agreement();
    QCOMPARE(line->plainText(), QString("I agree to the Terms of Service and Privacy Policy"));
    QCOMPARE(line->height(), 18);
    QVERIFY(!page.terms()->isChecked());
    QVERIFY(page.terms()->text().isEmpty());

    // Plain text toggles the box.
    QTest::mouseClick(line, Qt::LeftButton, {}, line->pieceRect(0).center());
    QVERIFY(page.terms()->isChecked());
    QTest::mouseClick(line, Qt::LeftButton, {}, line->pieceRect(2).center());
    QVERIFY(!page.terms()->isChecked());
    QVERIFY(!page.presentedSheet());

    // "Privacy Policy" opens the privacy page and leaves the box alone.
    QTest::mouseClick(line, Qt::LeftButton, {}, line->pieceRect(3).center());
    QVERIFY(!page.terms()->isChecked());
    auto *policy = qobject_cast<OstrelPolicyViewController *>(page.presentedSheet());
    QVERIFY(policy);
    QCOMPARE(policy->endpoint(), QString("privacy-policy"));
    QCOMPARE(policy->pageTitle(), QString("Privacy policy"));
    QTRY_VERIFY(policy->isVisible());
    policy->close();
    QVERIFY(!page.presentedSheet());

    // "Terms of Service", also reachable without a mouse.
    const auto links = line->findChildren<OstrelLinkButton *>("agreementLink");
    QCOMPARE(links.size(), 2);
    links.at(0)->click();
    policy = qobject_cast<OstrelPolicyViewController *>(page.presentedSheet());
    QVERIFY(policy);
    QCOMPARE(policy->endpoint(), QString("terms-condition"));
    QCOMPARE(policy->pageTitle(), QString("Terms of service"));
    QVERIFY(!page.terms()->isChecked());
}

QTEST_MAIN(TestRegisterPage)
#include "tst_registerpage.moc"

// After a failed check the status line makes the column taller than the page: the page scrolls
// far enough to show the last link, and flashes its scroller to say so.
void TestRegisterPage::tallContentScrolls()
{
    PageFixture f;
    RegisterViewController page(&f.session);
    page.setAvailableArea(QSize(1440, 760));
    QVERIFY(showSettled(page));
    QCOMPARE(page.size(), QSize(440, 700));
    fill(page, QStringLiteral("ann"), QStringLiteral("ann@example.com"), QStringLiteral("short"), QStringLiteral("short"), true);
    QCoreApplication::processEvents();
    page.signUpTapped();
    f.fake.settle();
    QVERIFY(page.status()->isVisible());
    QCoreApplication::processEvents();
    auto *document = page.findChild<QWidget *>(QStringLiteral("pageDocument"));
    auto *scroller = page.findChild<QScrollBar *>(QStringLiteral("scroller"));
    QVERIFY(document && scroller);
    QWidget *last = nullptr;
    for (QWidget *w : document->findChildren<QWidget *>())
        if (w->isVisible() && !qobject_cast<OstrelPageStack *>(w) && (!last || w->mapTo(document, QPoint(0, w->height())).y() > last->mapTo(document, QPoint(0, last->height())).y()))
            last = w;
    const int bottom = last->mapTo(document, QPoint(0, last->height())).y();
    QVERIFY2(document->height() >= bottom + 28, qPrintable(QString::number(bottom)));
    QVERIFY(scroller->maximum() > 0);
    QVERIFY(scroller->isVisible());
    f.fake.time.advance(1000);
    QVERIFY(!scroller->isVisible());
    // Only the subtitle and the notes are centred on a welcome page.
    QVERIFY(!(page.status()->alignment() & Qt::AlignHCenter));
}
