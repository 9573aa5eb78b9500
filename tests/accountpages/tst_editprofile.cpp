// The edit-profile page: the country list, filling from the stored and the fresh record without
// overwriting what is there, saving (name check, country, phone sent back, busy state, answers)
// and the delete page opened over it.
#include "accountpages/deleteaccountviewcontroller.h"
#include "accountpages/editprofileviewcontroller.h"
#include "pagefixture.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelprimarybutton.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {
const QString kMe = QStringLiteral("/api/auth/me");
const QString kProfile = QStringLiteral("/api/auth/profile");

HttpResponse profile(const QJsonObject &data)
{
    return FakeHttp::json(200, {{"success", true}, {"data", data}});
}
} // namespace

class TestEditProfile : public QObject
{
    Q_OBJECT
private slots:
    void countryListComesFromTheLocaleData();
    void fillsFromTheStoredRecord_data();
    void fillsFromTheStoredRecord();
    void freshProfileNeverOverwritesTypedText();
    void freshProfileDoesNotUndoAChosenCountry();
    void saving_data();
    void saving();
    void emptyNameIsRefused();
    void failedSave_data();
    void failedSave();
    void deleteLinkPresentsTheDeletePage();
};

void TestEditProfile::countryListComesFromTheLocaleData()
{
    const auto countries = EditProfileViewController::countries();
    QVERIFY(countries.size() >= 240);
    QStringList codes, names;
    for (const auto &c : countries) {
        codes << c.first;
        names << c.second;
    }
    QVERIFY(codes.contains("DE") && names.contains("Germany"));
    QCOMPARE(names.at(codes.indexOf("US")), QString("United States"));
    QCOMPARE(names.at(codes.indexOf("GB")), QString("United Kingdom"));
    // Regions and groupings are no countries; every code once.
    for (const char *notCountry : {"EU", "UN", "001", "150", "419", "QO"})
        QVERIFY2(!codes.contains(notCountry), notCountry);
    QCOMPARE(QSet<QString>(codes.begin(), codes.end()).size(), codes.size());
    // Sorted as people read names, accents included.
    const auto at = [&codes](const char *code) { return codes.indexOf(QString::fromLatin1(code)); };
    QVERIFY(at("AX") < at("AL")); // Åland Islands, Albania
    for (int i = 1; i < names.size(); ++i)
        QVERIFY2(QString::localeAwareCompare(names[i - 1].toLower(), names[i].toLower()) <= 0,
                 qPrintable(names[i - 1] + " / " + names[i]));
    QCOMPARE(at("AF"), 0); // Afghanistan

    PageFixture f;
    EditProfileViewController page(&f.session, {});
    page.loadViewIfNeeded();
    QCOMPARE(page.country()->itemText(0), QString("Not set"));
    QCOMPARE(page.country()->count(), 2 + int(countries.size()));
    QCOMPARE(page.country()->currentIndex(), 0);
}

void TestEditProfile::fillsFromTheStoredRecord_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("country");
    QTest::addColumn<bool>("appended");
    QTest::newRow("demo account: code DE")
        << QJsonObject{{"name", "Alex Demo"}, {"email", "demo@ostrel.test"}, {"country", "DE"}} << "Alex Demo"
        << "demo@ostrel.test"
        << "Germany" << false;
    QTest::newRow("empty name, username zed") << QJsonObject{{"name", ""},
                                                             {"username", "zed"},
                                                             {"email", "z@example.com"},
                                                             {"country", "Netherlands"}}
                                              << "zed"
                                              << "z@example.com"
                                              << "Netherlands" << false;
    QTest::newRow("unknown stored name is appended")
        << QJsonObject{{"name", "Old Timer"}, {"email", "o@example.com"}, {"country", "Yugoslavia"}}
        << "Old Timer"
        << "o@example.com"
        << "Yugoslavia" << true;
    QTest::newRow("no country") << QJsonObject{{"username", 5}, {"email", "n@example.com"}} << ""
                                << "n@example.com"
                                << "Not set" << false;
}

