// The live chat in the real web engine against the sandbox's chat page over HTTPS: the page
// loads (its certificate trusted through the configured CA only), links to other hosts and e-mail
// go to the desktop, a link on the chat's host stays in the sheet, and a failed load says so.
#include "webscript.h"
#include "../pages/pagefixture.h"
#include "help/ostrelchatviewcontroller.h"
#include "help/ostrelspinner.h"
#include "support/sandboxprocess.h"

#include <QTest>

namespace {

// Clicks an element as a person would (a script's click() carries no user gesture, and the engine
// launches no e-mail link without one).
void clickElement(WebView *web, const QString &id)
{
    const QVariantList r =
        evaluate(web,
                 QStringLiteral("(function(){var b=document.getElementById('%1').getBoundingClientRect();"
                                "return [b.left+b.width/2,b.top+b.height/2]})()")
                     .arg(id))
            .toList();
    QWidget *target = web->widget()->focusProxy() ? web->widget()->focusProxy() : web->widget();
    const QPoint at(int(r.value(0).toDouble()), int(r.value(1).toDouble()));
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

} // namespace

class TestChatWeb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(m_sandbox.start(), qPrintable(m_sandbox.errorString())); }
    void linksInTheChat();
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
