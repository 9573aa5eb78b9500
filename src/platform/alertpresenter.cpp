#include "platform/alertpresenter.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
std::function<void(QMessageBox *)> &look()
{
    static std::function<void(QMessageBox *)> dress;
    return dress;
}
} // namespace

void QtAlertPresenter::setLook(std::function<void(QMessageBox *)> dress)
{
    look() = std::move(dress);
}

void QtAlertPresenter::present(const AlertRequest &alert, std::function<void(int)> done)
{
    auto *box = new QMessageBox(alert.sheetParent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(alert.title);
    // Titles and texts carry backend and feed text: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.title);
    box->setInformativeText(alert.text);
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->setIcon(alert.style == AlertRequest::Style::Critical  ? QMessageBox::Critical
                 : alert.style == AlertRequest::Style::Warning ? QMessageBox::Warning
                                                               : QMessageBox::Information);
    box->setWindowModality(alert.sheetParent ? Qt::WindowModal : Qt::ApplicationModal);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < titles.size(); ++i) {
        QPushButton *b = box->addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        buttons.append(b);
        if (i == 0)
            box->setDefaultButton(b);
    }
    if (look())
        look()(box);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done] {
        const int index = buttons.indexOf(box->clickedButton());
        if (done)
            done(index < 0 ? int(buttons.size()) - 1 : index);
    });
    box->open();
}
