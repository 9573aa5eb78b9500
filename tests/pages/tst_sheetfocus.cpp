// Sheets and the keyboard: a sheet takes the focus when it opens, hands it back when it closes, and
// its close button shows a ring only when Tab reaches it.
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelsheet.h"
#include "pages/ostrelpageviewcontroller.h"
#include "pages/ostrelvpnpermissionviewcontroller.h"
#include "pagefixture.h"

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {
// A page whose content a test chooses.
class ProbePage : public OstrelPageViewController
{
public:
    using OstrelPageViewController::OstrelPageViewController;
    // Has to be set before the page builds its content. It receives the page, so one lambda can
    // add controls and choose the first focus.
    std::function<void(ProbePage *)> content;
    // Gives the content callbacks, which run outside the class, a public way to setInitialFocus.
    void focusFirst(QWidget *widget) { setInitialFocus(widget); }

protected:
    // The check is needed because calling an empty std::function throws, and the host's presenter
    // is a ProbePage without a callback.
    void buildContent() override
    {
        if (content)
            content(this);
    }
};

// Records the reason of every focus-in, application-wide.
class FocusReasons : public QObject
{
public:
    // Installed on the application object, the filter also sees events of widgets created later,
    // such as those of a sheet that is not open yet.
    FocusReasons() { qApp->installEventFilter(this); }
    ~FocusReasons() override { qApp->removeEventFilter(this); }
    // Oldest first. The pointers may outlive their widgets, so compare them but never dereference
    // them.
    QList<QPair<QWidget *, Qt::FocusReason>> seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The type check comes first because window objects that are not widgets receive FocusIn
        // too, and the cast to QWidget would be wrong for them.
        if (event->type() == QEvent::FocusIn && watched->isWidgetType())
            seen.append({static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event)->reason()});
        // False lets the event travel on to its widget; true would swallow it and change the very
        // behaviour being recorded.
        return false;
    }
};

// A main window with a focused button and a page in it that can present sheets.
struct Host
{
    // The button and the presenter are children of the window and die with it. Deleting one
    // earlier is fine, since a QObject takes itself off its parent's list.
    explicit Host(SessionManager *session)
    {
        window.resize(1040, 680);
        behind = new QPushButton(QStringLiteral("Behind"), &window);
        presenter = new ProbePage(session, &window);
        // An explicitly hidden child stays hidden when its window is shown, so the presenter never
        // covers the button or takes the focus from it.
        presenter->hide();
    }
    // Answers false when the window does not become active or the button does not get the focus.
    // Callers must stop then, because there would be no focus to hand back.
    bool showWithFocusBehind()
    {
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // wait has to come before the check below.
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        behind->setFocus(Qt::OtherFocusReason);
        return QApplication::focusWidget() == behind;
    }
    QWidget window;
    QPushButton *behind;
    ProbePage *presenter;
};

// Opens a sheet over the host; answers the dialog and the control that should take the focus.
using Opener = std::function<QPair<QWidget *, QWidget *>(PageFixture &, Host &)>;

QToolButton *closeButtonIn(QWidget *sheet)
{
    return sheet ? sheet->findChild<QToolButton *>(QStringLiteral("closeButton")) : nullptr;
}

// window() climbs to the top-level widget. If the page was never put into a dialog the cast gives
// null, which the tests catch with QVERIFY(sheet).
QWidget *dialogOf(QWidget *page)
{
    return page ? qobject_cast<QDialog *>(page->window()) : nullptr;
}
} // namespace

Q_DECLARE_METATYPE(Opener)

class TestSheetFocus : public QObject
{
    Q_OBJECT
private slots:
    void focusMovesInAndBack_data();
    void focusMovesInAndBack();
    void focusOwnerGoneWhileOpen();
    void closeButtonRingOnlyFromKeyboard();
    void sheetIsAttachedAndDimsItsWindow();
};

void TestSheetFocus::focusMovesInAndBack_data()
{
    // The rows hold functions rather than widgets, because the fixture and host they need exist
    // only once the test function runs.
    QTest::addColumn<Opener>("open");

    QTest::newRow("page sheet, initial field") << Opener([](PageFixture &f, Host &host) {
        auto *page = new ProbePage(&f.session);
        QLineEdit *field = nullptr;
        // The lambda writes to a local variable of the opener, so the content has to be built
        // inside presentSheet. Otherwise the field is still null on return and QVERIFY(expected)
        // fails.
        page->content = [&field](ProbePage *p) {
            // The link is added ahead of the field, so a sheet that simply focused the first
            // control added would fail this row.
            p->addLink(QStringLiteral("Before"), [] {});
            field = p->addField(QStringLiteral("Name"), QString(), false);
            p->focusFirst(field);
        };
        host.presenter->presentSheet(page);
        return qMakePair(dialogOf(page), static_cast<QWidget *>(field));
    });
    QTest::newRow("page sheet, no initial field") << Opener([](PageFixture &f, Host &host) {
        auto *page = new ProbePage(&f.session);
        page->content = [](ProbePage *p) { p->addLink(QStringLiteral("Only link"), [] {}); };
        host.presenter->presentSheet(page);
        QWidget *sheet = dialogOf(page);
        return qMakePair(sheet, static_cast<QWidget *>(closeButtonIn(sheet)));
    });
    QTest::newRow("permission primer") << Opener([](PageFixture &f, Host &host) {
        QWidget *sheet = OstrelVpnPermissionViewController::presentAsSheet(&f.session, host.behind, [] {});
        return qMakePair(sheet, static_cast<QWidget *>(closeButtonIn(sheet)));
    });
}

