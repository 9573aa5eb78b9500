#include "session/subscriptionservice.h"

#include "api/endpoints.h"
#include "platform/clock.h"
#include "platform/httpclient.h"
#include "platform/json.h"
#include "platform/platform.h"
#include "session/sessionmanager.h"

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>

SubscriptionService::SubscriptionService(SessionManager *session, QObject *parent)
    : QObject(parent), m_session(session)
{
}

void SubscriptionService::fetchAllowingRefresh(bool allowRefresh, Completion completion)
{
    if (m_session->getAuthToken().isEmpty()) {
        if (completion)
            completion(m_cachedSub);
        return;
    }
    SessionManager::AuthorizedOptions options;
    options.allowRefresh = allowRefresh;
    options.refusedOn403 = true;
    // The endpoint also refuses in words, with a 200 and a "message" about the token.
    options.refusedBody = &SubscriptionService::isAuthFailure;

    QPointer<SubscriptionService> self(this);
    m_session->sendAuthorized(Api::currentSubscription(), options, [self, completion](const HttpResponse &response, bool refreshFailed) {
        if (!self)
            return;
        if (refreshFailed) {
            if (completion)
                completion(self->m_cachedSub);
            return;
        }
        const auto parsed = parse(response.body, self->m_session->platform().clock->now());
        if (parsed) {
            self->m_cachedSub = parsed;
            emit self->subscriptionUpdated();
        }
        if (completion)
            completion(parsed ? parsed : self->m_cachedSub);
    });
}

bool SubscriptionService::isAuthFailure(const QByteArray &body)
{
    const auto o = Json::parseObject(body);
    if (!o)
        return false;
    if (o->contains(QStringLiteral("success")) && Json::boolean(o->value(QStringLiteral("success")), false))
        return false;
    const QString message = Json::string(o->value(QStringLiteral("message")), QString()).toLower();
    for (const char *needle : {"authoriz", "token", "expired", "log in", "login"})
        if (message.contains(QLatin1String(needle)))
            return true;
    return false;
}

std::optional<OstrelSubscription> SubscriptionService::parse(const QByteArray &body, const QDateTime &now)
{
    const auto top = Json::parseObject(body);
    if (!top)
        return std::nullopt;
    if (top->contains(QStringLiteral("success")) && !Json::boolean(top->value(QStringLiteral("success")), false))
        return std::nullopt;
    const QJsonObject container = Json::object(top->value(QStringLiteral("data"))).value_or(*top);
    const QJsonObject sub = Json::object(container.value(QStringLiteral("subscription"))).value_or(container);

    bool present = false;
    for (const char *key : {"plan", "status", "expiryDate", "endDate", "isTrial"})
        present = present || sub.contains(QLatin1String(key));
    if (!present)
        return std::nullopt;

    OstrelSubscription s;
    s.isTrial = Json::boolean(sub.value(QStringLiteral("isTrial")), false);
    s.planName = displayNameForPlan(sub.value(QStringLiteral("plan")), s.isTrial);
    s.statusText = displayStatus(sub.value(QStringLiteral("status")), s.isTrial);
    for (const char *key : {"expiryDate", "endDate", "currentPeriodEnd", "nextBillingDate"}) {
        if (const auto d = dateFrom(sub.value(QLatin1String(key)))) {
            s.expiryDate = d;
            break;
        }
    }
    s.startDate = dateFrom(sub.value(QStringLiteral("startDate")));
    if (!s.startDate)
        s.startDate = dateFrom(sub.value(QStringLiteral("createdAt")));
    s.daysLeft = daysUntil(s.expiryDate, now);

    const auto billing = Json::object(sub.value(QStringLiteral("billing")));
    const QJsonValue via = sub.value(QStringLiteral("viaReseller"));
    // JSON true and false count as the numbers 1 and 0; null and containers do not count.
    bool reseller = (via.isBool() || via.isDouble() || via.isString()) ? Json::boolean(via, false) : false;
    if (!reseller && billing && billing->contains(QStringLiteral("channel"))) {
        const QJsonValue channel = billing->value(QStringLiteral("channel"));
        const QString text = channel.isString() ? channel.toString()
                                                : channel.toVariant().toString();
        reseller = text.compare(QLatin1String("reseller"), Qt::CaseInsensitive) == 0;
    }
    if (reseller) {
        QString message = Json::string(sub.value(QStringLiteral("resellerMessage")), QString());
        QString id = Json::string(sub.value(QStringLiteral("resellerId")), QString());
        if (!sub.value(QStringLiteral("resellerId")).isString() && billing)
            id = Json::string(billing->value(QStringLiteral("resellerId")), QString());
        if (message.isEmpty()) {
            message = id.isEmpty()
                          ? QStringLiteral("For upgrading or renewing please contact your reseller.")
                          : QStringLiteral("For upgrading or renewing please contact your reseller and give them "
                                           "your Reseller ID: %1.")
                                .arg(id);
        }
        s.resellerMessage = message;
    }
    if (const auto usage = Json::object(sub.value(QStringLiteral("dataUsage")))) {
        s.dataUsedGB = Json::number(usage->value(QStringLiteral("used")), 0);
        s.dataLimitGB = Json::number(usage->value(QStringLiteral("limit")), 0);
    }
    return s;
}

