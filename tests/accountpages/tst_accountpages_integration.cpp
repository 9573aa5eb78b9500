// The signed-in account pages against a running sandbox over HTTPS, each as a user would use it:
// changing the password and signing in with the new one, signing another device out, saving the
// profile, linking a TV with a code the sandbox issued, the invitation link, and deleting the
// account, which ends in the app's sign-out.

#include "accountpages/activesessionsviewcontroller.h"
#include "accountpages/devicesmodel.h"
#include "accountpages/changepasswordviewcontroller.h"
#include "accountpages/deleteaccountviewcontroller.h"
#include "accountpages/editprofileviewcontroller.h"
#include "accountpages/invitefriendsviewcontroller.h"
#include "accountpages/linktvviewcontroller.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelprimarybutton.h"
#include "session/sessionmanager.h"
#include "support/liveplatform.h"
#include "support/sandboxprocess.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
constexpr int kTimeout = 15000;

// A signed-in installation of its own: its own settings, keychain and device id.
struct Install
{
    Install(SandboxProcess &sandbox, const QString &email, const QString &password) : live(sandbox)
    {
        const QJsonObject login = sandbox.login(email, password);
        signedIn = login.contains(QStringLiteral("accessToken"));
        session.saveLoginSession(login);
    }
    LivePlatform live;
    SessionManager session{live.platform};
    bool signedIn = false;
};
} // namespace

