// The Help section: its column, the answers that unfold one at a time, the link cards and the
// e-mail hand-off.
#include "../pages/pagefixture.h"
#include "help/helppaneviewcontroller.h"
#include "help/ostrelchatviewcontroller.h"
#include "help/ostrelhelprow.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "theme/ostrelimageview.h"

#include <QDialog>
#include <QTest>
#include <QUrlQuery>

class TestHelpPane : public QObject
{
    Q_OBJECT
private slots:
    void columnInOrder();
    void answerText();
    void oneAnswerOpenAtATime();
    void pressOutsideOrMissedReleaseDoesNothing();
    void linkCardsWithoutNote();
    void helpCenterOpensInBrowser();
    void mailto_data();
    void mailto();
    void emailCardOpensMailProgram();
    void sheetsOpenAndClose();
};

namespace {

QStringList openAnswers(const HelpPaneViewController &pane)
{
    QStringList open;
    for (int i = 0; i < pane.answers().size(); ++i)
        if (!pane.answers().at(i)->isHidden())
            open << QString::number(i);
    return open;
}

QStringList chevronNames(const HelpPaneViewController &pane)
{
    QStringList names;
    for (OstrelImageView *c : pane.chevrons())
        names << c->symbolName();
    return names;
}

void clickCard(QWidget *card)
{
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(30, 20));
}

} // namespace

void TestHelpPane::columnInOrder()
{
    PageFixture f;
    HelpPaneViewController pane(&f.session);
    QStringList titles;
    for (OstrelHelpRow *card : pane.cards())
        titles << card->accessibleName();
    QCOMPARE(titles,
             (QStringList{"I can't get connected", "Connected, but websites won't load",
                          "Speeds are slower than usual", "macOS asked me to allow a VPN",
                          "Manage or cancel my plan", "Use Ostrel on another device", "Browse all guides",
                          "Chat with us", "Email support", "Privacy policy", "Terms of service"}));
    QCOMPARE(pane.answers().size(), 6);
    QCOMPARE(pane.chevrons().size(), 6);
    QCOMPARE(openAnswers(pane), QStringList{});
}

void TestHelpPane::answerText()
{
    const auto questions = HelpPaneViewController::questions(QStringLiteral("ostrel.test"));
    const QStringList lines = HelpPaneViewController::answerText(questions.at(0)).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(
        lines.at(0),
        QStringLiteral(
            "Most connection failures come down to another VPN app or a network that blocks VPN traffic."));
    QCOMPARE(lines.at(1),
             QStringLiteral("1.  Quit any other VPN app first. macOS runs only one VPN at a time."));
    QCOMPARE(lines.at(4), QStringLiteral("4.  Connect to Fastest available instead of a specific city."));
    QVERIFY(HelpPaneViewController::answerText(questions.at(4))
                .contains(QStringLiteral(
                    "1.  To change plan, click Get a plan. It opens your account on ostrel.test, "
                    "already signed in.")));
}

void TestHelpPane::oneAnswerOpenAtATime()
{
    PageFixture f;
    HelpPaneViewController pane(&f.session);
    pane.resize(812, 680);
    QVERIFY(showSettled(pane));
    const QStringList allDown(6, QStringLiteral("chevron.down"));

    clickCard(pane.cards().at(0));
    QCOMPARE(openAnswers(pane), QStringList{"0"});
    QCOMPARE(chevronNames(pane).at(0), QStringLiteral("chevron.up"));
    QCOMPARE(pane.answers().at(0)->accessibleName(),
             HelpPaneViewController::answerText(
                 HelpPaneViewController::questions(f.fake.config.websiteDomain).at(0)));

    // Opening the second closes the first.
    clickCard(pane.cards().at(1));
    QCOMPARE(openAnswers(pane), QStringList{"1"});
    QStringList expected = allDown;
    expected[1] = QStringLiteral("chevron.up");
    QCOMPARE(chevronNames(pane), expected);

    // Clicking the open one again leaves all closed.
    clickCard(pane.cards().at(1));
    QCOMPARE(openAnswers(pane), QStringList{});
    QCOMPARE(chevronNames(pane), allDown);

    // The card grows by the answer when it opens.
    const int closedHeight = pane.cards().at(5)->height();
    pane.toggle(5);
    QTRY_VERIFY(pane.cards().at(5)->height() > closedHeight + 20);
    pane.toggle(99); // out of range: nothing
    QCOMPARE(openAnswers(pane), QStringList{"5"});
}

void TestHelpPane::pressOutsideOrMissedReleaseDoesNothing()
{
    PageFixture f;
    HelpPaneViewController pane(&f.session);
    pane.resize(812, 680);
    QVERIFY(showSettled(pane));
    OstrelHelpRow *card = pane.cards().at(2);
    // Press inside, release outside.
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(30, card->height() + 40));
    QCOMPARE(openAnswers(pane), QStringList{});
    // A press gives no pressed look: nothing about the card changes.
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(30, 20));
    QVERIFY(!card->graphicsEffect());
    QCOMPARE(card->windowOpacity(), 1.0);
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(30, 20));
    QCOMPARE(openAnswers(pane), QStringList{"2"});
    QCOMPARE(card->cursor().shape(), Qt::PointingHandCursor);
}

