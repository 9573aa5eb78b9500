// The legal page in the real web engine, offscreen: the engine starts only when a page opens, the
// page's own script builds (or hides) the contents column, and a link in the text goes to the
// browser while the page stays put, also one that asks for a new window. Until the document has
// loaded, the view shows the page's background and nothing else (a white box flashed in the dark).
// A document shown after another replaces it whole, whatever the old one's scripts did.
#include "webscript.h"
#include "../pages/pagefixture.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "theme/ostreltheme.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QTest>

namespace {

HttpResponse pageAnswer(const QString &html)
{
    return FakeHttp::json(200, QJsonObject{{"data", QJsonObject{{"htmlMarkdown", html}}}});
}

} // namespace

class TestPolicyWeb : public QObject
{
    Q_OBJECT
private slots:
    void engineStartsWithFirstPage();
    void contentsColumn_data();
    void contentsColumn();
    void pageThatLeftIsNotWrittenOver();
    void externalLinkOpensBrowser_data();
    void externalLinkOpensBrowser();
    void scrollerFollowsAppearance_data();
    void scrollerFollowsAppearance();
    void backgroundBeforeLoad_data();
    void backgroundBeforeLoad();

private:
    // Builds a terms page over `html` and waits until the document has loaded.
    std::unique_ptr<OstrelPolicyViewController> open(PageFixture &f, const QString &html);
    // Shows `body` in the page's view and waits until it has loaded.
    static bool show(OstrelPolicyViewController *page, const QString &body);
};

bool TestPolicyWeb::show(OstrelPolicyViewController *page, const QString &body)
{
    bool loaded = false;
    page->web()->onLoadFinished = [&loaded](bool ok) { loaded = ok; };
    page->showHTML(body);
    const bool done = QTest::qWaitFor([&] { return loaded; }, 30000);
    page->web()->onLoadFinished = nullptr;
    return done;
}

std::unique_ptr<OstrelPolicyViewController> TestPolicyWeb::open(PageFixture &f, const QString &html)
{
    f.fake.http.on("GET", QStringLiteral("/content/terms-condition"), pageAnswer(html));
    std::unique_ptr<OstrelPolicyViewController> page(OstrelPolicyViewController::terms(&f.session));
    page->resize(880, 720);
    page->loadViewIfNeeded();
    if (!page->web())
        return page;
    bool loaded = false;
    page->web()->onLoadFinished = [&loaded](bool ok) { loaded = ok; };
    page->show();
    f.fake.settle();
    if (!QTest::qWaitFor([&] { return loaded; }, 30000))
        qWarning("the document did not load");
    page->web()->onLoadFinished = nullptr;
    return page;
}

void TestPolicyWeb::engineStartsWithFirstPage()
{
    PageFixture f;
    std::unique_ptr<OstrelPolicyViewController> page(OstrelPolicyViewController::terms(&f.session));
    QVERIFY(!WebView::engineLoaded());
    page->loadViewIfNeeded();
    QVERIFY(WebView::engineLoaded());
    QVERIFY(page->web());
}

void TestPolicyWeb::contentsColumn_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("headings");
    QTest::addColumn<bool>("column");
    // A document the view shows before `body` (empty: `body` is the view's first).
    QTest::addColumn<QString>("before");
    const QString five = QStringLiteral("<h2>1</h2><h3>1.1</h3><h2>2</h2><h2>3</h2><h2>4</h2><h2>5</h2>");
    const QString two = QStringLiteral("<h2>One</h2><p>a</p><h2>Two</h2><p>b</p>");
    QTest::newRow("no h2") << QStringLiteral("<h1>Title</h1><p>Only text.</p>") << 0 << false << QString();
    QTest::newRow("single h2") << QStringLiteral("<h1>Privacy</h1><h2>What we keep</h2><p>Little.</p>") << 1
                               << false << QString();
    QTest::newRow("two h2") << two << 2 << true << QString();
    QTest::newRow("five h2 with h3") << five << 5 << true << QString();
    // The new document replaces the old one whole: none of its entries, styles or listeners stay.
    QTest::newRow("two h2 after five") << two << 2 << true << five;
    QTest::newRow("no h2 after five") << QStringLiteral("<p>Only text.</p>") << 0 << false << five;
    // The old document's scripts cannot keep the new one out.
    QTest::newRow("two h2 after a page that hides the writer")
        << two << 2 << true
        << QStringLiteral("<h2>x</h2><h2>y</h2><h2>z</h2><script>document.open=document.write="
                          "document.close=function(){}</script>");
}

