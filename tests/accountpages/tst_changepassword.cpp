// The change-password page: the checks in their order, the request, every answer, the busy state
// and the remembered password.
#include "accountpages/changepasswordviewcontroller.h"
#include "pagefixture.h"
#include "pages/ostrelprimarybutton.h"

#include <QLineEdit>
#include <QTest>

namespace {
const QString kPassword = QStringLiteral("/api/auth/password");
const QString kCurrent = QStringLiteral("Old-Password-1");
const QString kNew = QStringLiteral("New-Password-22");
} // namespace

class TestChangePassword : public QObject
{
    Q_OBJECT
private slots:
    void checksInOrder_data();
    void checksInOrder();
    void answers_data();
    void answers();
    void returnInConfirmationSavesOnlyOnceWhileBusy();
    void hintFollowsTheNewPassword();
};

void TestChangePassword::checksInOrder_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("updated");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message"); // empty: the request is sent
    QTest::newRow("nothing typed") << ""
                                   << ""
                                   << ""
                                   << "Enter your current password.";
    QTest::newRow("no current, good new") << "" << kNew << kNew << "Enter your current password.";
    QTest::newRow("weak new") << kCurrent << "short"
                              << "short"
                              << "Your new password doesn't meet the requirements yet.";
    QTest::newRow("weak beats mismatch") << kCurrent << "short"
                                         << "other"
                                         << "Your new password doesn't meet the requirements yet.";
    QTest::newRow("mismatch") << kCurrent << kNew << kNew + " "
                              << "The new passwords don't match.";
    QTest::newRow("same as current") << kNew << kNew << kNew << "Choose a password you haven't used here.";
    QTest::newRow("current of spaces is sent as typed") << "   " << kNew << kNew << "";
}

void TestChangePassword::checksInOrder()
{
    QFETCH(QString, current);
    QFETCH(QString, updated);
    QFETCH(QString, confirm);
    QFETCH(QString, message);
    PageFixture f;
    f.session.setAuthToken("token");
    f.fake.http.hold("PUT", kPassword);
    ChangePasswordViewController page(&f.session);
    QVERIFY(showSettled(page));
    page.currentField()->setText(current);
    page.updatedField()->setText(updated);
    page.confirmField()->setText(confirm);
    QTest::mouseClick(page.save(), Qt::LeftButton);
    if (!message.isEmpty()) {
        QCOMPARE(page.status()->text(), message);
        QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
        QCOMPARE(f.fake.http.requests.size(), 0);
        QVERIFY(page.save()->isEnabled());
        return;
    }
    QVERIFY(page.status()->isHidden());
    QCOMPARE(page.save()->text(), QString("Updating…"));
    QVERIFY(!page.save()->isEnabled());
    const HttpRequest request = f.fake.http.last(kPassword);
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.timeoutMs, 30000);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token"));
    QCOMPARE(f.lastBody(kPassword), (QJsonObject{{"currentPassword", current}, {"newPassword", updated}}));
}

void TestChangePassword::answers_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("accepted");
    const QString rejected = "Couldn't update the password. Check your current password.";
    QTest::newRow("200 with success")
        << FakeHttp::json(200, {{"success", true}}) << "Password updated." << true;
    QTest::newRow("200 empty body") << FakeHttp::text(200, "") << "Password updated." << true;
    QTest::newRow("200 not an object") << FakeHttp::text(200, "[1]") << "Password updated." << true;
    QTest::newRow("200 with success false")
        << FakeHttp::json(200, {{"success", false}, {"message", "Password reused."}}) << "Password reused."
        << false;
    QTest::newRow("400 with message")
        << FakeHttp::json(400, {{"message", "Your current password is not correct."}})
        << "Your current password is not correct." << false;
    QTest::newRow("401 is a rejection like any") << FakeHttp::json(401, {}) << rejected << false;
    QTest::newRow("204 is not 200") << FakeHttp::text(204, "") << rejected << false;
    QTest::newRow("500 blank message") << FakeHttp::json(500, {{"message", " "}}) << rejected << false;
    QTest::newRow("transport error") << FakeHttp::transportError()
                                     << "Couldn't reach Ostrel. Check your internet connection." << false;
}

void TestChangePassword::answers()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, message);
    QFETCH(bool, accepted);
    PageFixture f;
    f.session.setAuthToken("token");
    f.session.setUserData(QJsonObject{{"email", "ada@example.com"}});
    f.session.setRememberedPassword(kCurrent, "ada@example.com");
    f.session.setRefreshToken("refresh");
    f.fake.http.on("PUT", kPassword, answer);
    ChangePasswordViewController page(&f.session);
    QVERIFY(showSettled(page));
    page.currentField()->setText(kCurrent);
    page.updatedField()->setText(kNew);
    page.confirmField()->setText(kNew);
    page.saveTapped();
    f.fake.settle();
    QCOMPARE(page.status()->text(), message);
    QCOMPARE(textColorOf(page.status()),
             accepted ? OstrelTheme::green().resolved() : OstrelTheme::redInk().resolved());
    QCOMPARE(page.save()->text(), QString("Update password"));
    QVERIFY(page.save()->isEnabled());
    QCOMPARE(page.currentField()->text(), accepted ? QString() : kCurrent);
    QCOMPARE(page.updatedField()->text(), accepted ? QString() : kNew);
    QCOMPARE(page.confirmField()->text(), accepted ? QString() : kNew);
    QCOMPARE(f.session.getRememberedPasswordForEmail("ada@example.com"), accepted ? kNew : kCurrent);
    // This page never refreshes the token itself.
    QCOMPARE(f.fake.http.count("POST", "/api/auth/refresh-token"), 0);
    QCOMPARE(f.fake.http.count("PUT", kPassword), 1);
}

void TestChangePassword::returnInConfirmationSavesOnlyOnceWhileBusy()
{
    PageFixture f;
    f.fake.http.hold("PUT", kPassword);
    ChangePasswordViewController page(&f.session);
    QVERIFY(showSettled(page));
    page.currentField()->setText(kCurrent);
    page.updatedField()->setText(kNew);
    page.confirmField()->setText(kNew);
    QTest::keyClick(page.confirmField(), Qt::Key_Return);
    QTest::keyClick(page.confirmField(), Qt::Key_Return);
    page.saveTapped();
    QCOMPARE(f.fake.http.count("PUT", kPassword), 1);
    // No address stored: nothing to remember, still a success.
    QVERIFY(f.fake.http.release(FakeHttp::json(200, {})));
    f.fake.settle();
    QCOMPARE(page.status()->text(), QString("Password updated."));
}

void TestChangePassword::hintFollowsTheNewPassword()
{
    PageFixture f;
    ChangePasswordViewController page(&f.session);
    QVERIFY(showSettled(page));
    QCOMPARE(page.hint()->text(),
             QString("Use 12+ characters with upper and lower case, a number and a symbol."));
    QTest::keyClicks(page.updatedField(), "abc");
    QCOMPARE(page.hint()->text(),
             QString("Still needs 12+ characters, an uppercase letter, a number, a symbol"));
    page.updatedField()->setText(kNew);
    QCOMPARE(page.hint()->text(), QString("Strong password"));
    QCOMPARE(textColorOf(page.hint()), OstrelTheme::green().resolved());
}

QTEST_MAIN(TestChangePassword)
#include "tst_changepassword.moc"
