#include "session/userprofile.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {

QString text(const QJsonValue &v)
{
    return v.isString() ? v.toString() : QString();
}

// Ids come as text or as numbers; anything else counts as absent.
QString idText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return {};
}

} // namespace

UserProfile UserProfile::fromJson(const QJsonObject &record)
{
    UserProfile p;
    p.id = idText(record.value(QStringLiteral("id")));
    if (p.id.isEmpty())
        p.id = idText(record.value(QStringLiteral("_id")));
    p.email = text(record.value(QStringLiteral("email")));
    p.name = text(record.value(QStringLiteral("name")));
    p.username = text(record.value(QStringLiteral("username")));
    return p;
}

QString UserProfile::shownName() const
{
    if (!name.isEmpty())
        return name;
    if (!username.isEmpty())
        return username;
    return email;
}