void TestPolicyWeb::contentsColumn()
{
    QFETCH(QString, body);
    QFETCH(int, headings);
    QFETCH(bool, column);
    QFETCH(QString, before);
    PageFixture f;
    auto page = open(f, before.isEmpty() ? body : before);
    QVERIFY(page->web());
    WebView *web = page->web();
    if (!before.isEmpty()) {
        QVERIFY(show(page.get(), body));
        QVERIFY(evaluate(web, QStringLiteral("document.body.textContent")).toString().startsWith(
            QStringLiteral("On this page")));
        QCOMPARE(evaluate(web, QStringLiteral("document.querySelectorAll('nav').length")).toInt(), 1);
    }
    const QString toc =
        evaluate(web, QStringLiteral("getComputedStyle(document.getElementById('toc')).display")).toString();
    const QString bodyDisplay =
        evaluate(web, QStringLiteral("getComputedStyle(document.body).display")).toString();
    QCOMPARE(toc == QLatin1String("none"), !column);
    QCOMPARE(bodyDisplay, column ? QStringLiteral("grid") : QStringLiteral("block"));
    if (column) {
        QCOMPARE(evaluate(web, QStringLiteral("document.querySelectorAll('#toc .list a').length")).toInt(),
                 headings);
        QCOMPARE(evaluate(web, QStringLiteral("document.getElementById('jump').options.length")).toInt(),
                 headings + 1);
        QCOMPARE(evaluate(web, QStringLiteral(
                                   "[].map.call(document.querySelectorAll('main h2'),function(h){return "
                                   "h.id}).join(',')"))
                     .toString()
                     .split(QLatin1Char(','))
                     .size(),
                 headings);
        QCOMPARE(evaluate(web, QStringLiteral("document.querySelector('main h2').id")).toString(),
                 QStringLiteral("s0"));
        // One current heading; the whole text fits, so it is the last one.
        QCOMPARE(
            evaluate(web, QStringLiteral("[].map.call(document.querySelectorAll('#toc .list a'),function(a){"
                                         "return a.className==='on'?'x':'-'}).join('')"))
                .toString(),
            QString(headings - 1, QLatin1Char('-')) + QLatin1Char('x'));
    }
}

// A page that went elsewhere on its own holds no document of the app's any more: the next one is
// loaded afresh, not written into whatever the page went to (with that page's origin).
void TestPolicyWeb::pageThatLeftIsNotWrittenOver()
{
    PageFixture f;
    auto page = open(f, QStringLiteral("<h2>x</h2><h2>y</h2>"));
    QVERIFY(page->web());
    WebView *web = page->web();
    bool left = false;
    web->onLoadFinished = [&left](bool ok) { left = ok; };
    evaluate(web, QStringLiteral("location.href='about:blank';true"));
    QVERIFY(QTest::qWaitFor([&] { return left; }, 30000));
    QCOMPARE(evaluate(web, QStringLiteral("location.href")).toString(), QStringLiteral("about:blank"));
    web->onLoadFinished = nullptr;
    QVERIFY(show(page.get(), QStringLiteral("<h2>One</h2><p>a</p><h2>Two</h2><p>b</p>")));
    QVERIFY(evaluate(web, QStringLiteral("location.href")).toString().startsWith(QStringLiteral("data:")));
    QCOMPARE(evaluate(web, QStringLiteral("document.querySelectorAll('#toc .list a').length")).toInt(), 2);
}

// A link that asks for a new window is decided like one that does not.
void TestPolicyWeb::externalLinkOpensBrowser_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("in place") << QString();
    QTest::newRow("new window") << QStringLiteral(" target='_blank'");
}

void TestPolicyWeb::externalLinkOpensBrowser()
{
    QFETCH(QString, target);
    PageFixture f;
    auto page =
        open(f, QStringLiteral("<h2>A</h2><p><a id='out'%1 href='https://ostrel.test/privacy'>more</a></p>"
                               "<h2>B</h2><p>b</p>")
                    .arg(target));
    QVERIFY(page->web());
    WebView *web = page->web();
    const QString before = evaluate(web, QStringLiteral("location.href")).toString();
    clickElement(web, QStringLiteral("out"));
    QTRY_COMPARE_WITH_TIMEOUT(f.fake.workspace.opened,
                              QList<QUrl>{QUrl(QStringLiteral("https://ostrel.test/privacy"))}, 10000);
    // The page is still the document, with its contents column.
    QCOMPARE(evaluate(web, QStringLiteral("location.href")).toString(), before);
    QCOMPARE(evaluate(web, QStringLiteral("document.querySelectorAll('#toc .list a').length")).toInt(), 2);
}

