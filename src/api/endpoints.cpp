#include "api/endpoints.h"

namespace {
ApiCall call(const char *method, const QString &path, int timeoutMs,
             const std::optional<QJsonObject> &body = std::nullopt)
{
    ApiCall c;
    c.method = method;
    c.path = path;
    c.timeoutMs = timeoutMs;
    c.body = body;
    return c;
}
} // namespace

ApiCall Api::login(const QString &email, const QString &password)
{
    return call("POST", QStringLiteral("/api/auth/login"), 30000,
                QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
}

ApiCall Api::registerAccount(const QString &username, const QString &email, const QString &password)
{
    return call("POST", QStringLiteral("/api/auth/register-mobile"), 30000,
                QJsonObject{{QStringLiteral("username"), username},
                            {QStringLiteral("email"), email},
                            {QStringLiteral("password"), password},
                            {QStringLiteral("subscriptionType"), QStringLiteral("trial")}});
}

ApiCall Api::sendCode(const QString &email, const QString &purpose)
{
    return call("POST", QStringLiteral("/api/auth/send-otp"), 30000,
                QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("purpose"), purpose}});
}

ApiCall Api::verifyCode(const QString &email, const QString &code, const QString &purpose)
{
    // A missing address still goes as text: the backend answers it rather than a null.
    return call("POST", QStringLiteral("/api/auth/verify-otp-mobile"), 30000,
                QJsonObject{{QStringLiteral("email"), email.isNull() ? QStringLiteral("") : email},
                            {QStringLiteral("otp"), code},
                            {QStringLiteral("purpose"), purpose}});
}

ApiCall Api::forgotPassword(const QString &email)
{
    return call("POST", QStringLiteral("/api/auth/forgot-password"), 30000,
                QJsonObject{{QStringLiteral("email"), email}});
}

ApiCall Api::refreshToken(const QString &refreshToken)
{
    return call("POST", QStringLiteral("/api/auth/refresh-token"), 15000,
                QJsonObject{{QStringLiteral("refreshToken"), refreshToken}});
}

ApiCall Api::me()
{
    return call("GET", QStringLiteral("/api/auth/me"), 15000);
}

ApiCall Api::updateProfile(const QJsonObject &fields)
{
    return call("PUT", QStringLiteral("/api/auth/profile"), 30000, fields);
}

ApiCall Api::changePassword(const QString &current, const QString &updated)
{
    return call("PUT", QStringLiteral("/api/auth/password"), 30000,
                QJsonObject{{QStringLiteral("currentPassword"), current}, {QStringLiteral("newPassword"), updated}});
}

ApiCall Api::sessions()
{
    return call("GET", QStringLiteral("/api/sessions"), 20000);
}

ApiCall Api::endSession(const QString &id)
{
    return call("DELETE", QStringLiteral("/api/sessions/") + segment(id), 20000);
}

ApiCall Api::requestDeletion(const QString &password, const std::optional<QString> &reason)
{
    QJsonObject body{{QStringLiteral("password"), password}};
    if (reason)
        body.insert(QStringLiteral("reason"), *reason);
    return call("POST", QStringLiteral("/api/users/me/delete"), 20000, body);
}

ApiCall Api::cancelDeletion()
{
    return call("POST", QStringLiteral("/api/users/me/delete/cancel"), 15000, QJsonObject());
}

ApiCall Api::linkTv(const QString &code)
{
    return call("POST", QStringLiteral("/api/tv/link"), 30000, QJsonObject{{QStringLiteral("code"), code}});
}

ApiCall Api::currentSubscription()
{
    return call("GET", QStringLiteral("/api/subscription/current"), 20000);
}

ApiCall Api::plans()
{
    return call("GET", QStringLiteral("/api/subscription/plans"), 15000);
}

ApiCall Api::latestRelease(const QString &currentVersion, const QString &language)
{
    ApiCall c = call("GET",
                     QStringLiteral("/api/app/macos/latest?channel=stable&current=%1&lang=%2")
                         .arg(segment(currentVersion), segment(language)),
                     20000);
    c.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
    return c;
}

ApiCall Api::registerPushDevice(const QJsonObject &registration)
{
    return call("POST", QStringLiteral("/api/push/devices"), 15000, registration);
}

ApiCall Api::inbox(const QString &deviceId)
{
    return call("GET", QStringLiteral("/api/push/inbox?deviceId=") + segment(deviceId), 15000);
}

ApiCall Api::reportMessage(const QString &messageId, const QString &action, const QString &deviceId)
{
    return call("POST", QStringLiteral("/api/push/messages/%1/%2").arg(segment(messageId), segment(action)),
                15000, QJsonObject{{QStringLiteral("deviceId"), deviceId}});
}
