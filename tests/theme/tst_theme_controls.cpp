#include "theme/ostrelclickview.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"
#include "theme/ostrelpopups.h"
#include "platform/alertpresenter.h"
#include "themefixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QAbstractItemView>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// A click view shown in a window of its own, with a counter of clicks.
struct ClickFixture
{
    ClickFixture()
    {
        view.resize(120, 60);
        view.setOnClick([this] { ++clicks; });
        view.show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&view); }

    ThemeFixture theme;
    OstrelClickView view;
    int clicks = 0;
};

// A row that is a button only while it has an action.
class ActionRow : public OstrelClickView
{
public:
    ActionRow() { setInertWithoutAction(); }
};

} // namespace

class TestThemeControls : public QObject
{
    Q_OBJECT

private slots:
    void pressDimsAndDragOutDoesNotClick();
    void releaseInsideClicksOnce();
    void noCallbackOnlyDims();
    void rowIsInertWithoutAction();
    void paragraphHeightFollowsWidth();
    void callbackInPlaceAtReleaseIsCalled();
    void callbackMayReplaceItselfWhileRunning();
    void otherButtonsAreIgnored();
    void keyboardActivation();
    void accessibleButtonWithPressAction();
    void layerPaintsRoundedBackgroundAndBorder();
    void imageViewClipsToCornerRadius();
    void popupsFollowTheTheme_data();
    void popupsFollowTheTheme();
    void menusAndListsFollowTheTheme_data();
    void menusAndListsFollowTheTheme();
};

