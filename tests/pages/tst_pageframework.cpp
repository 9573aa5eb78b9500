// The form-page frame: both styles, builders and their gaps, the status line, the page-size rule
// applied to a real page, closing (button, Escape, onBack, presented sheets).
#include "theme/ostrelflippedview.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelpageviewcontroller.h"
#include "pages/ostrelprimarybutton.h"
#include "pagefixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {
// A page whose content a test chooses.
class ProbePage : public OstrelPageViewController
{
public:
    using OstrelPageViewController::OstrelPageViewController;
    std::function<void(ProbePage *)> content;

protected:
    void buildContent() override
    {
        if (content)
            content(this);
    }
};

int top(QWidget *w, QWidget *page)
{
    return w->mapTo(page, QPoint(0, 0)).y();
}
int bottom(QWidget *w, QWidget *page)
{
    return top(w, page) + w->height();
}
} // namespace

class TestPageFramework : public QObject
{
    Q_OBJECT
private slots:
    void styles_data();
    void styles();
    void builderGaps();
    void hiddenItemsTakeNoRoom();
    void statusLine();
    void primaryBusyState();
    void pageSizeRuleAndScrolling();
    void escapeAndClose_data();
    void escapeAndClose();
    void presentedSheetClosesItself();
    void wholeFieldBoxFocusesItsField();
    void centredPlaceholderShowsWhileFocused();
};

void TestPageFramework::styles_data()
{
    QTest::addColumn<bool>("welcome");
    QTest::newRow("welcome") << true;
    QTest::newRow("sheet") << false;
}

void TestPageFramework::styles()
{
    QFETCH(bool, welcome);
    PageFixture f;
    ProbePage page(&f.session);
    page.setShowsLogo(welcome);
    page.setPageTitle("Title");
    page.setPageSize(QSize(440, 500));
    page.setAvailableArea(QSize(1200, 900));
    OstrelLinkButton *link = nullptr;
    QLineEdit *field = nullptr;
    page.content = [&](ProbePage *p) {
        field = p->addField("Email", "you@example.com", false);
        link = p->addLink("A link", nullptr);
    };
    QVERIFY(showSettled(page));

    QWidget *title = page.findChild<QWidget *>("pageTitle");
    QCOMPARE(title->font().pixelSize(), welcome ? 26 : 22);
    QCOMPARE(bool(page.findChild<QWidget *>("logo")), welcome);
    QCOMPARE(bool(page.findChild<QToolButton *>("closeButton")), !welcome);
    QVERIFY(!page.findChild<QWidget *>("pageSubtitle")); // none when empty
    // Space above the first item: 56 (logo) or 30 (title).
    QWidget *first = welcome ? page.findChild<QWidget *>("logo") : title;
    QCOMPARE(top(first, &page), welcome ? 56 : 30);
    if (welcome)
        QCOMPARE(top(title, &page) - bottom(first, &page), 20);
    // Without a subtitle the title is followed by 24.
    QCOMPARE(top(field->parentWidget()->parentWidget(), &page) - bottom(title, &page), 24);
    // Fields are as wide as the column (32 in from each side); links keep their natural width,
    // centred in welcome style and leading in sheet style.
    QWidget *container = field->parentWidget()->parentWidget();
    QCOMPARE(container->mapTo(&page, QPoint(0, 0)).x(), 32);
    QCOMPARE(container->width(), page.width() - 64);
    QCOMPARE(link->width(), link->sizeHint().width());
    const int linkLeft = link->mapTo(&page, QPoint(0, 0)).x();
    if (welcome)
        QVERIFY(qAbs(linkLeft + link->width() / 2 - page.width() / 2) <= 1);
    else
        QCOMPARE(linkLeft, 32);
    QCOMPARE(link->objectName(), QString("link"));
    QCOMPARE(textColorOf(title), OstrelTheme::ink().resolved());
}

void TestPageFramework::builderGaps()
{
    PageFixture f;
    ProbePage page(&f.session);
    page.setPageTitle("Gaps");
    page.setPageSubtitle("A subtitle that says what the page is for.");
    page.setAvailableArea(QSize(1200, 900));
    QWidget *a = new QWidget, *b = new QWidget, *c = new QWidget, *d = new QWidget;
    for (QWidget *w : {a, b, c, d})
        w->setFixedHeight(20);
    OstrelPrimaryButton *primary = nullptr;
    OstrelLinkButton *link = nullptr;
    OstrelLabel *note = nullptr;
    page.content = [&](ProbePage *p) {
        p->add(a);
        p->add(b, 0);  // directly under a
        p->add(c, -5); // default gap
        p->add(d, 40);
        primary = p->addPrimary("Go", nullptr);
        link = p->addLink("Later", nullptr);
        note = p->addNote("Small print.");
    };
    QVERIFY(showSettled(page));
    QWidget *title = page.findChild<QWidget *>("pageTitle");
    QWidget *subtitle = page.findChild<QWidget *>("pageSubtitle");
    QCOMPARE(top(subtitle, &page) - bottom(title, &page), 4);
    QCOMPARE(top(a, &page) - bottom(subtitle, &page), 24);
    QCOMPARE(top(b, &page) - bottom(a, &page), 0);
    QCOMPARE(top(c, &page) - bottom(b, &page), 14);
    QCOMPARE(top(d, &page) - bottom(c, &page), 40);
    QCOMPARE(top(primary, &page) - bottom(d, &page), 22);
    QCOMPARE(primary->height(), 46);
    QCOMPARE(primary->width(), a->width());
    QCOMPARE(top(link, &page) - bottom(primary, &page), 14);
    QCOMPARE(top(note, &page) - bottom(link, &page), 14);
    QCOMPARE(textColorOf(note), OstrelTheme::faint().resolved());
    QCOMPARE(textColorOf(subtitle), OstrelTheme::muted().resolved());
}

