#include "locations/locationrowdelegate.h"

#include "locations/locationsmodel.h"
#include "locations/ostrellocationrowview.h"

#include <QPointer>

void LocationRowDelegate::paint(QPainter *, const QStyleOptionViewItem &, const QModelIndex &) const {}

QSize LocationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QSize hint = index.data(Qt::SizeHintRole).toSize();
    return QSize(option.rect.width(), std::max(0, hint.height()));
}

QWidget *LocationRowDelegate::createRowView(const QModelIndex &index) const
{
    const auto *model = qobject_cast<const LocationsModel *>(index.model());
    if (!model || !index.isValid())
        return nullptr;
    const OstrelLocationRow &row = model->rowAt(index.row());
    auto *view = new OstrelLocationRowView(row, model->markOf(index.row()));
    // The entry as it was when the view was made: a press after a reset still means this one.
    QPointer<const LocationRowDelegate> self(this);
    view->setOnClick([self, row] {
        if (self)
            emit self->rowPressed(row);
    });
    return view;
}