void TestThemeControls::pressDimsAndDragOutDoesNotClick()
{
    ClickFixture fx;
    QVERIFY(fx.exposed());
    QTest::mousePress(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(fx.view.opacity(), 0.85);
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(fx.view.graphicsEffect());
    QVERIFY(dim);
    QCOMPARE(dim->opacity(), 0.85);

    QTest::mouseMove(&fx.view, QPoint(300, 200));
    QTest::mouseRelease(&fx.view, Qt::LeftButton, {}, QPoint(300, 200));
    QCOMPARE(fx.clicks, 0);
    QCOMPARE(fx.view.opacity(), 1.0);
    QVERIFY(!fx.view.graphicsEffect());

    // Just past the right edge is outside too.
    QTest::mousePress(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&fx.view, Qt::LeftButton, {}, QPoint(121, 10));
    QCOMPARE(fx.clicks, 0);
}

void TestThemeControls::releaseInsideClicksOnce()
{
    ClickFixture fx;
    QVERIFY(fx.exposed());
    QTest::mousePress(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(fx.clicks, 0); // not on press
    QTest::mouseRelease(&fx.view, Qt::LeftButton, {}, QPoint(100, 50));
    QCOMPARE(fx.clicks, 1);
    QCOMPARE(fx.view.opacity(), 1.0);
    QCOMPARE(fx.view.cursor().shape(), Qt::PointingHandCursor);
}

void TestThemeControls::noCallbackOnlyDims()
{
    ClickFixture fx;
    QVERIFY(fx.exposed());
    fx.view.setOnClick(nullptr);
    QTest::mousePress(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(fx.view.opacity(), 0.85);
    QTest::mouseRelease(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(fx.view.opacity(), 1.0);
    QCOMPARE(fx.clicks, 0);
}

void TestThemeControls::rowIsInertWithoutAction()
{
    ThemeFixture theme;
    ActionRow row;
    row.resize(120, 40);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&row);
    const auto expectInert = [&] {
        QCOMPARE(row.focusPolicy(), Qt::NoFocus);
        QCOMPARE(row.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(iface->role(), QAccessible::Grouping);
        QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(row.opacity(), 1.0); // no pressed look either
        QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(10, 10));
    };
    expectInert();

    int clicks = 0;
    row.setOnClick([&clicks] { ++clicks; });
    QCOMPARE(row.focusPolicy(), Qt::TabFocus);
    QCOMPARE(row.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(iface->role(), QAccessible::Button);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(clicks, 1);

    // Taking the action away makes it inert again.
    row.setOnClick(nullptr);
    expectInert();
    QCOMPARE(clicks, 1);
}

void TestThemeControls::paragraphHeightFollowsWidth()
{
    ThemeFixture theme;
    std::unique_ptr<OstrelLabel> label(OstrelTheme::paragraph(
        QStringLiteral("A long note that cannot fit on one line of a narrow column, so it wraps."), 12,
        OstrelTheme::muted()));
    // Layouts ask for the height at the real width only when the policy says it depends on it.
    QVERIFY(label->sizePolicy().hasHeightForWidth());
    QCOMPARE(label->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    QVERIFY(label->heightForWidth(120) > label->heightForWidth(1000));
    label->resize(120, label->heightForWidth(120));
    QCOMPARE(label->displayedText(), label->text()); // wrapped, never cut short
}

void TestThemeControls::callbackInPlaceAtReleaseIsCalled()
{
    ClickFixture fx;
    QVERIFY(fx.exposed());
    int second = 0;
    QTest::mousePress(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    fx.view.setOnClick([&second] { ++second; });
    QTest::mouseRelease(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(fx.clicks, 0);
    QCOMPARE(second, 1);
}

void TestThemeControls::callbackMayReplaceItselfWhileRunning()
{
    ClickFixture fx;
    QVERIFY(fx.exposed());
    int first = 0, second = 0;
    // The running closure is destroyed by the replacement; its captures must still be usable.
    auto counter = std::make_shared<int>(0);
    fx.view.setOnClick([&, counter] {
        fx.view.setOnClick([&second] { ++second; });
        ++*counter;
        ++first;
    });
    QTest::mouseClick(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(&fx.view, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(first, 1);
    QCOMPARE(*counter, 1);
    QCOMPARE(second, 1);
}

void TestThemeControls::otherButtonsAreIgnored()
{
    ClickFixture fx;
    QVERIFY(fx.exposed());
    QTest::mousePress(&fx.view, Qt::RightButton, {}, QPoint(10, 10));
    QCOMPARE(fx.view.opacity(), 1.0);
    QTest::mouseRelease(&fx.view, Qt::RightButton, {}, QPoint(10, 10));
    QCOMPARE(fx.clicks, 0);
}

void TestThemeControls::keyboardActivation()
{
    ClickFixture fx;
    QVERIFY(fx.exposed());
    QCOMPARE(fx.view.focusPolicy(), Qt::TabFocus); // a mouse click leaves focus where it was
    fx.view.activateWindow();
    fx.view.setFocus(Qt::TabFocusReason);

    QTest::keyPress(&fx.view, Qt::Key_Space);
    QCOMPARE(fx.view.opacity(), 0.85);
    QCOMPARE(fx.clicks, 0);
    QTest::keyRelease(&fx.view, Qt::Key_Space);
    QCOMPARE(fx.clicks, 1);
    QCOMPARE(fx.view.opacity(), 1.0);

    QTest::keyClick(&fx.view, Qt::Key_Return);
    QTest::keyClick(&fx.view, Qt::Key_Enter);
    QCOMPARE(fx.clicks, 3);
    QTest::keyClick(&fx.view, Qt::Key_A);
    QCOMPARE(fx.clicks, 3);

    // Leaving while the key is down restores the look and does not click.
    QTest::keyPress(&fx.view, Qt::Key_Space);
    fx.view.clearFocus();
    QCOMPARE(fx.view.opacity(), 1.0);
    QTest::keyRelease(&fx.view, Qt::Key_Space);
    QCOMPARE(fx.clicks, 3);
}

void TestThemeControls::accessibleButtonWithPressAction()
{
    ClickFixture fx;
    auto *name = OstrelTheme::text(QStringLiteral("Germany"), 14, OstrelTheme::Medium, OstrelTheme::ink());
    name->setParent(&fx.view);
    name->show();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&fx.view);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Germany"));
    fx.view.setAccessibleName(QStringLiteral("Choose location"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Choose location"));

    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(fx.clicks, 1);
}

void TestThemeControls::layerPaintsRoundedBackgroundAndBorder()
{
    ThemeFixture theme(false);
    OstrelFlippedView view;
    view.resize(40, 40);
    view.setCornerRadius(12);
    view.setBackground(OstrelTheme::brand());
    view.setBorder(OstrelTheme::ink(), 2);
    const QImage image = view.grab().toImage();
    QCOMPARE(image.pixelColor(20, 20), OstrelTheme::brand().light);
    QCOMPARE(image.pixelColor(20, 0), OstrelTheme::ink().light);
    QCOMPARE(image.pixelColor(20, 39), OstrelTheme::ink().light);
    QCOMPARE(image.pixelColor(0, 20), OstrelTheme::ink().light);
    // The corner outside the radius shows what is behind the view.
    QCOMPARE(image.pixelColor(0, 0), view.palette().color(QPalette::Window));
}

void TestThemeControls::imageViewClipsToCornerRadius()
{
    ThemeFixture theme(true);
    OstrelImageView view;
    view.resize(40, 40);
    view.setCornerRadius(20);
    view.setBackground(OstrelTheme::hairline());
    view.setImage(OstrelTheme::flagForCode(QStringLiteral("DE")));
    const QImage image = view.grab().toImage();
    // The flag is fitted 40 × 30 in the middle: black band on top, gold at the bottom.
    QCOMPARE(image.pixelColor(20, 8).name(), QStringLiteral("#000001")); // the flag's own near-black
    QCOMPARE(image.pixelColor(20, 32).name(), QStringLiteral("#ffcc00"));
    QCOMPARE(image.pixelColor(1, 1), view.palette().color(QPalette::Window));

    view.setSymbol(QStringLiteral("bolt.fill"), 16, OstrelTheme::Semibold);
    view.setTint(OstrelTheme::brand());
    QCOMPARE(view.sizeHint(), QSize(20, 20));
    QVERIFY(!view.hasImage());
}

void TestThemeControls::popupsFollowTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark, then light") << true;
    QTest::newRow("light, then dark") << false;
}

// A combo box in a form is as tall as the fields beside it and filled like them; an alert is
// drawn on the app's screen colour, not the platform's. Both follow a change of appearance.
void TestThemeControls::popupsFollowTheTheme()
{
    QFETCH(bool, dark);
    ThemeFixture f(dark);
    // What a colour looks like over the background behind it.
    auto over = [](const OstrelColor &color, const QColor &under) {
        const QColor top = color.resolved().toRgb();
        const qreal a = top.alphaF();
        return QColor(qRound(top.red() * a + under.red() * (1 - a)), qRound(top.green() * a + under.green() * (1 - a)),
                      qRound(top.blue() * a + under.blue() * (1 - a)));
    };
    auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
               std::abs(a.blue() - b.blue()) <= 6;
    };

    QWidget form;
    form.setAutoFillBackground(true);
    form.resize(320, 80);
    auto *combo = new QComboBox(&form);
    combo->addItems({QStringLiteral("Not set"), QStringLiteral("Germany")});
    OstrelPopups::styleComboBox(combo);
    combo->setGeometry(10, 10, 300, combo->height());
    QCOMPARE(combo->height(), 44);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QtAlertPresenter alerts;
    AlertRequest request;
    request.title = QStringLiteral("Signed out");
    request.text = QStringLiteral("Your session ended.");
    int answered = -1;
    alerts.present(request, [&answered](int button) { answered = button; });
    QMessageBox *box = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *candidate = qobject_cast<QMessageBox *>(w); candidate && candidate->isVisible())
            box = candidate;
    QVERIFY(box);

    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            f.switchTo(!dark);
        const QImage field = form.grab().toImage();
        const QColor inside = field.pixelColor(combo->x() + 6, combo->y() + combo->height() / 2);
        const QColor behind = field.pixelColor(2, 2);
        QVERIFY2(near(inside, over(OstrelTheme::cardFill(), behind)),
                 qPrintable(QStringLiteral("combo box filled with %1").arg(inside.name())));
        const QColor back = box->grab().toImage().pixelColor(3, 3);
        QVERIFY2(near(back, OstrelTheme::screen().resolved()),
                 qPrintable(QStringLiteral("alert drawn on %1").arg(back.name())));
        // Its default button in the brand colour, as the app's primary buttons are.
        QPushButton *primary = box->defaultButton();
        QVERIFY(primary);
        const QImage face = primary->grab().toImage();
        const QColor fill = face.pixelColor(8, face.height() / 2);
        QVERIFY2(near(fill, OstrelTheme::brand().resolved()),
                 qPrintable(QStringLiteral("default button filled with %1").arg(fill.name())));
    }
    box->buttons().first()->click();
    QTRY_COMPARE(answered, 0);
}

void TestThemeControls::menusAndListsFollowTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark, then light") << true;
    QTest::newRow("light, then dark") << false;
}

// Any menu the app shows (made with no styling call of its own, like a text field's) and a combo
// box's open list are rounded cards in the theme's colours and face, with rows of the theme's
// height (the list's chosen row in the brand colour), after a change of appearance too.
void TestThemeControls::menusAndListsFollowTheTheme()
{
    QFETCH(bool, dark);
    ThemeFixture f(dark);
    auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
               std::abs(a.blue() - b.blue()) <= 8;
    };

    QMenu menu;
    QAction *first = menu.addAction(QStringLiteral("Quick Connect"));
    QAction *second = menu.addAction(QStringLiteral("Open Ostrel VPN"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Quit Ostrel VPN"));
    menu.popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QCOMPARE(menu.font().family(), OstrelTheme::ui(13, OstrelTheme::Regular).family());
    QVERIFY2(menu.actionGeometry(first).height() >= OstrelPopups::kMenuRowHeight,
             qPrintable(QStringLiteral("rows %1 px high").arg(menu.actionGeometry(first).height())));

    QWidget form;
    form.resize(320, 80);
    auto *combo = new QComboBox(&form);
    combo->addItems({QStringLiteral("Automatic"), QStringLiteral("IKEv2"), QStringLiteral("OpenVPN")});
    OstrelPopups::styleComboBox(combo);
    combo->setGeometry(10, 10, 300, combo->height());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    QVERIFY(combo->view()->visualRect(combo->model()->index(1, 0)).height() >= OstrelPopups::kMenuRowHeight);

    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            f.switchTo(!dark);
        const QImage picture = menu.grab().toImage();
        QCOMPARE(picture.pixelColor(0, 0).alpha(), 0); // outside the rounded corner
        const QRect other = menu.actionGeometry(second);
        const QColor card = picture.pixelColor(other.left() + 2, other.center().y());
        QVERIFY2(near(card, OstrelTheme::card().resolved()),
                 qPrintable(QStringLiteral("menu drawn on %1").arg(card.name())));

        const QImage list = combo->view()->viewport()->grab().toImage();
        const QRect current = combo->view()->visualRect(combo->view()->currentIndex());
        const QColor row = list.pixelColor(current.right() - 8, current.center().y());
        QVERIFY2(near(row, OstrelTheme::brand().resolved()),
                 qPrintable(QStringLiteral("chosen list row drawn in %1").arg(row.name())));
    }
    combo->hidePopup();
    menu.hide();
}

QTEST_MAIN(TestThemeControls)
#include "tst_theme_controls.moc"
