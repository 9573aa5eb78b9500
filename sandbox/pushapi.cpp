/*
 * Serves a fixed list of messages to devices and lets an account leave its pending deletion.
 * report() records per device id which messages were dealt with, and inbox() leaves those out of
 * the list from messages(). Devices registered through registerDevice() are kept apart from these
 * reports, so a device need not be registered to read or report. Only cancelDeletion() touches the
 * store.
 */
#include "sandbox/pushapi.h"

#include "sandbox/sandboxstore.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// Names the same field in JSON bodies, in device records and in the inbox query.
const QString kDeviceId = QStringLiteral("deviceId");

// A string member of at most `limit` characters; nullopt when present with another type or too long.
std::optional<QString> text(const QJsonObject &body, const QString &key, int limit)
{
    // A missing or null member gives empty text rather than nullopt, so a caller that needs a
    // value must also test for emptiness, as registerDevice() does for the device id.
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString() || v.toString().size() > limit)
        return std::nullopt;
    return v.toString();
}

} // namespace

PushApi::PushApi(SandboxStore &store) : m_store(store) {}

// The ids are the link between the methods: report() accepts only these, and inbox() filters by
// them.
QJsonArray PushApi::messages()
{
    return {
        QJsonObject{{"id", "msg_plans_offer"},
                    {"title", "Two months free on the yearly plan"},
                    {"body", "Switch to 12 months before your trial ends and the first two are on us."},
                    {"screen", "plans"}},
        QJsonObject{{"id", "msg_welcome"},
                    {"title", "Welcome to Ostrel VPN"},
                    {"body", "Pick a location and press the power button. Ostrel keeps no activity logs."}},
    };
}

// Checks each field before anything is stored, so a refused request leaves an earlier registration
// as it was.
SandboxResponse PushApi::registerDevice(const SandboxCall &call)
{
    const auto deviceId = text(call.body, kDeviceId, maxFieldLength);
    if (!deviceId || deviceId->trimmed().isEmpty())
        return SandboxResponse::message(400, QStringLiteral("deviceId is required."));
    QJsonObject record{{"accountId", call.accountId}, {kDeviceId, *deviceId}};
    // Optional fields: one that is left out is stored as empty text.
    for (const char *key : {"platform", "appVersion", "language", "timezone"}) {
        const auto value = text(call.body, QLatin1String(key), maxFieldLength);
        if (!value)
            return SandboxResponse::message(400,
                                            QStringLiteral("%1 must be short text.").arg(QLatin1String(key)));
        record.insert(QLatin1String(key), *value);
    }
    // Leaving it out means false. An explicit null is refused here, unlike in the text fields.
    const QJsonValue optIn = call.body.value(QLatin1String("marketingOptIn"));
    if (!optIn.isUndefined() && !optIn.isBool())
        return SandboxResponse::message(400, QStringLiteral("marketingOptIn must be true or false."));
    record.insert(QLatin1String("marketingOptIn"), optIn.toBool(false));

    // The limit applies to new device ids only, so an account with 50 devices can still renew one
    // of them while a 51st gets 429.
    if (!m_devices.contains(*deviceId)) {
        qsizetype mine = 0;
        for (const QJsonObject &d : std::as_const(m_devices))
            mine += d.value(QLatin1String("accountId")).toString() == call.accountId;
        if (mine >= maxDevicesPerAccount)
            return SandboxResponse::message(429, QStringLiteral("Too many devices registered."));
    }
    // Must be worked out before the insert, which makes the id known. It decides between 201 and
    // 200.
    const bool created = !m_devices.contains(*deviceId);
    // Replaces the whole record: a field sent last time but left out now does not survive.
    m_devices.insert(*deviceId, record);
    return SandboxResponse::json(created ? 201 : 200, QJsonObject{{"success", true}});
}

SandboxResponse PushApi::inbox(const SandboxCall &call)
{
    const QString deviceId = QUrlQuery(call.request.query).queryItemValue(kDeviceId, QUrl::FullyDecoded);
    // A device id without reports gives an empty set, and so the full list.
    const QSet<QString> done = m_done.value(deviceId);
    QJsonArray data;
    for (const QJsonValue &m : messages()) {
        if (!done.contains(m.toObject().value(QLatin1String("id")).toString()))
            data.append(m);
    }
    return SandboxResponse::json(200, QJsonObject{{"success", true}, {"data", data}});
}

SandboxResponse PushApi::report(const SandboxCall &call)
{
    // "<id>/<action>": the action is the last segment; the id may itself hold an encoded "/".
    const qsizetype slash = call.pathParam.lastIndexOf(QLatin1Char('/'));
    // Refuses a parameter without a slash (-1) and one with an empty id (0). In
    // "msg_welcome/opened" the slash is at 11, which leaves "msg_welcome" and "opened".
    if (slash <= 0)
        return SandboxResponse::message(404, QStringLiteral("Not found."));
    // Decoded after the split, so an encoded slash in the id cannot be taken for the separator.
    const QString id = QUrl::fromPercentEncoding(call.pathParam.left(slash).toUtf8());
    const QString action = call.pathParam.mid(slash + 1);
    if (action != QLatin1String("opened") && action != QLatin1String("dismissed"))
        return SandboxResponse::message(400, QStringLiteral("The action must be opened or dismissed."));
    // Checking the id keeps the sets in m_done down to ids that messages() knows.
    bool known = false;
    for (const QJsonValue &m : messages())
        known = known || m.toObject().value(QLatin1String("id")).toString() == id;
    if (!known)
        return SandboxResponse::message(404, QStringLiteral("No such message."));
    const auto deviceId = text(call.body, kDeviceId, maxFieldLength);
    // Only a wrong type or too long a text is refused. A report without a device id is filed under
    // the empty id, which is also what inbox() looks up when its query names none.
    if (!deviceId)
        return SandboxResponse::message(400, QStringLiteral("deviceId must be short text."));
    // Both actions have the same effect, hiding the message from this device, and repeating a
    // report changes nothing.
    m_done[*deviceId].insert(id);
    return SandboxResponse::json(200, QJsonObject{{"success", true}});
}

SandboxResponse PushApi::cancelDeletion(const SandboxCall &call)
{
    // An account the store does not find becomes an empty object, whose status is empty, so it
    // ends in the same 409.
    QJsonObject account = m_store.account(call.accountId).value_or(QJsonObject());
    if (account.value(QLatin1String("status")).toString() != QLatin1String("pending_deletion"))
        return SandboxResponse::message(409, QStringLiteral("This account is not scheduled for deletion."));
    // The status and the scheduled date belong together: an active account carries no deletion
    // date.
    account.insert(QLatin1String("status"), QStringLiteral("active"));
    account.remove(QLatin1String("deletionScheduledAt"));
    m_store.putAccount(account);
    if (!m_store.save())
        return SandboxResponse::message(500, QStringLiteral("The sandbox could not save its state."));
    return SandboxResponse::json(
        200, QJsonObject{{"success", true}, {"message", "Your account has been restored."}});
}
