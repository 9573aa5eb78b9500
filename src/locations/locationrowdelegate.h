#pragma once

#include "locations/ostrellocationrow.h"

#include <QAbstractItemDelegate>

// Makes the live view of one entry of a LocationsModel and gives its height. The rows are
// widgets rather than painted cells: their labels follow the appearance and each one is a button
// a screen reader can press, so paint() draws nothing.
class LocationRowDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // A new view for the entry at `index` (of a LocationsModel), owned by the caller.
    QWidget *createRowView(const QModelIndex &index) const;

signals:
    // Assistive technology pressed the entry's view (a click on its name, for the mouse).
    void rowPressed(const OstrelLocationRow &row) const;
};
