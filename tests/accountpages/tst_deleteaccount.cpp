// The delete-account page: the reason sent, the password check, every answer, the busy state, and
// the closing alert that closes the page before signing out.
#include "accountpages/deleteaccountviewcontroller.h"
#include "pagefixture.h"
#include "pages/ostrelprimarybutton.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {
const QString kDelete = QStringLiteral("/api/users/me/delete");
const QString kTitleOther = QStringLiteral("Something else");
} // namespace

class TestDeleteAccount : public QObject
{
    Q_OBJECT
private slots:
    void menuAndNote();
    void reasonSent_data();
    void reasonSent();
    void passwordIsRequired();
    void answers_data();
    void answers();
    void acceptedClosesThenSignsOut_data();
    void acceptedClosesThenSignsOut();
};

void TestDeleteAccount::menuAndNote()
{
    PageFixture f;
    DeleteAccountViewController page(&f.session, {});
    QVERIFY(showSettled(page));
    QStringList titles;
    for (int i = 0; i < page.reason()->count(); ++i)
        titles << page.reason()->itemText(i);
    QCOMPARE(titles, (QStringList{"Choose a reason", "It costs too much", "I don't use it enough",
                                  "Connection or speed problems", "Missing servers or locations",
                                  "The app is hard to use", "I'm switching to another VPN",
                                  "Privacy or trust concerns", "Something else"}));
    QVERIFY(page.detailBox()->isHidden());
    page.reason()->setCurrentIndex(8);
    QVERIFY(page.detailBox()->isVisible());
    page.reason()->setCurrentIndex(2);
    QVERIFY(page.detailBox()->isHidden());
    bool noted = false;
    for (auto *note : page.findChildren<OstrelLabel *>("note"))
        noted =
            noted || note->text() ==
                         QStringLiteral("Changed your mind? Contact %1 within 30 days to keep your account.")
                             .arg(f.fake.config.supportEmailAddress);
    QVERIFY(noted);
}

void TestDeleteAccount::reasonSent_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QJsonValue>("reason"); // undefined: no "reason" key
    QTest::newRow("something else with detail") << 8 << "  Too slow at night\n"
                                                << QJsonValue("other: Too slow at night");
    QTest::newRow("something else without detail") << 8 << " " << QJsonValue("other");
    QTest::newRow("a fixed reason ignores the detail")
        << 1 << "cheaper elsewhere" << QJsonValue("too_expensive");
    QTest::newRow("privacy") << 7 << "" << QJsonValue("privacy");
    QTest::newRow("no reason, detail typed earlier") << 0 << "Moving abroad" << QJsonValue("Moving abroad");
    QTest::newRow("no reason, no detail") << 0 << "" << QJsonValue(QJsonValue::Undefined);
}

void TestDeleteAccount::reasonSent()
{
    QFETCH(int, index);
    QFETCH(QString, detail);
    QFETCH(QJsonValue, reason);
    PageFixture f;
    f.session.setAuthToken("token");
    f.fake.http.hold("POST", kDelete);
    DeleteAccountViewController page(&f.session, {});
    QVERIFY(showSettled(page));
    // The detail is typed while "Something else" is chosen, then the menu moves on.
    page.reason()->setCurrentIndex(8);
    page.detail()->setText(detail);
    page.reason()->setCurrentIndex(index);
    page.password()->setText(" secret ");
    QTest::mouseClick(page.submit(), Qt::LeftButton);
    QCOMPARE(page.submit()->text(), QString("Requesting…"));
    QVERIFY(!page.submit()->isEnabled());
    const HttpRequest request = f.fake.http.last(kDelete);
    QCOMPARE(request.timeoutMs, 20000);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token"));
    const QJsonObject body = f.lastBody(kDelete);
    QCOMPARE(body.value("password"), QJsonValue(" secret "));
    QCOMPARE(body.value("reason"), reason);
    QCOMPARE(body.size(), reason.isUndefined() ? 1 : 2);
    // A second press while the request runs sends nothing.
    page.submitTapped();
    QCOMPARE(f.fake.http.count("POST", kDelete), 1);
}