void TestHelpPane::linkCardsWithoutNote()
{
    PageFixture f;
    HelpPaneViewController pane(&f.session);
    pane.resize(812, 680);
    QVERIFY(showSettled(pane));
    for (const QString &title : {QStringLiteral("Privacy policy"), QStringLiteral("Terms of service")}) {
        OstrelHelpRow *card = pane.cardTitled(title);
        QVERIFY(card);
        QVERIFY(!card->findChild<QLabel *>(QStringLiteral("cardNote")));
        auto *label = card->findChild<QLabel *>(QStringLiteral("cardTitle"));
        QCOMPARE(label->geometry().top(), 16);
        QCOMPARE(card->height() - label->geometry().bottom() - 1, 16);
    }
    OstrelHelpRow *chat = pane.cardTitled(QStringLiteral("Chat with us"));
    auto *note = chat->findChild<QLabel *>(QStringLiteral("cardNote"));
    QVERIFY(note);
    QCOMPARE(note->text(), QStringLiteral("Live chat with the Ostrel team. The fastest way to get help."));
    const QRect title = chat->findChild<QLabel *>(QStringLiteral("cardTitle"))->geometry();
    QCOMPARE(title.top(), 14);
    // The note 3 below the title, the card 14 below the note.
    QCOMPARE(note->geometry().top() - title.bottom() - 1, 3);
    QCOMPARE(chat->height() - note->geometry().bottom() - 1, 14);
}

void TestHelpPane::helpCenterOpensInBrowser()
{
    PageFixture f;
    HelpPaneViewController pane(&f.session);
    pane.resize(812, 680);
    QVERIFY(showSettled(pane));
    OstrelHelpRow *guides = pane.cardTitled(QStringLiteral("Browse all guides"));
    QCOMPARE(guides->findChild<QLabel *>(QStringLiteral("cardNote"))->text(),
             QStringLiteral("Step-by-step help with screenshots, on ") + f.fake.config.websiteDomain +
                 QLatin1Char('.'));
    clickCard(guides);
    QCOMPARE(f.fake.workspace.opened, QList<QUrl>{QUrl(f.fake.config.helpCenterURL)});
}

void TestHelpPane::mailto_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("encodedSystem");
    QTest::newRow("plain") << QStringLiteral("Debian GNU/Linux 12 (bookworm)")
                           << QStringLiteral("Debian%20GNU/Linux%2012%20(bookworm)");
    QTest::newRow("ampersand and plus")
        << QStringLiteral("Tom & Jerry OS 1+2") << QStringLiteral("Tom%20%26%20Jerry%20OS%201%2B2");
    QTest::newRow("equals and question mark") << QStringLiteral("a=b?c#d") << QStringLiteral("a%3Db%3Fc%23d");
}

void TestHelpPane::mailto()
{
    QFETCH(QString, system);
    QFETCH(QString, encodedSystem);
    const QUrl url = HelpPaneViewController::supportMailUrl(QStringLiteral("support@ostrel.test"),
                                                            QStringLiteral("1.0.0"), system);
    QCOMPARE(url.toString(QUrl::FullyEncoded),
             QStringLiteral(
                 "mailto:support@ostrel.test?subject=Ostrel%20VPN%20for%20Mac%20help&body=%0A%0A%E2%80%94%0A"
                 "Ostrel%20VPN%201.0.0%20%C2%B7%20macOS%20") +
                 encodedSystem);
    // A mail program reading the query gets the two fields back exactly.
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Ostrel VPN for Mac help"));
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
             QStringLiteral("\n\n—\nOstrel VPN 1.0.0 · macOS ") + system);
    QCOMPARE(query.queryItems().size(), 2);
    QCOMPARE(url.path(), QStringLiteral("support@ostrel.test"));
}

void TestHelpPane::emailCardOpensMailProgram()
{
    PageFixture f;
    HelpPaneViewController pane(&f.session);
    pane.resize(812, 680);
    QVERIFY(showSettled(pane));
    clickCard(pane.cardTitled(QStringLiteral("Email support")));
    QCOMPARE(f.fake.workspace.opened.size(), 1);
    const QUrl url = f.fake.workspace.opened.first();
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    QCOMPARE(url, HelpPaneViewController::supportMailUrl(f.fake.config.supportEmailAddress,
                                                         f.fake.bundle.shortVersion,
                                                         HelpPaneViewController::systemVersionText()));
}

// The legal pages and the chat open as sheets of the pane's window; their own close dismisses them.
void TestHelpPane::sheetsOpenAndClose()
{
    PageFixture f;
    QWidget window;
    window.resize(1040, 680);
    auto *pane = new HelpPaneViewController(&f.session, &window);
    pane->resize(812, 680);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const struct
    {
        const char *card;
        const char *endpoint;
    } legal[] = {{"Privacy policy", "privacy-policy"}, {"Terms of service", "terms-condition"}};
    for (const auto &row : legal) {
        clickCard(pane->cardTitled(QString::fromLatin1(row.card)));
        auto *page = qobject_cast<OstrelPolicyViewController *>(pane->presented());
        QVERIFY(page);
        QCOMPARE(page->endpoint(), QString::fromLatin1(row.endpoint));
        QPointer<QDialog> sheet = pane->sheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->parentWidget(), &window);
        QTRY_VERIFY(sheet->isVisible());
        page->close();
        QTRY_VERIFY(!sheet);
        QVERIFY(!pane->presented());
    }

    clickCard(pane->cardTitled(QStringLiteral("Chat with us")));
    auto *chat = qobject_cast<OstrelChatViewController *>(pane->presented());
    QVERIFY(chat);
    QPointer<QDialog> sheet = pane->sheet();
    // 440 wide; the window's height less 60.
    QCOMPARE(sheet->size(), QSize(440, 620));
    QTRY_VERIFY(sheet->isVisible());
    chat->close();
    QTRY_VERIFY(!sheet);
}

QTEST_MAIN(TestHelpPane)
#include "tst_helppane.moc"
