// The live chat sheet without the engine: what it loads, the spinner and the failure message,
// closing, its height, and where each navigation goes.
#include "../pages/pagefixture.h"
#include "help/ostrelchatviewcontroller.h"
#include "help/ostrelspinner.h"
#include "support/fakewebview.h"

#include <QTest>
#include <QToolButton>

Q_DECLARE_METATYPE(WebView::Navigation)
Q_DECLARE_METATYPE(WebView::Decision)

class TestChat : public QObject
{
    Q_OBJECT
private slots:
    void loadsChatWithSpinner();
    void failedFirstLoadShowsMessage();
    void laterFailureIsLeftToThePage();
    void closeAndEscape();
    void height_data();
    void height();
    void navigation_data();
    void navigation();
    void navigationReachesDesktop();
};

void TestChat::loadsChatWithSpinner()
{
    PageFixture f;
    FakeWebView *web = nullptr;
    OstrelChatViewController chat(f.fake.platform, nullptr, fakeWebViewMaker(&web));
    QVERIFY(web);
    QCOMPARE(web->loads, QList<QUrl>{QUrl(f.fake.config.supportChatURL)});
    QVERIFY(web->options.transparent);
    QVERIFY(chat.spinner()->isAnimating());
    QVERIFY(!chat.spinner()->isHidden());
    QVERIFY(chat.status()->isHidden());
    web->finish(true);
    QVERIFY(!chat.spinner()->isAnimating());
    QVERIFY(chat.spinner()->isHidden());
    QVERIFY(chat.status()->isHidden());
}

void TestChat::failedFirstLoadShowsMessage()
{
    PageFixture f;
    FakeWebView *web = nullptr;
    OstrelChatViewController chat(f.fake.platform, nullptr, fakeWebViewMaker(&web));
    web->finish(false);
    QVERIFY(chat.spinner()->isHidden());
    QVERIFY(!chat.status()->isHidden());
    QCOMPARE(chat.status()->text(), QStringLiteral("Chat couldn't load. Check your connection, or email ") +
                                        f.fake.config.supportEmailAddress + QLatin1Char('.'));
    QCOMPARE(web->loads.size(), 1); // no retry inside the sheet
}

void TestChat::laterFailureIsLeftToThePage()
{
    PageFixture f;
    FakeWebView *web = nullptr;
    OstrelChatViewController chat(f.fake.platform, nullptr, fakeWebViewMaker(&web));
    web->finish(true);
    web->finish(false);
    QVERIFY(chat.status()->isHidden());
}

void TestChat::closeAndEscape()
{
    PageFixture f;
    FakeWebView *web = nullptr;
    OstrelChatViewController chat(f.fake.platform, nullptr, fakeWebViewMaker(&web));
    int backs = 0;
    chat.onBack = [&backs] { ++backs; };
    QCOMPARE(chat.closeButton()->accessibleName(), QStringLiteral("Close"));
    chat.closeButton()->click();
    QCOMPARE(backs, 1);
    QTest::keyClick(&chat, Qt::Key_Escape);
    QCOMPARE(backs, 2);
    QTest::keyClick(&chat, Qt::Key_Escape, Qt::ShiftModifier);
    QCOMPARE(backs, 2);
}

void TestChat::height_data()
{
    QTest::addColumn<int>("host");
    QTest::addColumn<int>("height");
    QTest::newRow("no main window") << 0 << 640;
    QTest::newRow("tall window") << 900 << 640;
    QTest::newRow("window less 60") << 620 << 560;
    QTest::newRow("short window") << 400 << 420;
}

void TestChat::height()
{
    QFETCH(int, host);
    QFETCH(int, height);
    QCOMPARE(OstrelChatViewController::heightFor(host), height);
}

void TestChat::navigation_data()
{
    using N = WebView::Navigation;
    using D = WebView::Decision;
    QTest::addColumn<N>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<D>("decision");
    const QString chat = QStringLiteral("https://chat.ostrel.test/widget?token=abc");
    QTest::newRow("initial load") << N::Typed << chat << D::Allow;
    QTest::newRow("redirect on the chat host")
        << N::Redirect << QStringLiteral("https://chat.ostrel.test/room/7") << D::Allow;
    QTest::newRow("script or frame load, other host")
        << N::Other << QStringLiteral("https://cdn.example.test/w.js") << D::Allow;
    QTest::newRow("form submission") << N::FormSubmitted << QStringLiteral("https://chat.ostrel.test/send")
                                     << D::Allow;
    QTest::newRow("back") << N::BackForward << QStringLiteral("https://chat.ostrel.test/") << D::Allow;
    QTest::newRow("link on the chat host")
        << N::LinkClicked << QStringLiteral("https://chat.ostrel.test/faq") << D::Allow;
    QTest::newRow("link to another host")
        << N::LinkClicked << QStringLiteral("https://ostrel.test/help/article") << D::OpenExternally;
    QTest::newRow("link to a subdomain counts as another host")
        << N::LinkClicked << QStringLiteral("https://x.chat.ostrel.test/") << D::OpenExternally;
    QTest::newRow("mailto link") << N::LinkClicked << QStringLiteral("mailto:support@ostrel.test")
                                 << D::OpenExternally;
    QTest::newRow("mailto by script")
        << N::Other << QStringLiteral("mailto:support@ostrel.test") << D::OpenExternally;
    QTest::newRow("link to a local file")
        << N::LinkClicked << QStringLiteral("file:///etc/passwd") << D::Cancel;
}

void TestChat::navigation()
{
    QFETCH(WebView::Navigation, type);
    QFETCH(QString, url);
    QFETCH(WebView::Decision, decision);
    QCOMPARE(OstrelChatViewController::decideNavigation(type, QUrl(url), QStringLiteral("chat.ostrel.test")),
             decision);
}

void TestChat::navigationReachesDesktop()
{
    PageFixture f;
    FakeWebView *web = nullptr;
    OstrelChatViewController chat(f.fake.platform, nullptr, fakeWebViewMaker(&web));
    const QUrl chatUrl(f.fake.config.supportChatURL);
    QUrl inHost = chatUrl;
    inHost.setPath(QStringLiteral("/chat/faq"));
    QVERIFY(web->navigate(inHost, WebView::Navigation::LinkClicked));
    const QUrl article(QStringLiteral("https://ostrel.test/help/article"));
    QVERIFY(!web->navigate(article, WebView::Navigation::LinkClicked));
    const QUrl mail(QStringLiteral("mailto:support@ostrel.test"));
    QVERIFY(!web->navigate(mail, WebView::Navigation::LinkClicked));
    QCOMPARE(f.fake.workspace.opened, (QList<QUrl>{article, mail}));
}

QTEST_MAIN(TestChat)
#include "tst_chat.moc"