void TestDeleteAccount::passwordIsRequired()
{
    PageFixture f;
    DeleteAccountViewController page(&f.session, {});
    QVERIFY(showSettled(page));
    QTest::keyClick(page.password(), Qt::Key_Return);
    QCOMPARE(page.status()->text(), QString("Enter your password to confirm."));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    QCOMPARE(f.fake.http.requests.size(), 0);
}

void TestDeleteAccount::answers_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("transport error") << FakeHttp::transportError()
                                     << "Network error. Please check your connection and try again.";
    QTest::newRow("401 ignores the message") << FakeHttp::json(401, {{"message", "Bad password"}})
                                             << "That password is not correct. Please try again.";
    QTest::newRow("403") << FakeHttp::json(403, {}) << "Contact support to close this account.";
    QTest::newRow("429") << FakeHttp::json(429, {{"message", "slow down"}})
                         << "Too many attempts, try again later.";
    QTest::newRow("500 with message")
        << FakeHttp::json(500, {{"message", "Billing is down."}}) << "Billing is down.";
    QTest::newRow("500 empty message")
        << FakeHttp::json(500, {{"message", ""}}) << "Could not delete the account. Please try again.";
    QTest::newRow("422 not JSON") << FakeHttp::text(422, "oops")
                                  << "Could not delete the account. Please try again.";
}

void TestDeleteAccount::answers()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, message);
    PageFixture f;
    int signOuts = 0;
    f.fake.http.on("POST", kDelete, answer);
    DeleteAccountViewController page(&f.session, [&] { ++signOuts; });
    QVERIFY(showSettled(page));
    page.password()->setText("secret");
    page.submitTapped();
    f.fake.settle();
    QCOMPARE(page.status()->text(), message);
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    QCOMPARE(page.submit()->text(), QString("Request deletion"));
    QVERIFY(page.submit()->isEnabled());
    QCOMPARE(f.fake.alerts.shown.size(), 0);
    QCOMPARE(signOuts, 0);
}

void TestDeleteAccount::acceptedClosesThenSignsOut_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::newRow("200") << FakeHttp::json(200, {{"success", true}});
    QTest::newRow("202 empty") << FakeHttp::text(202, "");
    QTest::newRow("409 already scheduled") << FakeHttp::json(409, {{"message", "Already scheduled."}});
}

void TestDeleteAccount::acceptedClosesThenSignsOut()
{
    QFETCH(HttpResponse, answer);
    PageFixture f;
    f.fake.alerts.answer = -1;
    QStringList events;
    f.fake.http.on("POST", kDelete, answer);
    DeleteAccountViewController page(&f.session, [&] { events << "signOut"; });
    QObject::connect(&page, &OstrelPageViewController::onBack, [&] { events << "close"; });
    QVERIFY(showSettled(page));
    page.password()->setText("secret");
    page.submitTapped();
    f.fake.settle();
    QCOMPARE(f.fake.alerts.shown.size(), 1);
    const AlertRequest alert = f.fake.alerts.shown.last();
    QCOMPARE(alert.title, QString("Deletion requested"));
    QCOMPARE(alert.text,
             QString("Your account is scheduled for deletion and this Mac will now sign out. Store "
                     "subscriptions (App Store, Google Play) must be cancelled in that store."));
    QVERIFY(alert.buttons.isEmpty() || alert.buttons == QStringList{"OK"});
    QVERIFY(alert.sheetParent == page.window());
    QVERIFY(events.isEmpty()); // nothing happens before the alert is dismissed
    QVERIFY(page.status()->isHidden());
    QVERIFY(f.fake.alerts.answerPending(0));
    f.fake.settle();
    QCOMPARE(events, (QStringList{"close", "signOut"}));
}

QTEST_MAIN(TestDeleteAccount)
#include "tst_deleteaccount.moc"
