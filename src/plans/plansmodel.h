#pragma once

#include "plans/ostrelplan.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// The plans on sale, one row each in the catalogue's order, with the texts their rows show. The
// marks ("Current", "Best value") depend on the whole list and on the applied subscription.
class PlansModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        DetailRole = Qt::UserRole + 1, // the term, plus the monthly price for priced multi-month plans
        PriceRole,                     // the total price; empty for a plan sold without one
        BadgeRole,                     // a mark or empty
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The plan's name as DisplayRole and accessible text; the others by their role.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<OstrelPlan> &plans() const { return m_plans; }
    void setPlans(const QList<OstrelPlan> &plans);
    // Months of the applied subscription's plan (PlanRules::currentMonths); 0 for none.
    void setCurrentMonths(int months);

private:
    QList<OstrelPlan> m_plans;
    QString m_bestValue;
    int m_currentMonths = 0;
};
