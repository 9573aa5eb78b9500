#include "help/ostrelhelprow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QMouseEvent>

namespace {

class HelpRowAccessible final : public QAccessibleWidget
{
public:
    explicit HelpRowAccessible(OstrelHelpRow *row) : QAccessibleWidget(row, QAccessible::Button) {}

    // Named by its visible labels (the title first).
    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !s.isEmpty())
            return s;
        QStringList parts;
        for (const QLabel *label : widget()->findChildren<QLabel *>()) {
            if (label->isVisibleTo(widget()) && !label->text().isEmpty())
                parts.append(label->text());
        }
        return parts.join(QStringLiteral(", "));
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            static_cast<OstrelHelpRow *>(widget())->click();
    }
};

QAccessibleInterface *helpRowFactory(const QString &, QObject *object)
{
    if (auto *row = qobject_cast<OstrelHelpRow *>(object))
        return new HelpRowAccessible(row);
    return nullptr;
}

} // namespace

OstrelHelpRow::OstrelHelpRow(QWidget *parent) : OstrelFlippedView(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(helpRowFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void OstrelHelpRow::setOnClick(Callback callback)
{
    m_onClick = std::move(callback);
    if (m_onClick)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void OstrelHelpRow::click()
{
    if (m_onClick) {
        // The callback may replace itself or drop the card.
        Callback run = m_onClick;
        run();
    }
}

void OstrelHelpRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        OstrelFlippedView::mousePressEvent(event);
}

void OstrelHelpRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        OstrelFlippedView::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    if (rect().contains(event->position().toPoint()))
        click();
}
