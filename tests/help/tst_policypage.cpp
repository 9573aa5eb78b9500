// The legal page without the engine: the cache and the status line over scripted answers, the
// request, the generated document under both appearances, and where navigations go.
#include "../pages/pagefixture.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "support/fakewebview.h"

#include <QJsonObject>
#include <QTest>

Q_DECLARE_METATYPE(HttpResponse)
Q_DECLARE_METATYPE(WebView::Navigation)
Q_DECLARE_METATYPE(WebView::Decision)

namespace {

const QString kPath = QStringLiteral("/content/terms-condition");
const QString kFailed = QStringLiteral("Couldn't load this page. Check your connection and try again.");

HttpResponse pageAnswer(const QString &html)
{
    return FakeHttp::json(200, QJsonObject{{"success", true}, {"data", QJsonObject{{"htmlMarkdown", html}}}});
}

} // namespace

class TestPolicyPage : public QObject
{
    Q_OBJECT
private slots:
    void cacheAndStatus_data();
    void cacheAndStatus();
    void requestIsPublicWithFifteenSecondLimit();
    void documentFollowsAppearance();
    void documentFillsTemplate();
    void cssRounding_data();
    void cssRounding();
    void navigation_data();
    void navigation();
    void linkActivationOpensBrowser();
};

// One opening of the page: what the cache held, what the content API answered, and what the
// page then shows and keeps.
void TestPolicyPage::cacheAndStatus_data()
{
    QTest::addColumn<QString>("cached");
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<QStringList>("bodiesShown"); // in order, the bodies loaded into the view
    QTest::addColumn<QString>("cacheAfter");
    QTest::addColumn<QString>("statusAfter");
    QTest::addColumn<bool>("statusIsError");

    const QString v1 = QStringLiteral("<h2>One</h2><p>first</p>");
    const QString v2 = QStringLiteral("<h2>One</h2><p>second</p>");
    QTest::newRow("first open") << QString() << pageAnswer(v1) << QStringList{v1} << v1 << QString() << false;
    QTest::newRow("second open, unchanged")
        << v1 << pageAnswer(v1) << QStringList{v1} << v1 << QString() << false;
    QTest::newRow("second open, changed")
        << v1 << pageAnswer(v2) << QStringList{v1, v2} << v2 << QString() << false;
    QTest::newRow("empty answer keeps the cache")
        << v1 << pageAnswer(QString()) << QStringList{v1} << v1 << QString() << false;
    QTest::newRow("missing field keeps the cache")
        << v1 << FakeHttp::json(200, QJsonObject{{"data", QJsonObject{}}}) << QStringList{v1} << v1
        << QString() << false;
    QTest::newRow("offline with a cache")
        << v1 << FakeHttp::transportError() << QStringList{v1} << v1 << QString() << false;
    QTest::newRow("empty answer, no cache")
        << QString() << pageAnswer(QString()) << QStringList{} << QString() << kFailed << true;
    QTest::newRow("data not an object, no cache")
        << QString() << FakeHttp::json(200, QJsonObject{{"data", QStringLiteral("<h2>x</h2>")}})
        << QStringList{} << QString() << kFailed << true;
    QTest::newRow("offline, no cache")
        << QString() << FakeHttp::transportError() << QStringList{} << QString() << kFailed << true;
    QTest::newRow("server error, no cache")
        << QString() << FakeHttp::text(500, "oops") << QStringList{} << QString() << kFailed << true;
}

void TestPolicyPage::cacheAndStatus()
{
    QFETCH(QString, cached);
    QFETCH(HttpResponse, answer);
    QFETCH(QStringList, bodiesShown);
    QFETCH(QString, cacheAfter);
    QFETCH(QString, statusAfter);
    QFETCH(bool, statusIsError);

    PageFixture f;
    OstrelPolicyViewController page(&f.session);
    page.setPageTitle(QStringLiteral("Terms of service"));
    page.setEndpoint(QStringLiteral("terms-condition"));
    FakeWebView *web = nullptr;
    page.setWebViewMaker(fakeWebViewMaker(&web));
    if (!cached.isEmpty())
        f.fake.defaults.setValue(page.cacheKey(), cached);
    f.fake.http.hold("GET", kPath);

    page.loadViewIfNeeded();
    QVERIFY(web);
    // Before the answer: the cached copy at once, or "Loading…" in the faint colour.
    if (cached.isEmpty()) {
        QVERIFY(web->documents.isEmpty());
        QCOMPARE(page.status()->text(), QStringLiteral("Loading…"));
        QVERIFY(!page.status()->isHidden());
        QCOMPARE(textColorOf(page.status()), OstrelTheme::faint().resolved());
    } else {
        QCOMPARE(web->documents.size(), 1);
        QVERIFY(web->documents.first().contains(cached));
        QVERIFY(page.status()->isHidden());
    }

    QVERIFY(f.fake.http.release(answer, kPath));
    f.fake.settle();

    QCOMPARE(web->documents.size(), bodiesShown.size());
    for (int i = 0; i < bodiesShown.size(); ++i)
        QCOMPARE(web->documents.at(i), OstrelPolicyViewController::documentFor(bodiesShown.at(i)));
    QCOMPARE(f.fake.defaults.stringForKey(QStringLiteral("OstrelPolicyCache-terms-condition")), cacheAfter);
    if (statusAfter.isEmpty()) {
        QVERIFY(page.status()->isHidden());
    } else {
        QCOMPARE(page.status()->text(), statusAfter);
        QVERIFY(!page.status()->isHidden());
        QCOMPARE(textColorOf(page.status()),
                 (statusIsError ? OstrelTheme::redInk() : OstrelTheme::green()).resolved());
    }
    QCOMPARE(f.fake.http.count("GET", kPath), 1);
}