void TestPageFramework::hiddenItemsTakeNoRoom()
{
    // A hidden status line and its gap vanish; the next item follows the last visible one.
    PageFixture f;
    ProbePage page(&f.session);
    page.setAvailableArea(QSize(1200, 900));
    QWidget *above = new QWidget;
    above->setFixedHeight(20);
    OstrelLabel *status = nullptr;
    OstrelPrimaryButton *primary = nullptr;
    page.content = [&](ProbePage *p) {
        p->add(above);
        status = p->addStatus();
        primary = p->addPrimary("Go", nullptr);
    };
    QVERIFY(showSettled(page));
    QVERIFY(status->isHidden());
    QCOMPARE(top(primary, &page) - bottom(above, &page), 10);

    page.setStatus("Something to say.", true, status);
    QTRY_COMPARE(top(primary, &page) - bottom(status, &page), 22);
    QCOMPARE(top(status, &page) - bottom(above, &page), 10);
}

void TestPageFramework::statusLine()
{
    PageFixture f;
    ProbePage page(&f.session);
    OstrelLabel *status = nullptr;
    page.content = [&](ProbePage *p) { status = p->addStatus(); };
    QVERIFY(showSettled(page));
    QVERIFY(status->isHidden());
    QVERIFY(status->text().isEmpty());
    QVERIFY(status->wordWrap());

    page.setStatus("Saved.", false, status);
    QVERIFY(status->isVisible());
    QCOMPARE(textColorOf(status), OstrelTheme::green().resolved());
    page.setStatus(QString(), true, status);
    QVERIFY(status->isHidden());
    page.setStatus("Failed.", true, status);
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), QString("Failed."));
    QCOMPARE(textColorOf(status), OstrelTheme::redInk().resolved());

    // The colour follows an appearance switch without rebuilding.
    f.switchTo(false);
    QCOMPARE(textColorOf(status), OstrelTheme::redInk().resolved(false));
    page.setStatus(nullptr, false, status);
    QVERIFY(status->isHidden());
}

void TestPageFramework::primaryBusyState()
{
    PageFixture f;
    ProbePage page(&f.session);
    int pressed = 0;
    OstrelPrimaryButton *primary = nullptr;
    page.content = [&](ProbePage *p) { primary = p->addPrimary("Save", [&] { ++pressed; }); };
    QVERIFY(showSettled(page));
    QTest::mouseClick(primary, Qt::LeftButton);
    QCOMPARE(pressed, 1);
    page.setPrimary(primary, "Saving…", false);
    QCOMPARE(primary->text(), QString("Saving…"));
    QCOMPARE(primary->drawnOpacity(), 0.55);
    QTest::mouseClick(primary, Qt::LeftButton);
    QCOMPARE(pressed, 1);
    page.setPrimary(primary, "Save", true);
    QCOMPARE(primary->drawnOpacity(), 1.0);
    QTest::mouseClick(primary, Qt::LeftButton);
    QCOMPARE(pressed, 2);
}

void TestPageFramework::pageSizeRuleAndScrolling()
{
    PageFixture f;
    ProbePage page(&f.session);
    page.setShowsLogo(true);
    page.setPageSize(QSize(440, 740));
    page.setAvailableArea(QSize(1440, 700));
    OstrelLabel *status = nullptr;
    OstrelLinkButton *last = nullptr;
    page.content = [&](ProbePage *p) {
        for (int i = 0; i < 8; ++i)
            p->addField(QStringLiteral("Field %1").arg(i), QString(), false);
        status = p->addStatus();
        last = p->addLink("Last", nullptr);
    };
    QCOMPARE(page.sizeHint(), QSize(440, 640)); // known before the view is built
    QVERIFY(showSettled(page));
    QCOMPARE(page.size(), QSize(440, 640));
    QCOMPARE(page.sizeHint(), QSize(440, 640));
    auto *scroll = page.findChild<QScrollArea *>();
    QVERIFY(scroll);
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    // The document is exactly as wide as the visible area and at least as tall.
    QCOMPARE(scroll->widget()->width(), scroll->viewport()->width());
    QVERIFY(scroll->widget()->height() >= scroll->viewport()->height());
    // Content taller than the page scrolls; nothing is squeezed to fit, a long message included.
    page.setStatus(QString(30, 'x').replace("x", "A long message that wraps. "), true, status);
    QTRY_VERIFY(status->height() > 3 * status->fontMetrics().height());
    QTRY_COMPARE(scroll->widget()->height(), bottom(last, scroll->widget()) + 28);
    for (auto *box : page.findChildren<OstrelFlippedView *>())
        if (box->cornerRadius() == 12)
            QCOMPARE(box->height(), 44);
    // The scroller floats over the content and shows only while scrolling (and for a moment when
    // the content grew past the page, as the long message just did).
    auto *scroller = page.findChild<QScrollBar *>("scroller");
    f.fake.time.advance(1000);
    QVERIFY(scroller->isHidden());
    scroll->verticalScrollBar()->setValue(100);
    QVERIFY(scroller->isVisible());
    QCOMPARE(scroller->value(), 100);
    f.fake.time.advance(1000);
    QVERIFY(scroller->isHidden());

    ProbePage sheet(&f.session);
    sheet.setPageSize(QSize(500, 500));
    sheet.setAvailableArea(QSize(900, 400));
    sheet.loadViewIfNeeded();
    QCOMPARE(sheet.size(), QSize(500, 360));
}

