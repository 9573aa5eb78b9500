#include "theme/ostrelpopups.h"

#include "theme/ostrelimageview.h"
#include "theme/ostreltheme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStyledItemDelegate>

namespace {

QString css(const OstrelColor &color)
{
    const QColor c = color.resolved().toRgb();
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

QString comboSheet()
{
    return QStringLiteral("QComboBox{background:%1;color:%2;border:1px solid %3;border-radius:12px;"
                          "padding:0 14px;combobox-popup:0;}"
                          "QComboBox:focus{border-color:%4;}"
                          "QComboBox::drop-down{border:none;background:transparent;width:32px;}"
                          "QComboBox QAbstractItemView{background:%5;color:%2;border:1px solid %3;"
                          "border-radius:10px;selection-background-color:%4;selection-color:white;outline:0;"
                          "padding:6px;}"
                          "QComboBox QAbstractItemView::item{min-height:%6px;padding:0 10px;border-radius:6px;}"
                          "QComboBox QAbstractItemView::item:selected{background:%4;color:white;}"
                          "QComboBoxPrivateContainer{background:transparent;border:none;}")
        .arg(css(OstrelTheme::cardFill()), css(OstrelTheme::ink()), css(OstrelTheme::hairline()),
             css(OstrelTheme::brand()), css(OstrelTheme::card()))
        .arg(OstrelPopups::kMenuRowHeight);
}

// Rows of at least kMenuRowHeight: 13-px Poppins is about 19 px tall, padded 7 above and below.
QString menuSheet()
{
    return QStringLiteral("QMenu{background:%1;color:%2;border:1px solid %3;border-radius:10px;padding:6px;}"
                          "QMenu::item{padding:7px 22px 7px 12px;min-height:20px;border-radius:6px;background:transparent;}"
                          "QMenu::item:selected{background:%4;color:white;}"
                          "QMenu::item:disabled{color:%5;}"
                          "QMenu::separator{height:1px;background:%3;margin:5px 8px;}"
                          "QMenu::icon{padding-left:10px;}")
        .arg(css(OstrelTheme::card()), css(OstrelTheme::ink()), css(OstrelTheme::hairline()),
             css(OstrelTheme::brand()), css(OstrelTheme::faint()));
}

// Takes the square frame off a combo box's list window each time it opens (the combo box puts the
// platform's frame back whenever its style changes); the list inside has the rounded border.
class ListWindowWatch final : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *frame = qobject_cast<QFrame *>(watched))
                frame->setFrameStyle(QFrame::NoFrame);
        return false;
    }
};

// Dresses each menu once, when it is first polished (before it is measured and shown).
class MenuWatch final : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish) {
            if (auto *menu = qobject_cast<QMenu *>(watched);
                menu && !menu->property("ostrelThemed").toBool())
                OstrelPopups::styleMenu(menu);
        }
        return false;
    }
};

QString alertSheet()
{
    return QStringLiteral("QMessageBox{background:%1;}"
                          "QMessageBox QLabel{color:%2;}"
                          "QMessageBox QPushButton{min-height:34px;min-width:84px;padding:0 16px;"
                          "border-radius:10px;border:1px solid %3;background:%4;color:%2;font-weight:600;}"
                          "QMessageBox QPushButton:focus{border-color:%5;}"
                          "QMessageBox QPushButton:default{background:%5;border-color:%5;color:white;}")
        .arg(css(OstrelTheme::screen()), css(OstrelTheme::ink()), css(OstrelTheme::hairline()),
             css(OstrelTheme::cardFill()), css(OstrelTheme::brand()));
}

// Applies `sheet` now and again whenever the appearance changes, for as long as `widget` lives.
template<typename Widget>
void follow(Widget *widget, QString (*sheet)())
{
    widget->setStyleSheet(sheet());
    OstrelTheme::onAppearanceChange(widget, [widget, sheet] { widget->setStyleSheet(sheet()); });
}

} // namespace

namespace OstrelPopups {

void styleComboBox(QComboBox *combo)
{
    if (!combo)
        return;
    combo->setFixedHeight(kFieldHeight);
    combo->setFont(OstrelTheme::ui(14, OstrelTheme::Regular));
    // The stock list draws its rows as the platform's menu items, which the style sheet does not
    // reach; a plain delegate draws them as the sheet says. Its window only shows the rounded
    // list, not a square behind it.
    combo->setItemDelegate(new QStyledItemDelegate(combo));
    if (QWidget *container = combo->view()->parentWidget()) {
        container->setAttribute(Qt::WA_TranslucentBackground);
        container->installEventFilter(new ListWindowWatch(container));
    }
    follow(combo, &comboSheet);
    // The style sheet's drop-down has no arrow of its own: the theme's chevron, in the field's
    // muted ink, stands in for it.
    auto *arrow = new OstrelImageView(combo);
    arrow->setObjectName(QStringLiteral("comboArrow"));
    arrow->setSymbol(QStringLiteral("chevron.down"), 11, OstrelTheme::Semibold);
    arrow->setTint(OstrelTheme::muted());
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QHBoxLayout(combo);
    layout->setContentsMargins(0, 0, 14, 0);
    layout->addStretch();
    layout->addWidget(arrow, 0, Qt::AlignVCenter);
}

void styleMenu(QMenu *menu)
{
    if (!menu || menu->property("ostrelThemed").toBool())
        return;
    menu->setProperty("ostrelThemed", true);
    // The rounded card needs the corners outside it to show what is behind the menu.
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setFont(OstrelTheme::ui(13, OstrelTheme::Regular));
    follow(menu, &menuSheet);
}

void themeMenus(QObject *owner)
{
    if (owner && qobject_cast<QApplication *>(QCoreApplication::instance()))
        QCoreApplication::instance()->installEventFilter(new MenuWatch(owner));
}

void styleAlert(QMessageBox *box)
{
    if (!box)
        return;
    box->setFont(OstrelTheme::ui(13, OstrelTheme::Regular));
    // The headline in the theme's weight, the rest as body text.
    if (auto *title = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        title->setFont(OstrelTheme::ui(14, OstrelTheme::Semibold));
    follow(box, &alertSheet);
}

} // namespace OstrelPopups