void TestPolicyPage::requestIsPublicWithFifteenSecondLimit()
{
    PageFixture f;
    f.fake.http.on("GET", QStringLiteral("/content/privacy-policy"), pageAnswer(QStringLiteral("<p>p</p>")));
    std::unique_ptr<OstrelPolicyViewController> page(OstrelPolicyViewController::privacy(&f.session));
    QCOMPARE(page->pageTitle(), QStringLiteral("Privacy policy"));
    QCOMPARE(page->pageSize(), QSize(880, 720));
    FakeWebView *web = nullptr;
    page->setWebViewMaker(fakeWebViewMaker(&web));
    page->loadViewIfNeeded();
    f.fake.settle();
    const HttpRequest request = f.fake.http.last(QStringLiteral("/content/privacy-policy"));
    QCOMPARE(request.url.toString(), f.fake.config.contentApiBaseURL + QStringLiteral("/privacy-policy"));
    QCOMPARE(request.timeoutMs, 15000);
    QVERIFY(!request.hasHeader("Authorization"));
    // The page is gone before its answer: nothing is touched.
    f.fake.http.hold("GET", QStringLiteral("/content/privacy-policy"));
    page->load();
    page.reset();
    QVERIFY(f.fake.http.release(pageAnswer(QStringLiteral("<p>new</p>"))));
    f.fake.settle();
    QCOMPARE(f.fake.defaults.stringForKey(QStringLiteral("OstrelPolicyCache-privacy-policy")),
             QStringLiteral("<p>p</p>"));
}

void TestPolicyPage::documentFollowsAppearance()
{
    PageFixture f(true);
    const QString body = QStringLiteral("<h2>A</h2><p>text</p>");
    const QString dark = OstrelPolicyViewController::documentFor(body);
    f.switchTo(false);
    const QString light = OstrelPolicyViewController::documentFor(body);

    // screen, ink, hairline and redInk with their dark and light values.
    QVERIFY(dark.contains(QStringLiteral("html,body{margin:0;background:rgba(19,19,23,1.000)}")));
    QVERIFY(light.contains(QStringLiteral("html,body{margin:0;background:rgba(242,242,247,1.000)}")));
    QVERIFY(dark.contains(QStringLiteral("strong,b{font-weight:600;color:rgba(255,255,255,1.000)}")));
    QVERIFY(light.contains(QStringLiteral("strong,b{font-weight:600;color:rgba(50,52,56,1.000)}")));
    QVERIFY(dark.contains(QStringLiteral("border-top:1px solid rgba(255,255,255,0.080)}")));
    QVERIFY(light.contains(QStringLiteral("border-top:1px solid rgba(60,60,67,0.180)}")));
    QVERIFY(dark.contains(QStringLiteral("a{color:rgba(255,138,151,1.000);")));
    QVERIFY(light.contains(QStringLiteral("a{color:rgba(200,16,46,1.000);")));
    QVERIFY(dark != light);
}

void TestPolicyPage::documentFillsTemplate()
{
    PageFixture f;
    const QString body = QStringLiteral("<h2>Fees</h2><p>100%% of 50%</p>");
    const QString doc = OstrelPolicyViewController::documentFor(body);
    QVERIFY(doc.startsWith(
        QStringLiteral("<meta charset='utf-8'><style>@font-face{font-family:Poppins;font-weight:400;"
                       "src:url(data:font/ttf;base64,")));
    QVERIFY(doc.contains(
        QStringLiteral("@font-face{font-family:Poppins;font-weight:600;src:url(data:font/ttf;base64,")));
    // Every argument filled, "%%" turned into "%", the body passed through untouched.
    QVERIFY(!doc.contains(QStringLiteral("$@")));
    QVERIFY(doc.contains(QStringLiteral("width:100%;height:44px")));
    QVERIFY(doc.contains(QStringLiteral("stroke='rgba(154,154,166,1.000)'")));
    QVERIFY(doc.contains(QStringLiteral("</style><nav id='toc'><div class='cap'>On this page</div><select "
                                        "id='jump'></select><div class='list'></div></nav><main>") +
                         body + QStringLiteral("</main><script>")));
    QVERIFY(doc.endsWith(QStringLiteral("mark()})()</script>")));

    // A missing face leaves its rule out.
    QVERIFY(OstrelPolicyViewController::fontFace(QStringLiteral("Poppins-Nope"), 400).isEmpty());
    QCOMPARE(OstrelPolicyViewController::formatTemplate(QStringLiteral("a%2$@b%1$@c%%d%9$@"), {"X", "Y"}),
             QStringLiteral("aYbXc%d%9$@"));
}