void TestPageFramework::escapeAndClose_data()
{
    QTest::addColumn<bool>("welcome");
    QTest::newRow("welcome ignores Escape") << true;
    QTest::newRow("sheet closes on Escape") << false;
}

void TestPageFramework::escapeAndClose()
{
    QFETCH(bool, welcome);
    PageFixture f;
    ProbePage page(&f.session);
    page.setShowsLogo(welcome);
    int backs = 0;
    QObject::connect(&page, &OstrelPageViewController::onBack, [&] { ++backs; });
    QLineEdit *field = nullptr;
    page.content = [&](ProbePage *p) { field = p->addField("Name", QString(), false); };
    QVERIFY(showSettled(page));
    QTest::keyClick(field, Qt::Key_Escape); // from inside a field, as a user would
    QCOMPARE(backs, welcome ? 0 : 1);
    if (!welcome) {
        QTest::mouseClick(page.findChild<QToolButton *>("closeButton"), Qt::LeftButton);
        QCOMPARE(backs, 2);
        QCOMPARE(page.findChild<QToolButton *>("closeButton")->toolTip(), QString("Close"));
    }
}

void TestPageFramework::presentedSheetClosesItself()
{
    // Without onBack, closing asks the presenting page to dismiss the sheet.
    PageFixture f;
    ProbePage owner(&f.session);
    QVERIFY(showSettled(owner));
    QPointer<ProbePage> sheet = new ProbePage(&f.session);
    sheet->setPageTitle("Sheet");
    owner.presentSheet(sheet);
    QCOMPARE(owner.presentedSheet(), sheet.data());
    QTRY_VERIFY(sheet->isVisible());
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(!owner.presentedSheet());
    QTRY_VERIFY(!sheet); // released with its dialog
    // Closing a page nobody presented and with no onBack does nothing.
    owner.close();
    QVERIFY(owner.isVisible());
}

QTEST_MAIN(TestPageFramework)
#include "tst_pageframework.moc"

// A click a few pixels inside the 44-point box, above the line edit's own height, still lands
// in the field: what is typed next is not lost.
void TestPageFramework::wholeFieldBoxFocusesItsField()
{
    PageFixture f;
    ProbePage page(&f.session);
    QLineEdit *first = nullptr;
    QLineEdit *second = nullptr;
    page.content = [&](ProbePage *p) {
        first = p->addField("Email", QString(), false);
        second = p->addField("Password", QString(), true);
    };
    QVERIFY(showSettled(page));
    page.activateWindow();
    first->setFocus();
    QWidget *box = second->parentWidget();
    QCOMPARE(box->height(), 44);
    const QPoint nearTop(box->width() / 2, 3);
    QVERIFY(!second->geometry().contains(nearTop));
    QTest::mouseClick(box, Qt::LeftButton, {}, nearTop);
    QVERIFY(second->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
    QCOMPARE(second->text(), QStringLiteral("typed"));
    QVERIFY(first->text().isEmpty());
}

// A centred field shows its placeholder until the first character, focused or not.
void TestPageFramework::centredPlaceholderShowsWhileFocused()
{
    PageFixture f;
    ProbePage page(&f.session);
    QLineEdit *code = nullptr;
    page.content = [&](ProbePage *p) { code = p->addField("Code", "123456", false); };
    QVERIFY(showSettled(page));
    code->setAlignment(Qt::AlignCenter);
    page.activateWindow();
    code->setFocus();
    QVERIFY(code->hasFocus());
    const QImage withPlaceholder = code->grab().toImage();
    code->setPlaceholderText(QString());
    const QImage bare = code->grab().toImage();
    QVERIFY(withPlaceholder != bare);
    code->setPlaceholderText(QStringLiteral("123456"));
    code->setText(QStringLiteral("1"));
    const QImage typed = code->grab().toImage();
    code->setPlaceholderText(QString());
    QCOMPARE(code->grab().toImage(), typed);
}
