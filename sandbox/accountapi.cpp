#include "sandbox/accountapi.h"

#include "sandbox/authapi.h"
#include "sandbox/passwordhasher.h"
#include "sandbox/sandboxstore.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

namespace {

const QLatin1String deletionKey("deletionScheduledAt");
constexpr int deletionReviewDays = 30;
constexpr int maxReasonLength = 500;

// A string member, or nullopt when absent or of another type.
std::optional<QString> text(const QJsonObject &body, const char *key)
{
    const QJsonValue v = body.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

QString iso(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QString bearerToken(const SandboxRequest &request)
{
    const QByteArray header = request.header("Authorization").trimmed();
    if (header.size() > 7 && header.first(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(header.mid(7).trimmed());
    return {};
}

QString newDeviceId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

AccountApi::AccountApi(SandboxStore &store) : m_store(store) {}

SandboxResponse AccountApi::saved(SandboxResponse answer)
{
    if (!m_store.save())
        return SandboxResponse::message(500, QStringLiteral("The sandbox could not save its state."));
    return answer;
}

void AccountApi::seedDevices(const QString &accountId)
{
    auto account = m_store.account(accountId);
    if (!account || account->value(QLatin1String("devicesSeeded")).toBool())
        return;
    account->insert(QLatin1String("devicesSeeded"), true);
    m_store.putAccount(*account);
    // Every account also uses the service elsewhere: a phone, a TV and a Windows PC.
    const QDateTime now = m_store.now();
    const struct
    {
        const char *os;
        const char *device;
        const char *ip;
        qint64 secondsAgo;
    } seeded[] = {
        {"iOS 17.5", "mobile", "203.0.113.24", 2 * 3600},
        {"Unknown OS", "smarttv", "198.51.100.77", 3 * 86400},
        {"Windows 11", "desktop", "Unknown", 12 * 86400},
    };
    for (const auto &s : seeded) {
        SandboxStore::DeviceSession d;
        d.id = SandboxStore::newId(QStringLiteral("ses_"));
        d.accountId = accountId;
        d.deviceId = newDeviceId();
        d.os = QString::fromLatin1(s.os);
        d.device = QString::fromLatin1(s.device);
        d.ipAddress = QString::fromLatin1(s.ip);
        d.lastActive = now.addSecs(-s.secondsAgo);
        m_store.putDeviceSession(d);
    }
}

void AccountApi::touchCaller(const SandboxCall &call)
{
    const QString deviceId = QString::fromLatin1(call.request.header("X-Device-ID")).trimmed();
    if (deviceId.isEmpty() || deviceId.size() > 64)
        return;
    SandboxStore::DeviceSession caller;
    for (const auto &d : m_store.deviceSessions(call.accountId)) {
        if (d.deviceId == deviceId)
            caller = d;
    }
    if (caller.id.isEmpty()) {
        caller.id = SandboxStore::newId(QStringLiteral("ses_"));
        caller.accountId = call.accountId;
        caller.deviceId = deviceId;
    }
    const QByteArray agent = call.request.header("User-Agent");
    caller.os = agent.startsWith("OstrelVPN-macOS/") ? QStringLiteral("macOS") : QStringLiteral("Unknown OS");
    caller.device = QStringLiteral("desktop");
    caller.ipAddress =
        call.request.remote.isNull() ? QStringLiteral("Unknown") : call.request.remote.toString();
    caller.lastActive = m_store.now();
    caller.grant = m_store.grantOfAccessToken(bearerToken(call.request));
    m_store.putDeviceSession(caller);
}

SandboxResponse AccountApi::sessions(const SandboxCall &call)
{
    seedDevices(call.accountId);
    touchCaller(call);
    const QString deviceId = QString::fromLatin1(call.request.header("X-Device-ID")).trimmed();
    QJsonArray list;
    for (const auto &d : m_store.deviceSessions(call.accountId)) {
        list.append(QJsonObject{{"id", d.id},
                                {"deviceId", d.deviceId},
                                {"isCurrent", !deviceId.isEmpty() && d.deviceId == deviceId},
                                {"os", d.os},
                                {"device", d.device},
                                {"ipAddress", d.ipAddress},
                                {"lastActive", iso(d.lastActive)}});
    }
    return saved(SandboxResponse::json(200, QJsonObject{{"success", true}, {"sessions", list}}));
}

SandboxResponse AccountApi::deleteSession(const SandboxCall &call)
{
    const auto removed = m_store.takeDeviceSession(call.accountId, call.pathParam);
    if (!removed)
        return SandboxResponse::message(404, QStringLiteral("No such session."));
    // The device's tokens end with it: its next request is refused and it cannot refresh.
    m_store.revokeGrant(removed->grant);
    return saved(SandboxResponse::json(
        200, QJsonObject{{"success", true}, {"message", QStringLiteral("Device signed out.")}}));
}

SandboxResponse AccountApi::changePassword(const SandboxCall &call)
{
    const auto current = text(call.body, "currentPassword");
    const auto updated = text(call.body, "newPassword");
    if (!current || !updated || current->isEmpty() || updated->isEmpty())
        return SandboxResponse::message(400, QStringLiteral("currentPassword and newPassword are required."));
    auto account = m_store.account(call.accountId);
    if (!account ||
        !PasswordHasher::verify(*current, account->value(QLatin1String("passwordHash")).toString()))
        return SandboxResponse::message(400, QStringLiteral("Your current password is not correct."));
    const QStringList problems = AuthApi::passwordProblems(*updated);
    if (!problems.isEmpty()) {
        return SandboxResponse::json(422, QJsonObject{{"success", false},
                                                      {"message", problems.join(QLatin1Char(' '))},
                                                      {"errors", QJsonArray::fromStringList(problems)}});
    }
    if (*updated == *current)
        return SandboxResponse::message(422,
                                        QStringLiteral("The new password must differ from the current one."));
    account->insert(QLatin1String("passwordHash"), PasswordHasher::hash(*updated, m_store.passwordCost()));
    m_store.putAccount(*account);
    return saved(SandboxResponse::json(
        200, QJsonObject{{"success", true}, {"message", QStringLiteral("Password updated.")}}));
}

SandboxResponse AccountApi::deleteAccount(const SandboxCall &call)
{
    const auto password = text(call.body, "password");
    if (!password || password->isEmpty())
        return SandboxResponse::message(400, QStringLiteral("Your password is required."));
    const QJsonValue reasonValue = call.body.value(QLatin1String("reason"));
    if (!reasonValue.isUndefined() && !reasonValue.isNull() &&
        (!reasonValue.isString() || reasonValue.toString().size() > maxReasonLength))
        return SandboxResponse::message(
            400, QStringLiteral("reason must be text of at most %1 characters.").arg(maxReasonLength));

    const QString failureKey = QStringLiteral("delete:") + call.accountId;
    if (m_store.failuresSince(failureKey, m_store.now().addSecs(-15 * 60)) >= deletePasswordLimit)
        return SandboxResponse::message(429, QStringLiteral("Too many attempts, try again later."));
    auto account = m_store.account(call.accountId);
    if (!account ||
        !PasswordHasher::verify(*password, account->value(QLatin1String("passwordHash")).toString())) {
        m_store.recordFailure(failureKey);
        return saved(SandboxResponse::message(401, QStringLiteral("That password is not correct.")));
    }
    if (!account->value(deletionKey).toString().isEmpty())
        return SandboxResponse::message(409,
                                        QStringLiteral("Deletion is already scheduled for this account."));

    const QDateTime now = m_store.now();
    account->insert(deletionKey, iso(now));
    if (reasonValue.isString())
        account->insert(QLatin1String("deletionReason"), reasonValue.toString());
    else
        account->remove(QLatin1String("deletionReason"));
    m_store.putAccount(*account);
    // Every device is signed out.
    m_store.revokeAccountTokens(call.accountId);
    return saved(SandboxResponse::json(
        200, QJsonObject{{"success", true},
                         {"message", QStringLiteral("Your account is scheduled for deletion.")},
                         {"deletionScheduledAt", iso(now)},
                         {"deletionDate", iso(now.addDays(deletionReviewDays))}}));
}

SandboxResponse AccountApi::linkTv(const SandboxCall &call)
{
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}\\z"));
    const auto code = text(call.body, "code");
    if (!code || !sixDigits.match(*code).hasMatch())
        return SandboxResponse::message(400, QStringLiteral("A 6-digit code is required."));
    const QString failureKey = QStringLiteral("tv:") + call.accountId;
    if (m_store.failuresSince(failureKey, m_store.now().addSecs(-tvFailureWindowSecs)) >= tvFailureLimit) {
        SandboxResponse r =
            SandboxResponse::message(429, QStringLiteral("Too many codes tried. Wait a minute."));
        r.headers.emplaceBack("Retry-After", QByteArray::number(tvFailureWindowSecs));
        return r;
    }
    if (!m_store.takeTvCode(*code)) {
        m_store.recordFailure(failureKey);
        return saved(SandboxResponse::message(404, QStringLiteral("No TV is waiting for that code.")));
    }
    SandboxStore::DeviceSession tv;
    tv.id = SandboxStore::newId(QStringLiteral("ses_"));
    tv.accountId = call.accountId;
    tv.deviceId = newDeviceId();
    tv.os = QStringLiteral("Fire TV");
    tv.device = QStringLiteral("tv");
    tv.ipAddress = QStringLiteral("Unknown");
    tv.lastActive = m_store.now();
    seedDevices(call.accountId); // the seeded devices come first, as they were there before
    m_store.putDeviceSession(tv);
    return saved(SandboxResponse::json(
        200,
        QJsonObject{{"success", true}, {"message", QStringLiteral("Your TV is signed in.")}, {"id", tv.id}}));
}

SandboxResponse AccountApi::mintTvCode()
{
    const QString code =
        QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    m_store.putTvCode(code, m_store.now().addSecs(tvCodeLifetimeSecs));
    return saved(SandboxResponse::json(201, QJsonObject{{"code", code}, {"expiresIn", tvCodeLifetimeSecs}}));
}