void TestEditProfile::fillsFromTheStoredRecord()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, country);
    QFETCH(bool, appended);
    PageFixture f;
    f.session.setUserData(record);
    EditProfileViewController page(&f.session, {});
    page.loadViewIfNeeded();
    QCOMPARE(page.nameField()->text(), name);
    QCOMPARE(page.emailField()->text(), email);
    QVERIFY(page.emailField()->isReadOnly());
    QCOMPARE(page.country()->currentText(), country);
    QCOMPARE(page.country()->currentIndex() == page.country()->count() - 1, appended);
    // Filling again does not append the unknown name twice.
    const int count = page.country()->count();
    page.populate(record);
    QCOMPARE(page.country()->count(), count);
}

void TestEditProfile::freshProfileNeverOverwritesTypedText()
{
    PageFixture f;
    f.session.setAuthToken("token");
    f.session.setUserData(QJsonObject{{"email", "old@example.com"}});
    f.fake.http.hold("GET", kMe);
    EditProfileViewController page(&f.session, {});
    QVERIFY(showSettled(page));
    QCOMPARE(f.fake.http.count("GET", kMe), 1);
    QTest::keyClicks(page.nameField(), "Typed Name");
    QVERIFY(f.fake.http.release(
        profile({{"name", "Server Name"}, {"email", "new@example.com"}, {"country", "FR"}})));
    f.fake.settle();
    QCOMPARE(page.nameField()->text(), QString("Typed Name"));
    QCOMPARE(page.emailField()->text(), QString("new@example.com"));
    QCOMPARE(page.country()->currentText(), QString("France"));
    // A failed fetch on the next appearance changes nothing.
    page.hide();
    f.fake.http.on("GET", kMe, FakeHttp::json(500, {}));
    page.show();
    f.fake.settle();
    QCOMPARE(f.fake.http.count("GET", kMe), 2);
    QCOMPARE(page.emailField()->text(), QString("new@example.com"));
    QCOMPARE(page.country()->currentText(), QString("France"));
}

void TestEditProfile::freshProfileDoesNotUndoAChosenCountry()
{
    PageFixture f;
    f.session.setUserData(QJsonObject{{"name", "A"}, {"country", "DE"}});
    f.fake.http.hold("GET", kMe);
    EditProfileViewController page(&f.session, {});
    QVERIFY(showSettled(page));
    const int spain = page.country()->findText("Spain");
    page.country()->setCurrentIndex(spain);
    emit page.country()->activated(spain);
    QVERIFY(f.fake.http.release(profile({{"name", "A"}, {"country", "DE"}})));
    f.fake.settle();
    QCOMPARE(page.country()->currentText(), QString("Spain"));
}

void TestEditProfile::saving_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("choose"); // empty: keep the selection
    QTest::addColumn<QJsonObject>("sent");
    QTest::newRow("code kept as a code")
        << QJsonObject{{"name", "Alex Demo"}, {"country", "DE"}, {"phone", ""}} << ""
        << QJsonObject{{"name", "Alex Demo"}, {"country", "DE"}, {"phone", ""}};
    QTest::newRow("another country of a code account")
        << QJsonObject{{"name", "Alex Demo"}, {"country", "DE"}, {"phone", "+49 30 1"}} << "Austria"
        << QJsonObject{{"name", "Alex Demo"}, {"country", "AT"}, {"phone", "+49 30 1"}};
    QTest::newRow("name account sends names")
        << QJsonObject{{"name", "Jamie"}, {"country", "Netherlands"}, {"phone", "+31 20 555 0100"}}
        << "Belgium" << QJsonObject{{"name", "Jamie"}, {"country", "Belgium"}, {"phone", "+31 20 555 0100"}};
    QTest::newRow("not set sends empty, phone absent sends empty")
        << QJsonObject{{"name", "Jamie"}, {"country", "Netherlands"}, {"phone", 12}} << "Not set"
        << QJsonObject{{"name", "Jamie"}, {"country", ""}, {"phone", ""}};
    QTest::newRow("appended historical name")
        << QJsonObject{{"name", "Old"}, {"country", "Yugoslavia"}} << ""
        << QJsonObject{{"name", "Old"}, {"country", "Yugoslavia"}, {"phone", ""}};
}

