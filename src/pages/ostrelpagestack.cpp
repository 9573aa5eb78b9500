#include "pages/ostrelpagestack.h"

#include <QEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

OstrelPageStack::OstrelPageStack(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void OstrelPageStack::setSpacing(int spacing)
{
    m_spacing = spacing;
    updateGaps();
}

void OstrelPageStack::addArrangedSubview(QWidget *view, Qt::Alignment alignment)
{
    Item item{view, nullptr};
    if (!m_items.isEmpty()) {
        item.gapBefore = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_layout->addItem(item.gapBefore);
    }
    m_layout->addWidget(view, 0, alignment);
    view->installEventFilter(this);
    m_items.append(item);
    updateGaps();
}

void OstrelPageStack::setItemAlignment(QWidget *view, Qt::Alignment alignment)
{
    m_layout->setAlignment(view, alignment);
}

void OstrelPageStack::setCustomSpacing(int spacing, QWidget *after)
{
    m_custom.insert(after, spacing);
    updateGaps();
}

int OstrelPageStack::spacingAfter(QWidget *view) const
{
    return m_custom.value(view, m_spacing);
}

QList<QWidget *> OstrelPageStack::arrangedSubviews() const
{
    QList<QWidget *> views;
    for (const Item &item : m_items)
        views.append(item.view);
    return views;
}

bool OstrelPageStack::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        updateGaps();
    return QWidget::eventFilter(watched, event);
}

void OstrelPageStack::updateGaps()
{
    QWidget *previousVisible = nullptr;
    for (const Item &item : std::as_const(m_items)) {
        const bool shown = item.view && !item.view->isHidden();
        const int gap = (shown && previousVisible) ? spacingAfter(previousVisible) : 0;
        if (item.gapBefore)
            item.gapBefore->changeSize(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (shown)
            previousVisible = item.view;
    }
    m_layout->invalidate();
}
