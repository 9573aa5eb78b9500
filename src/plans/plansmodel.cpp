#include "plans/plansmodel.h"

#include "plans/planrules.h"

int PlansModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_plans.size());
}

QVariant PlansModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const OstrelPlan &plan = m_plans.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return plan.name;
    case DetailRole:
        return PlanRules::detailText(plan);
    case PriceRole:
        return plan.price > 0 ? PlanRules::money(plan.price) : QString();
    case BadgeRole:
        return PlanRules::badge(plan, m_currentMonths, m_bestValue);
    default:
        return {};
    }
}

QHash<int, QByteArray> PlansModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(DetailRole, "detail");
    names.insert(PriceRole, "price");
    names.insert(BadgeRole, "badge");
    return names;
}

void PlansModel::setPlans(const QList<OstrelPlan> &plans)
{
    beginResetModel();
    m_plans = plans;
    m_bestValue = PlanRules::bestValueName(m_plans);
    endResetModel();
}

void PlansModel::setCurrentMonths(int months)
{
    if (months == m_currentMonths)
        return;
    m_currentMonths = months;
    if (!m_plans.isEmpty())
        emit dataChanged(index(0), index(int(m_plans.size()) - 1), {BadgeRole});
}
