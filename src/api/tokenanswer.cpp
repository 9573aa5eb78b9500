#include "api/tokenanswer.h"

#include "platform/json.h"

#include <QDateTime>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

TokenAnswer TokenAnswer::read(const QJsonObject &answer)
{
    TokenAnswer a;
    a.namesAccessToken = answer.contains(QStringLiteral("accessToken"));
    a.namesToken = answer.contains(QStringLiteral("token"));
    a.namesRefreshToken = answer.contains(QStringLiteral("refreshToken"));
    a.namesUser = answer.contains(QStringLiteral("user"));

    // A present "accessToken" wins even when its value is unusable.
    const QJsonValue access = a.namesAccessToken ? answer.value(QStringLiteral("accessToken"))
                                                 : answer.value(QStringLiteral("token"));
    a.accessToken = Json::string(access, QString());
    a.refreshToken = Json::string(answer.value(QStringLiteral("refreshToken")), QString());
    if (answer.contains(QStringLiteral("expiresIn")))
        a.lifetimeSeconds = lifetimeFrom(answer.value(QStringLiteral("expiresIn")));
    a.user = Json::object(answer.value(QStringLiteral("user")));
    return a;
}

double TokenAnswer::lifetimeFrom(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isString()) {
        QString s = v.toString();
        auto leadingInt = [](const QString &t) { return double(Json::integer(QJsonValue(t)).value_or(0)); };
        if (s.endsWith(QLatin1Char('h')))
            return leadingInt(s.remove(QLatin1Char('h'))) * 3600;
        if (s.endsWith(QLatin1Char('m')))
            return leadingInt(s.remove(QLatin1Char('m'))) * 60;
        return leadingInt(s);
    }
    return 3600;
}

std::optional<QDateTime> TokenAnswer::expiryFrom(const QDateTime &now) const
{
    if (!lifetimeSeconds)
        return std::nullopt;
    const double ms = *lifetimeSeconds * 1000;
    // Clamp before converting: an absurd lifetime must not overflow the integer.
    const qint64 clamped = std::isnan(ms) ? 0 : qint64(std::clamp(ms, -9.0e18, 9.0e18));
    return now.addMSecs(clamped);
}
