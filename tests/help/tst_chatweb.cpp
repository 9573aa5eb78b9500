// The live chat in the real web engine against the sandbox's chat page over HTTPS: the page
// loads (its certificate trusted through the configured CA only), links to other hosts and e-mail
// go to the desktop, a link on the chat's host stays in the sheet (also when it asks for a new
// window), and a failed load says so.
#include "webscript.h"
#include "../pages/pagefixture.h"
#include "help/ostrelchatviewcontroller.h"
#include "help/ostrelspinner.h"
#include "support/sandboxprocess.h"

#include <QTest>

class TestChatWeb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_sandbox.start(), qPrintable(m_sandbox.errorString())); }
    void linksInTheChat();
    void newWindowLinksInTheChat();
    void untrustedCertificateFails();
    void unreachableChatShowsMessage();

private:
    SandboxProcess m_sandbox;
};

void TestChatWeb::linksInTheChat()
{
    PageFixture f;
    f.fake.config.supportChatURL = m_sandbox.baseUrl().toString() + QStringLiteral("/chat");
    f.fake.config.trustedCaFile = m_sandbox.caPemPath();
    OstrelChatViewController chat(f.fake.platform);
    chat.resize(440, 640);
    chat.show();
    QVERIFY(chat.web());
    QTRY_VERIFY_WITH_TIMEOUT(chat.spinner()->isHidden(), 30000);
    QVERIFY(chat.status()->isHidden());
    WebView *web = chat.web();
    QCOMPARE(evaluate(web, QStringLiteral("document.getElementById('greeting') !== null")).toBool(), true);

    evaluate(web, QStringLiteral("document.getElementById('external').click(); 1"));
    QTRY_COMPARE_WITH_TIMEOUT(f.fake.workspace.opened.size(), 1, 10000);
    QCOMPARE(f.fake.workspace.opened.at(0), QUrl(QStringLiteral("https://ostrel.test/help/connection")));
    clickElement(web, QStringLiteral("mail"));
    QTRY_COMPARE_WITH_TIMEOUT(f.fake.workspace.opened.size(), 2, 10000);
    QCOMPARE(f.fake.workspace.opened.at(1).scheme(), QStringLiteral("mailto"));
    QVERIFY(evaluate(web, QStringLiteral("location.pathname + location.search")).toString() ==
            QLatin1String("/chat"));

    // The chat's own host loads in the sheet.
    evaluate(web, QStringLiteral("document.getElementById('inhost').click(); 1"));
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(web, QStringLiteral("location.search")).toString(),
                              QStringLiteral("?topic=billing"), 15000);
    QCOMPARE(f.fake.workspace.opened.size(), 2);
}

// A link that asks for a new window is decided as a click in place: another host goes to the
// browser, the chat's own host loads in the sheet.
void TestChatWeb::newWindowLinksInTheChat()
{
    PageFixture f;
    f.fake.config.supportChatURL = m_sandbox.baseUrl().toString() + QStringLiteral("/chat");
    f.fake.config.trustedCaFile = m_sandbox.caPemPath();
    OstrelChatViewController chat(f.fake.platform);
    chat.resize(440, 640);
    chat.show();
    QVERIFY(chat.web());
    QTRY_VERIFY_WITH_TIMEOUT(chat.spinner()->isHidden(), 30000);
    WebView *web = chat.web();

    addLink(web, QStringLiteral("away"), QStringLiteral("https://ostrel.test/help/blank"),
            QStringLiteral("_blank"));
    clickElement(web, QStringLiteral("away"));
    QTRY_COMPARE_WITH_TIMEOUT(f.fake.workspace.opened,
                              QList<QUrl>{QUrl(QStringLiteral("https://ostrel.test/help/blank"))}, 10000);
    QCOMPARE(evaluate(web, QStringLiteral("location.pathname + location.search")).toString(),
             QStringLiteral("/chat"));

    const QString inHost = evaluate(web, QStringLiteral("document.getElementById('inhost').href")).toString();
    addLink(web, QStringLiteral("here"), inHost, QStringLiteral("_blank"));
    clickElement(web, QStringLiteral("here"));
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(web, QStringLiteral("location.search")).toString(),
                              QStringLiteral("?topic=billing"), 15000);
    QCOMPARE(f.fake.workspace.opened.size(), 1);
}

void TestChatWeb::untrustedCertificateFails()
{
    // Without the sandbox's CA the engine keeps its own verdict: the page does not load.
    PageFixture f;
    f.fake.config.supportChatURL = m_sandbox.baseUrl().toString() + QStringLiteral("/chat");
    f.fake.config.trustedCaFile.clear();
    OstrelChatViewController chat(f.fake.platform);
    chat.resize(440, 640);
    chat.show();
    QTRY_VERIFY_WITH_TIMEOUT(!chat.status()->isHidden(), 30000);
    QVERIFY(chat.spinner()->isHidden());
}

void TestChatWeb::unreachableChatShowsMessage()
{
    PageFixture f;
    f.fake.config.supportChatURL = QStringLiteral("https://127.0.0.1:1/chat");
    OstrelChatViewController chat(f.fake.platform);
    chat.resize(440, 640);
    chat.show();
    QTRY_VERIFY_WITH_TIMEOUT(!chat.status()->isHidden(), 30000);
    QVERIFY(chat.spinner()->isHidden());
    QVERIFY(chat.status()->text().contains(f.fake.config.supportEmailAddress));
}

QTEST_MAIN(TestChatWeb)
#include "tst_chatweb.moc"