void TestEditProfile::saving()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QString, choose);
    QFETCH(QJsonObject, sent);
    PageFixture f;
    f.session.setAuthToken("token");
    f.session.setUserData(stored);
    f.fake.http.hold("PUT", kProfile);
    EditProfileViewController page(&f.session, {});
    QVERIFY(showSettled(page));
    if (!choose.isEmpty())
        page.country()->setCurrentIndex(page.country()->findText(choose));
    page.nameField()->setText("  " + page.nameField()->text() + "\n");
    QTest::keyClick(&page, Qt::Key_Return);
    QCOMPARE(page.save()->text(), QString("Saving…"));
    QVERIFY(!page.save()->isEnabled());
    QCOMPARE(f.lastBody(kProfile), sent);
    page.saveTapped();
    QCOMPARE(f.fake.http.count("PUT", kProfile), 1);
    QVERIFY(f.fake.http.release(FakeHttp::json(200, {{"success", true}})));
    f.fake.settle();
    QCOMPARE(page.status()->text(), QString("Profile saved."));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::green().resolved());
    QCOMPARE(page.save()->text(), QString("Save changes"));
    QVERIFY(page.save()->isEnabled());
}

void TestEditProfile::emptyNameIsRefused()
{
    PageFixture f;
    EditProfileViewController page(&f.session, {});
    page.loadViewIfNeeded();
    page.nameField()->setText(" \t ");
    page.saveTapped();
    QCOMPARE(page.status()->text(), QString("Enter your name."));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    QCOMPARE(f.fake.http.requests.size(), 0);
}

void TestEditProfile::failedSave_data()
{
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("422 with message")
        << FakeHttp::json(422, {{"message", "name can be at most 100 characters."}})
        << "name can be at most 100 characters.";
    QTest::newRow("500 without message") << FakeHttp::json(500, {}) << "Couldn't update profile. Try again.";
    QTest::newRow("transport error with no text")
        << FakeHttp::transportError("") << "Couldn't save. Try again.";
}

void TestEditProfile::failedSave()
{
    QFETCH(HttpResponse, answer);
    QFETCH(QString, message);
    PageFixture f;
    f.session.setUserData(QJsonObject{{"name", "Jamie"}});
    f.fake.http.on("PUT", kProfile, answer);
    EditProfileViewController page(&f.session, {});
    page.loadViewIfNeeded();
    page.saveTapped();
    f.fake.settle();
    QCOMPARE(page.status()->text(), message);
    QCOMPARE(textColorOf(page.status()), OstrelTheme::redInk().resolved());
    QVERIFY(page.save()->isEnabled());
}

void TestEditProfile::deleteLinkPresentsTheDeletePage()
{
    PageFixture f;
    int signOuts = 0;
    EditProfileViewController page(&f.session, [&] { ++signOuts; });
    QVERIFY(showSettled(page));
    auto *link = page.findChild<OstrelLinkButton *>("link");
    QVERIFY(link);
    QCOMPARE(link->text(), QString("Delete account"));
    QTest::mouseClick(link, Qt::LeftButton);
    QPointer<DeleteAccountViewController> sheet = page.deletePage();
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet->window()));
    QVERIFY(sheet->window() != page.window());
    // Its close button dismisses it from this page.
    sheet->close();
    QVERIFY(!page.deletePage());
    QTRY_VERIFY(!sheet);

    // The sign-out handed over reaches the delete page.
    f.fake.http.on("POST", "/api/users/me/delete", FakeHttp::json(200, {}));
    QTest::mouseClick(link, Qt::LeftButton);
    page.deletePage()->password()->setText("secret");
    page.deletePage()->submitTapped();
    f.fake.settle();
    f.fake.settle();
    QCOMPARE(signOuts, 1);
    QVERIFY(!page.deletePage());
}

QTEST_MAIN(TestEditProfile)
#include "tst_editprofile.moc"