QString SubscriptionService::displayNameForPlan(const QJsonValue &plan, bool isTrial)
{
    if (isTrial)
        return QStringLiteral("Free Trial");
    const QString original = plan.isString() ? plan.toString() : QString();
    const QString p = original.toLower();
    if (p.contains(QLatin1String("trial")))
        return QStringLiteral("Free Trial");
    if (p.contains(QLatin1String("2 year")) || p.contains(QLatin1String("24")))
        return QStringLiteral("2 Years");
    if (p.contains(QLatin1String("year")) || p.contains(QLatin1String("12")))
        return QStringLiteral("1 Year");
    if (p.contains(QLatin1String("6")))
        return QStringLiteral("6 Months");
    if (p.contains(QLatin1String("3")))
        return QStringLiteral("3 Months");
    if (p.contains(QLatin1String("month")) || p.contains(QLatin1String("1")))
        return QStringLiteral("1 Month");
    return original.isEmpty() ? QStringLiteral("Premium") : original;
}

QString SubscriptionService::displayStatus(const QJsonValue &status, bool isTrial)
{
    if (isTrial)
        return QStringLiteral("Free Trial");
    const QString s = status.isString() ? status.toString().toLower() : QString();
    static const QHash<QString, QString> table = {
        {QStringLiteral("trial"), QStringLiteral("Free Trial")},   {QStringLiteral("active"), QStringLiteral("Active")},
        {QStringLiteral("expiring"), QStringLiteral("Expiring Soon")}, {QStringLiteral("grace"), QStringLiteral("Grace Period")},
        {QStringLiteral("canceled"), QStringLiteral("Canceled")},  {QStringLiteral("cancelled"), QStringLiteral("Canceled")},
        {QStringLiteral("expired"), QStringLiteral("Expired")},    {QStringLiteral("paused"), QStringLiteral("Paused")},
        {QStringLiteral("pending"), QStringLiteral("Pending")},
    };
    if (s.isEmpty())
        return QStringLiteral("Active");
    if (auto it = table.constFind(s); it != table.constEnd())
        return *it;
    return s.left(1).toUpper() + s.mid(1);
}

std::optional<QDateTime> SubscriptionService::dateFrom(const QJsonValue &value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    const QString text = value.toString();
    static const QRegularExpression millisZ(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z\\z"));
    static const QRegularExpression plainZ(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z\\z"));
    static const QRegularExpression offset(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:?\\d{2})\\z"));
    const QLocale posix = QLocale::c();
    if (millisZ.match(text).hasMatch()) {
        QDateTime d = posix.toDateTime(text.left(23), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
        d.setTimeZone(QTimeZone::utc());
        if (d.isValid())
            return d;
    }
    if (plainZ.match(text).hasMatch()) {
        QDateTime d = posix.toDateTime(text.left(19), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        d.setTimeZone(QTimeZone::utc());
        if (d.isValid())
            return d;
    }
    if (offset.match(text).hasMatch()) {
        QString t = text;
        // Qt reads "+hhmm" only with a colon.
        if (!t.endsWith(QLatin1Char('Z')) && t.at(t.size() - 3) != QLatin1Char(':'))
            t.insert(t.size() - 2, QLatin1Char(':'));
        const QDateTime d = QDateTime::fromString(t, Qt::ISODate);
        if (d.isValid())
            return d.toUTC();
    }
    return std::nullopt;
}

qint64 SubscriptionService::daysUntil(const std::optional<QDateTime> &date, const QDateTime &now)
{
    if (!date)
        return 0;
    // Whole calendar days in local time, the remainder dropped.
    const QDateTime from = now.toLocalTime();
    const QDateTime to = date->toLocalTime();
    if (to <= from)
        return 0;
    qint64 days = from.date().daysTo(to.date());
    if (to.time() < from.time())
        --days;
    return std::max<qint64>(0, days);
}