void TestSheetFocus::focusMovesInAndBack()
{
    QFETCH(Opener, open);
    PageFixture f;
    Host host(&f.session);
    QVERIFY(host.showWithFocusBehind());
    // Created after the host has its focus, so the list starts with the focus changes that opening
    // the sheet causes.
    FocusReasons reasons;

    const auto [sheet, expected] = open(f, host);
    QVERIFY(sheet);
    QVERIFY(expected);
    QVERIFY(sheet->isAncestorOf(expected));
    // Activation comes back from the window system on a later turn, hence the retrying compares
    // here and after closing.
    QTRY_COMPARE(QApplication::activeWindow(), sheet);
    QTRY_COMPARE(QApplication::focusWidget(), expected);
    // Focus the app moves is not keyboard focus: the control did not last get it as if by Tab.
    const auto last = std::find_if(reasons.seen.crbegin(), reasons.seen.crend(),
                                   [&](const auto &seen) { return seen.first == expected; });
    QVERIFY(last != reasons.seen.crend());
    QVERIFY(last->second != Qt::TabFocusReason && last->second != Qt::BacktabFocusReason);

    // Closing may hide the sheet or delete it. The QPointer turns null in the second case, so the
    // check below can accept both.
    QPointer<QWidget> closing(sheet);
    QToolButton *close = closeButtonIn(sheet);
    QVERIFY(close);
    close->click();
    QTRY_VERIFY(!closing || !closing->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), &host.window);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(host.behind));
}

void TestSheetFocus::focusOwnerGoneWhileOpen()
{
    PageFixture f;
    Host host(&f.session);
    QVERIFY(host.showWithFocusBehind());
    auto *page = new ProbePage(&f.session);
    page->content = [](ProbePage *p) { p->addLink(QStringLiteral("Only link"), [] {}); };
    host.presenter->presentSheet(page);
    QPointer<QWidget> sheet(dialogOf(page));
    QVERIFY(sheet);
    QTRY_COMPARE(QApplication::activeWindow(), sheet.data());
    // Gives the window another control that can take the focus. A child added to a window already
    // shown stays invisible until show() is called on it.
    auto *other = new QPushButton(QStringLiteral("Other"), &host.window);
    other->show();
    // This is the widget that had the focus when the sheet opened. A sheet that kept a plain
    // pointer to it would touch freed memory when closing.
    delete host.behind;

    closeButtonIn(sheet)->click();
    QTRY_VERIFY(!sheet || !sheet->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), &host.window);
    // The owner is gone; focus stays in the host window rather than in the closed sheet.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(!focus || focus->window() == &host.window);
}

void TestSheetFocus::closeButtonRingOnlyFromKeyboard()
{
    PageFixture f;
    ProbePage page(&f.session);
    OstrelLinkButton *link = nullptr;
    page.content = [&link](ProbePage *p) { link = p->addLink(QStringLiteral("Only link"), [] {}); };
    // The page is shown as a window of its own, without a sheet. Showing it also builds the
    // content, which fills in the link used below.
    page.show();
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QToolButton *close = closeButtonIn(&page);
    QVERIFY(close);
    QCOMPARE(close->focusPolicy() & Qt::TabFocus, Qt::TabFocus);

    link->setFocus(Qt::OtherFocusReason);
    // The reference picture, taken while the link has the focus. The ring is detected purely by
    // comparing later pictures with this one.
    const QImage unfocused = close->grab().toImage();
    close->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), close);
    QCOMPARE(close->grab().toImage(), unfocused);

    link->setFocus(Qt::OtherFocusReason);
    // The limit of four Tabs ends the loop even if the button is never reached; the compare after
    // it then fails instead of the test hanging.
    for (int i = 0; i < 4 && QApplication::focusWidget() != close; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), close);
    QVERIFY(close->grab().toImage() != unfocused);
}

// A sheet is a frameless panel at the top centre of its window, which it follows, with the window
// behind dimmed until it closes; the page's own close button is the only one.
void TestSheetFocus::sheetIsAttachedAndDimsItsWindow()
{
    PageFixture f;
    Host host(&f.session);
    QVERIFY(host.showWithFocusBehind());
    auto *page = new ProbePage(&f.session);
    page->setPageTitle(QStringLiteral("Probe"));
    QPointer<OstrelSheet> sheet = OstrelSheet::present(host.behind, page, QSize(480, 360), QStringLiteral("Probe"));
    QVERIFY(sheet);
    QVERIFY(sheet->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    // The position is measured from the window's client area, below any title bar. A sheet 480
    // wide over the 1040 wide host sits (1040 - 480) / 2 = 280 from the left edge.
    auto attached = [&] {
        const QPoint top = host.window.mapToGlobal(QPoint(0, 0));
        return sheet->pos() == QPoint(top.x() + (host.window.width() - sheet->width()) / 2, top.y());
    };
    QTRY_VERIFY(attached());
    QPointer<QWidget> dim = host.window.findChild<QWidget *>(QStringLiteral("sheetDim"));
    QVERIFY(dim);
    QCOMPARE(dim->parentWidget(), &host.window);
    QVERIFY(dim->isVisible());
    QCOMPARE(dim->geometry(), host.window.rect());

    // The move shifts the top edge and the resize shifts the centre, so the sheet has to follow
    // both to be attached again.
    host.window.move(host.window.pos() + QPoint(40, 30));
    host.window.resize(1200, 700);
    QTRY_VERIFY(attached());
    QCOMPARE(dim->geometry(), host.window.rect());

    QVERIFY(closeButtonIn(sheet));
    sheet->close();
    QTRY_VERIFY(!sheet || !sheet->isVisible());
    // The dimming widget must be deleted, not merely hidden, by the time the sheet is gone.
    QVERIFY(!dim);
}

QTEST_MAIN(TestSheetFocus)
#include "tst_sheetfocus.moc"