void TestPolicyWeb::scrollerFollowsAppearance_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

// A long page scrolls with a scroller in the page's colours: a light one on the dark page stood out.
void TestPolicyWeb::scrollerFollowsAppearance()
{
    QFETCH(bool, dark);
    PageFixture f(dark);
    QString body;
    for (int i = 0; i < 40; ++i)
        body += QStringLiteral("<h2>Part %1</h2><p>Text.</p>").arg(i);
    auto page = open(f, body);
    QVERIFY(page->web());
    WebView *web = page->web();
    QVERIFY(evaluate(web, QStringLiteral("document.documentElement.scrollHeight > innerHeight")).toBool());
    QCOMPARE(evaluate(web, QStringLiteral("getComputedStyle(document.documentElement).colorScheme")).toString(),
             dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // The scroller's track is the page's own background.
    const QString track = evaluate(web, QStringLiteral("(function(){for(const s of document.styleSheets)"
                                                       "for(const r of s.cssRules)if(r.selectorText==="
                                                       "'::-webkit-scrollbar')return r.style.background;"
                                                       "return ''})()"))
                              .toString();
    const QColor screen = OstrelTheme::screen().resolved();
    QCOMPARE(track, QStringLiteral("rgb(%1, %2, %3)").arg(screen.red()).arg(screen.green()).arg(screen.blue()));
}

void TestPolicyWeb::backgroundBeforeLoad_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("warm");
    QTest::newRow("dark") << true << false;
    QTest::newRow("light") << false << false;
    // The view made ahead of time, on its own background, takes the page's.
    QTest::newRow("dark, warmed up") << true << true;
}

// Every frame of the view before the document's load ends is the theme's background, all over.
void TestPolicyWeb::backgroundBeforeLoad()
{
    QFETCH(bool, dark);
    QFETCH(bool, warm);
    PageFixture f(dark);
    if (warm) {
        WebView::warmUp(QStringLiteral("<body style='background:white'>Warm</body>"));
        QVERIFY(WebView::isWarm());
        QTest::qWait(1000); // the engine is up and has drawn, as by the time of a click
    }
    QString body;
    for (int i = 0; i < 20; ++i)
        body += QStringLiteral("<h2>Part %1</h2><p>Text of the part.</p>").arg(i);
    f.fake.http.on("GET", QStringLiteral("/content/terms-condition"), pageAnswer(body));
    std::unique_ptr<OstrelPolicyViewController> page(OstrelPolicyViewController::terms(&f.session));
    page->resize(880, 720);
    page->loadViewIfNeeded();
    QVERIFY(page->web());
    QVERIFY(!WebView::isWarm());
    QCOMPARE(page->web()->widget()->parentWidget(), page.get());
    bool loaded = false;
    page->web()->onLoadFinished = [&loaded](bool ok) { loaded = ok; };
    page->show();
    f.fake.settle();
    const QColor background = OstrelTheme::screen().resolved();
    int frames = 0;
    QElapsedTimer waited;
    waited.start();
    while (!loaded && waited.elapsed() < 30000) {
        const QImage frame = page->web()->widget()->grab().toImage();
        ++frames;
        for (int y = 0; y < frame.height(); y += 16) {
            for (int x = 0; x < frame.width(); x += 16) {
                const QColor c = frame.pixelColor(x, y);
                if (std::abs(c.red() - background.red()) > 2 || std::abs(c.green() - background.green()) > 2 ||
                    std::abs(c.blue() - background.blue()) > 2)
                    QFAIL(qPrintable(QStringLiteral("frame %1 has %2 at (%3, %4), not the background %5")
                                         .arg(frames)
                                         .arg(c.name(), QString::number(x), QString::number(y), background.name())));
            }
        }
        QTest::qWait(5);
    }
    QVERIFY(loaded);
    QVERIFY(frames > 0);
    page->web()->onLoadFinished = nullptr;
}

QTEST_MAIN(TestPolicyWeb)
#include "tst_policyweb.moc"