void TestPolicyPage::cssRounding_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("css");
    QTest::newRow("opaque") << QColor(0x13, 0x13, 0x17) << QStringLiteral("rgba(19,19,23,1.000)");
    QTest::newRow("alpha three decimals")
        << QColor::fromRgbF(1, 1, 1, 0.06f) << QStringLiteral("rgba(255,255,255,0.060)");
    QTest::newRow("rounds to nearest")
        << QColor::fromRgbF(0.5f, 0.002f, 0.998f, 1) << QStringLiteral("rgba(128,1,254,1.000)");
    QTest::newRow("hsv converted to rgb")
        << QColor::fromHsv(0, 255, 255) << QStringLiteral("rgba(255,0,0,1.000)");
}

void TestPolicyPage::cssRounding()
{
    QFETCH(QColor, color);
    QFETCH(QString, css);
    PageFixture f;
    QCOMPARE(OstrelPolicyViewController::css(OstrelColor(color)), css);
}

void TestPolicyPage::navigation_data()
{
    using N = WebView::Navigation;
    using D = WebView::Decision;
    QTest::addColumn<N>("type");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<D>("decision");
    QTest::newRow("initial load") << N::Other << QUrl(QStringLiteral("data:text/html,x")) << D::Allow;
    QTest::newRow("script navigation")
        << N::Other << QUrl(QStringLiteral("https://elsewhere.test/")) << D::Allow;
    QTest::newRow("form submission") << N::FormSubmitted << QUrl(QStringLiteral("https://ostrel.test/f"))
                                     << D::Allow;
    QTest::newRow("reload") << N::Reload << QUrl(QStringLiteral("about:blank")) << D::Allow;
    QTest::newRow("redirect") << N::Redirect << QUrl(QStringLiteral("https://ostrel.test/")) << D::Allow;
    QTest::newRow("link, https") << N::LinkClicked << QUrl(QStringLiteral("https://ostrel.test/privacy"))
                                 << D::OpenExternally;
    QTest::newRow("link, http") << N::LinkClicked << QUrl(QStringLiteral("http://example.test/"))
                                << D::OpenExternally;
    QTest::newRow("link, mailto") << N::LinkClicked << QUrl(QStringLiteral("mailto:support@ostrel.test"))
                                  << D::OpenExternally;
    QTest::newRow("link without address") << N::LinkClicked << QUrl() << D::Allow;
    // Content never hands local files or other programs' schemes to the desktop.
    QTest::newRow("link, file") << N::LinkClicked << QUrl(QStringLiteral("file:///etc/passwd")) << D::Cancel;
    QTest::newRow("link, custom scheme")
        << N::LinkClicked << QUrl(QStringLiteral("steam://run/1")) << D::Cancel;
}

void TestPolicyPage::navigation()
{
    QFETCH(WebView::Navigation, type);
    QFETCH(QUrl, url);
    QFETCH(WebView::Decision, decision);
    QCOMPARE(OstrelPolicyViewController::decideNavigation(type, url), decision);
}

void TestPolicyPage::linkActivationOpensBrowser()
{
    PageFixture f;
    f.fake.http.on("GET", kPath, pageAnswer(QStringLiteral("<p>x</p>")));
    std::unique_ptr<OstrelPolicyViewController> page(OstrelPolicyViewController::terms(&f.session));
    FakeWebView *web = nullptr;
    page->setWebViewMaker(fakeWebViewMaker(&web));
    page->loadViewIfNeeded();
    f.fake.settle();
    const QUrl link(QStringLiteral("https://ostrel.test/privacy"));
    QVERIFY(!web->navigate(link, WebView::Navigation::LinkClicked));
    QCOMPARE(f.fake.workspace.opened, QList<QUrl>{link});
    QVERIFY(!web->navigate(QUrl(QStringLiteral("file:///etc/passwd")), WebView::Navigation::LinkClicked));
    QVERIFY(web->navigate(QUrl(QStringLiteral("data:text/html,x")), WebView::Navigation::Other));
    QCOMPARE(f.fake.workspace.opened.size(), 1);
    // The view sits 12 below the column and fills the rest of the page.
    page->resize(880, 720);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    const QRect r = web->geometry();
    QCOMPARE(r.left(), 0);
    QCOMPARE(r.width(), page->width());
    QCOMPARE(r.bottom(), page->height() - 1);
    QCOMPARE(r.top(), page->stack()->mapTo(page.get(), QPoint(0, page->stack()->height())).y() + 12);
}

QTEST_MAIN(TestPolicyPage)
#include "tst_policypage.moc"
