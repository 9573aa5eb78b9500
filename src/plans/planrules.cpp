#include "plans/planrules.h"

#include "platform/json.h"
#include "session/subscriptionservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace PlanRules {

namespace {
const QString kName = QStringLiteral("name");
const QString kDuration = QStringLiteral("duration");
const QString kPrice = QStringLiteral("price");
const QString kActive = QStringLiteral("active");

// Only a number or a boolean can switch a plan off; anything else under "active" keeps it.
bool switchedOff(const QJsonValue &active)
{
    if (!active.isBool() && !active.isDouble())
        return false;
    return !Json::boolean(active, true);
}

std::optional<OstrelPlan> planFrom(const QJsonObject &o)
{
    const QJsonValue name = o.value(kName);
    if (!name.isString() || name.toString().isEmpty())
        return std::nullopt;
    OstrelPlan plan;
    plan.name = name.toString();
    const QJsonValue duration = o.value(kDuration);
    if (const auto months = duration.isDouble() ? Json::integer(duration) : std::nullopt)
        plan.duration = int(std::clamp<qint64>(*months, std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
    const QJsonValue price = o.value(kPrice);
    if (price.isDouble())
        plan.price = price.toDouble();
    return plan;
}
} // namespace

std::optional<QList<OstrelPlan>> parseCatalogue(const QByteArray &body)
{
    const auto root = Json::parseObject(body);
    if (!root)
        return std::nullopt;
    const QJsonValue data = root->value(QStringLiteral("data"));
    if (!data.isArray())
        return std::nullopt;
    QList<OstrelPlan> plans;
    for (const QJsonValue &element : data.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject o = element.toObject();
        if (switchedOff(o.value(kActive)))
            continue;
        if (auto plan = planFrom(o))
            plans << *plan;
    }
    std::stable_sort(plans.begin(), plans.end(),
                     [](const OstrelPlan &a, const OstrelPlan &b) { return a.duration < b.duration; });
    return plans;
}

QByteArray encode(const QList<OstrelPlan> &plans)
{
    QJsonArray array;
    for (const OstrelPlan &p : plans)
        array.append(QJsonObject{{kName, p.name}, {kDuration, p.duration}, {kPrice, p.price}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<OstrelPlan> decode(const QByteArray &data)
{
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    QList<OstrelPlan> plans;
    if (!doc.isArray())
        return plans;
    for (const QJsonValue &element : doc.array())
        if (element.isObject())
            if (auto plan = planFrom(element.toObject()))
                plans << *plan;
    return plans;
}

int monthsForPlanName(const QString &name)
{
    const QString n = name.toLower();
    auto has = [&n](const char *needle) { return n.contains(QLatin1String(needle)); };
    if (has("2 year") || has("24"))
        return 24;
    if (has("year") || has("12"))
        return 12;
    if (has("6"))
        return 6;
    if (has("3"))
        return 3;
    if (has("month") || has("1"))
        return 1;
    return 0;
}

QString bestValueName(const QList<OstrelPlan> &plans)
{
    if (plans.size() < 2)
        return QString();
    const OstrelPlan *best = nullptr;
    double bestPerMonth = 0;
    for (const OstrelPlan &p : plans) {
        if (p.duration <= 0 || p.price <= 0)
            continue;
        const double perMonth = p.price / p.duration;
        if (!best || perMonth < bestPerMonth) {
            best = &p;
            bestPerMonth = perMonth;
        }
    }
    return best ? best->name : QString();
}

int currentMonths(const std::optional<OstrelSubscription> &subscription)
{
    if (!subscription || subscription->isTrial || subscription->daysLeft == 0)
        return 0;
    return monthsForPlanName(subscription->planName);
}

QString termText(int months)
{
    if (months <= 0)
        return QStringLiteral("Full access to every location");
    if (months == 1)
        return QStringLiteral("1 month of full access");
    if (months == 12)
        return QStringLiteral("12 months of full access");
    if (months % 12 == 0)
        return QString::number(months / 12) + QStringLiteral(" years of full access");
    return QString::number(months) + QStringLiteral(" months of full access");
}

QString money(double amount)
{
    static const QLocale irish(QLocale::English, QLocale::Ireland);
    const int decimals = std::trunc(amount) == amount ? 0 : 2;
    return irish.toCurrencyString(amount, QStringLiteral("€"), decimals);
}

QString detailText(const OstrelPlan &plan)
{
    const QString term = termText(plan.duration);
    if (plan.price > 0 && plan.duration > 1)
        return term + QStringLiteral(" · ") + money(plan.price / plan.duration) + QStringLiteral("/mo");
    return term;
}

QString badge(const OstrelPlan &plan, int currentMonths, const QString &bestValue)
{
    if (currentMonths > 0 && plan.duration == currentMonths)
        return CurrentBadge;
    if (!bestValue.isEmpty() && plan.name == bestValue)
        return BestValueBadge;
    return QString();
}

QString shortDate(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return QString();
    return QLocale().toString(date->toLocalTime(), QStringLiteral("d MMM yyyy"));
}

double periodFraction(const std::optional<QDateTime> &start, const std::optional<QDateTime> &expiry,
                      const QDateTime &now)
{
    if (!start || !expiry || !start->isValid() || !expiry->isValid())
        return 0;
    const double length = double(start->msecsTo(*expiry));
    if (length <= 0)
        return 0;
    return std::clamp(double(now.msecsTo(*expiry)) / length, 0.0, 1.0);
}

} // namespace PlanRules