class TestAccountPagesIntegration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(m_sandbox.start(), qPrintable(m_sandbox.errorString()));
        m_theme = std::make_unique<OstrelTheme>(nullptr, BundleInfo::forRunningApp().resourcesPath);
        OstrelTheme::registerFonts();
    }

    void changePasswordThenSignInWithTheNewOne()
    {
        Install app(m_sandbox, "paid@ostrel.test", "OstrelPaid-2026");
        QVERIFY(app.signedIn);
        ChangePasswordViewController page(&app.session);
        page.show();
        QTest::keyClicks(page.currentField(), "OstrelPaid-2026");
        QTest::keyClicks(page.updatedField(), "Paid-Changed-2027");
        QTest::keyClicks(page.confirmField(), "Paid-Changed-2027");
        QTest::keyClick(page.confirmField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page.status()->text(), QString("Password updated."), kTimeout);
        QCOMPARE(app.session.getRememberedPasswordForEmail("paid@ostrel.test"), QString("Paid-Changed-2027"));
        QVERIFY(!m_sandbox.login("paid@ostrel.test", "OstrelPaid-2026").contains("accessToken"));
        QVERIFY(m_sandbox.login("paid@ostrel.test", "Paid-Changed-2027").contains("accessToken"));

        // The old password no longer counts as the current one.
        QTest::keyClicks(page.currentField(), "OstrelPaid-2026");
        QTest::keyClicks(page.updatedField(), "Another-Pass-2028");
        QTest::keyClicks(page.confirmField(), "Another-Pass-2028");
        page.saveTapped();
        QTRY_COMPARE_WITH_TIMEOUT(page.status()->text(), QString("Your current password is not correct."),
                                  kTimeout);
    }

    void signOutAnotherDeviceAndSeeItGone()
    {
        Install mac(m_sandbox, "demo@ostrel.test", "OstrelDemo-2026");
        Install laptop(m_sandbox, "demo@ostrel.test", "OstrelDemo-2026");
        QVERIFY(mac.signedIn && laptop.signedIn);
        {
            // The laptop looks at its devices too, so the account knows it.
            ActiveSessionsViewController other(&laptop.session);
            other.show();
            QTRY_VERIFY_WITH_TIMEOUT(!other.rows().isEmpty(), kTimeout);
        }

        ActiveSessionsViewController page(&mac.session);
        page.show();
        QTRY_VERIFY_WITH_TIMEOUT(page.rows().size() >= 5, kTimeout);
        QString laptopId;
        QPushButton *button = nullptr;
        for (int i = 0; i < page.devices()->rowCount(); ++i) {
            if (page.devices()->entry(i).deviceId == laptop.session.deviceId()) {
                laptopId = page.devices()->entry(i).id;
                button = page.rows().at(i)->findChild<QPushButton *>("revoke");
            }
        }
        QVERIFY(!laptopId.isEmpty());
        QVERIFY(button);
        const int before = page.rows().size();
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page.rows().size(), before - 1, kTimeout);
        for (int i = 0; i < page.devices()->rowCount(); ++i)
            QVERIFY(page.devices()->entry(i).id != laptopId);
        // The first row is still this Mac.
        QCOMPARE(page.rows().first()->findChild<OstrelLabel *>("thisDevice")->text(), QString("This device"));

        // The laptop's tokens ended with it: its next profile fetch fails, refresh included.
        bool done = false;
        std::optional<OstrelError> error;
        laptop.session.fetchUserProfile([&](std::optional<QJsonObject>, std::optional<OstrelError> e) {
            error = e;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, kTimeout);
        QVERIFY(error.has_value());
        QCOMPARE(error->description, QString("Session expired"));
    }

    void saveTheProfile()
    {
        Install app(m_sandbox, "reseller@ostrel.test", "OstrelResell-2026");
        QVERIFY(app.signedIn);
        EditProfileViewController page(&app.session, {});
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(page.emailField()->text(), QString("reseller@ostrel.test"), kTimeout);
        page.nameField()->setText("Riley Reseller");
        page.country()->setCurrentIndex(page.country()->findText("Portugal"));
        QTest::mouseClick(page.save(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page.status()->text(), QString("Profile saved."), kTimeout);
        const QString token = app.session.getAuthToken();
        const QJsonObject me =
            m_sandbox.get("/api/auth/me", {{"Authorization", "Bearer " + token.toLatin1()}})
                .json()
                .value("data")
                .toObject();
        QCOMPARE(me.value("name").toString(), QString("Riley Reseller"));
        // The account keeps its countries as codes, so the new one goes as a code too.
        QCOMPARE(me.value("country").toString(), QString("PT"));
    }

    void demoAccountShowsItsCountry()
    {
        Install app(m_sandbox, "demo@ostrel.test", "OstrelDemo-2026");
        EditProfileViewController page(&app.session, {});
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(page.nameField()->text(), QString("Alex Demo"), kTimeout);
        QCOMPARE(page.country()->currentText(), QString("Germany"));
        QCOMPARE(page.selectedCountry(), QString("DE"));
    }

    void linkATvWithAnIssuedCode()
    {
        Install app(m_sandbox, "demo@ostrel.test", "OstrelDemo-2026");
        const SandboxProcess::Reply minted = m_sandbox.request("POST", "/_sandbox/tv-codes");
        QCOMPARE(minted.status, 201);
        const QString code = minted.json().value("code").toString();
        LinkTVViewController page(&app.session);
        page.show();
        // Typed with a space in the middle, as it is read off the screen; the sixth digit submits.
        QTest::keyClicks(page.codeField(), code.left(3) + " " + code.mid(3));
        QTRY_COMPARE_WITH_TIMEOUT(page.status()->text(), QString("Your TV is signed in. You can close this."),
                                  kTimeout);

        // Used once: the same code again is refused with the sandbox's words.
        QTest::keyClicks(page.codeField(), code);
        QTRY_COMPARE_WITH_TIMEOUT(page.status()->text(), QString("No TV is waiting for that code."),
                                  kTimeout);

        ActiveSessionsViewController devices(&app.session);
        devices.show();
        QTRY_VERIFY_WITH_TIMEOUT(!devices.rows().isEmpty(), kTimeout);
        bool tvListed = false;
        for (QWidget *row : devices.rows())
            tvListed = tvListed || row->findChild<OstrelLabel *>("name")->text() == QLatin1String("Fire TV");
        QVERIFY(tvListed);
    }

    void invitationLinkOfTheSignedInAccount()
    {
        Install app(m_sandbox, "demo@ostrel.test", "OstrelDemo-2026");
        InviteFriendsViewController page(&app.session);
        page.show();
        QCOMPARE(page.linkLabel()->text(), app.live.config.referralBaseURL + "/demo");
        QTest::mouseClick(page.copyButton(), Qt::LeftButton);
        QCOMPARE(app.live.workspace.clipboard, page.link());
    }

    void deleteTheAccountAndSignOut()
    {
        Install app(m_sandbox, "channel@ostrel.test", "OstrelChannel-2026");
        QVERIFY(app.signedIn);
        int signOuts = 0;
        // What the application's sign-out does to the session.
        EditProfileViewController profile(&app.session, [&] {
            ++signOuts;
            app.session.clearSession();
        });
        profile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&profile));
        QTest::mouseClick(profile.findChild<OstrelLinkButton *>("link"), Qt::LeftButton);
        DeleteAccountViewController *page = profile.deletePage();
        QVERIFY(page);
        page->reason()->setCurrentIndex(8);
        QTest::keyClicks(page->detail(), "Just testing");
        QTest::keyClicks(page->password(), "OstrelChannel-2026");
        QTest::mouseClick(page->submit(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(signOuts, 1, kTimeout);
        QCOMPARE(app.live.alerts.shown.last().title, QString("Deletion requested"));
        QVERIFY(!profile.deletePage());
        QVERIFY(app.session.getAuthToken().isEmpty());
        QVERIFY(!app.session.hasResumableSession());

        // Asking again while it is scheduled is answered 409, which the page takes as done.
        Install again(m_sandbox, "channel@ostrel.test", "OstrelChannel-2026");
        QVERIFY(again.signedIn);
        int secondSignOuts = 0;
        DeleteAccountViewController second(&again.session, [&] { ++secondSignOuts; });
        second.show();
        QTest::keyClicks(second.password(), "OstrelChannel-2026");
        QTest::keyClick(second.password(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(secondSignOuts, 1, kTimeout);
    }

private:
    SandboxProcess m_sandbox;
    std::unique_ptr<OstrelTheme> m_theme;
};

QTEST_MAIN(TestAccountPagesIntegration)
#include "tst_accountpages_integration.moc"
