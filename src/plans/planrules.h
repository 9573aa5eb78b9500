#pragma once

#include "plans/ostrelplan.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct OstrelSubscription;

// The Subscription screen's rules that need no view: reading and caching the catalogue, the
// plan marks, the texts and the period bar. Pure functions shared by the screen and its tests.
namespace PlanRules {

// The catalogue answer's plans, sorted by duration; empty optional when the answer is not a
// JSON object with a "data" array (the caller then keeps what it has).
std::optional<QList<OstrelPlan>> parseCatalogue(const QByteArray &body);

// The cache's JSON array of plan records, and back (empty when it is not an array).
QByteArray encode(const QList<OstrelPlan> &plans);
QList<OstrelPlan> decode(const QByteArray &data);

// Months a plan display name stands for ("2 Years" 24, "1 Month" 1, "Premium" 0).
int monthsForPlanName(const QString &name);
// The cheapest plan per month; ties go to the earlier plan. Empty with fewer than two plans.
QString bestValueName(const QList<OstrelPlan> &plans);
// Months of the applied subscription's plan; 0 for none, a trial or one with no days left.
int currentMonths(const std::optional<OstrelSubscription> &subscription);

QString termText(int months);
// Euro text in Irish English whatever the process locale: €60, €59.99.
QString money(double amount);
// A plan row's second line: the term, plus the monthly price for priced multi-month plans.
QString detailText(const OstrelPlan &plan);

inline const QString CurrentBadge = QStringLiteral("Current");
inline const QString BestValueBadge = QStringLiteral("Best value");
// "Current", "Best value" or empty, for a plan given the current months and best-value name.
QString badge(const OstrelPlan &plan, int currentMonths, const QString &bestValue);

// "d MMM yyyy" in the user's locale and zone; empty for no date.
QString shortDate(const std::optional<QDateTime> &date);
// The part of the period still left, 0 to 1; 0 without both dates or with an empty period.
double periodFraction(const std::optional<QDateTime> &start, const std::optional<QDateTime> &expiry,
                      const QDateTime &now);

} // namespace PlanRules
