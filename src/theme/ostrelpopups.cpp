#include "theme/ostrelpopups.h"

#include "theme/ostrelimageview.h"
#include "theme/ostreltheme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>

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
                          "padding:0 14px;}"
                          "QComboBox:focus{border-color:%4;}"
                          "QComboBox::drop-down{border:none;background:transparent;width:32px;}"
                          "QComboBox QAbstractItemView{background:%5;color:%2;border:1px solid %3;"
                          "selection-background-color:%4;selection-color:white;outline:0;padding:4px;}")
        .arg(css(OstrelTheme::cardFill()), css(OstrelTheme::ink()), css(OstrelTheme::hairline()),
             css(OstrelTheme::brand()), css(OstrelTheme::card()));
}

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
    if (OstrelTheme *theme = OstrelTheme::shared())
        QObject::connect(theme, &OstrelTheme::appearanceChanged, widget,
                         [widget, sheet] { widget->setStyleSheet(sheet()); });
}

} // namespace

namespace OstrelPopups {

void styleComboBox(QComboBox *combo)
{
    if (!combo)
        return;
    combo->setFixedHeight(kFieldHeight);
    combo->setFont(OstrelTheme::ui(14, OstrelTheme::Regular));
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
