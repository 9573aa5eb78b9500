// The invitation page: the referral link, copying it, and the share menu's copy and e-mail ways.
#include "accountpages/invitefriendsviewcontroller.h"
#include "pagefixture.h"
#include "pages/ostrelprimarybutton.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

class TestInviteFriends : public QObject
{
    Q_OBJECT
private slots:
    void referralLink_data();
    void referralLink();
    void copyAndShareUseTheSameLink();
};

void TestInviteFriends::referralLink_data()
{
    QTest::addColumn<QJsonObject>("user");
    QTest::addColumn<QString>("suffix"); // after ReferralBaseURL
    QTest::newRow("username") << QJsonObject{{"id", "u1"}, {"username", "demo"}} << "/demo";
    QTest::newRow("space and non-ASCII letter") << QJsonObject{{"username", "zoë m"}} << "/zo%C3%AB%20m";
    QTest::newRow("slash and query stay in the segment")
        << QJsonObject{{"username", "a/b?c#d"}} << "/a%2Fb%3Fc%23d";
    QTest::newRow("path characters kept") << QJsonObject{{"username", "a+b@c"}} << "/a+b@c";
    QTest::newRow("empty username uses the id")
        << QJsonObject{{"username", ""}, {"id", "usr_42"}} << "/usr_42";
    QTest::newRow("_id when no id") << QJsonObject{{"_id", "abc"}} << "/abc";
    QTest::newRow("neither") << QJsonObject{{"email", "x@example.com"}} << "";
}

void TestInviteFriends::referralLink()
{
    QFETCH(QJsonObject, user);
    QFETCH(QString, suffix);
    PageFixture f;
    f.session.setUserData(user);
    InviteFriendsViewController page(&f.session);
    page.loadViewIfNeeded();
    QCOMPARE(page.link(), f.fake.config.referralBaseURL + suffix);
    QCOMPARE(page.linkLabel()->text(), page.link());
}

void TestInviteFriends::copyAndShareUseTheSameLink()
{
    PageFixture f;
    f.session.setUserData(QJsonObject{{"username", "zoë"}});
    InviteFriendsViewController page(&f.session);
    QVERIFY(showSettled(page));
    const QString link = page.link();
    QVERIFY(link.endsWith("/zo%C3%AB"));
    QVERIFY(page.linkLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

    QTest::mouseClick(page.copyButton(), Qt::LeftButton);
    QCOMPARE(f.fake.workspace.clipboard, link);
    QCOMPARE(page.status()->text(), QString("Link copied."));
    QCOMPARE(textColorOf(page.status()), OstrelTheme::green().resolved());

    const QString invitation = "I use Ostrel VPN to stay private online. Sign up with my link: " + link;
    f.fake.workspace.clipboard.clear();
    QTest::mouseClick(page.share(), Qt::LeftButton);
    QMenu *menu = page.shareMenu();
    QVERIFY(menu);
    QStringList ways;
    for (QAction *a : menu->actions())
        ways << a->text();
    QCOMPARE(ways, (QStringList{"Copy", "Email"}));
    menu->actions().at(0)->trigger();
    QCOMPARE(f.fake.workspace.clipboard, invitation);
    menu->actions().at(1)->trigger();
    QCOMPARE(f.fake.workspace.opened.size(), 1);
    const QUrl mail = f.fake.workspace.opened.last();
    QCOMPARE(mail.scheme(), QString("mailto"));
    QCOMPARE(QUrlQuery(mail).queryItemValue("body", QUrl::FullyDecoded), invitation);
    // Sharing says nothing more on the page.
    QCOMPARE(page.status()->text(), QString("Link copied."));
}

QTEST_MAIN(TestInviteFriends)
#include "tst_invitefriends.moc"
