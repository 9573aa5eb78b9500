#include "session/recentlocation.h"

#include <QVariantMap>

namespace {

QString textIn(const QVariantMap &entry, const QString &key)
{
    const QVariant value = entry.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

std::optional<RecentLocation> RecentLocation::fromVariant(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = entry.toMap();
    return RecentLocation{textIn(map, QStringLiteral("code")), textIn(map, QStringLiteral("name")),
                          textIn(map, QStringLiteral("city"))};
}

QList<RecentLocation> RecentLocation::listFrom(const QVariantList &stored)
{
    QList<RecentLocation> result;
    for (const QVariant &element : stored) {
        if (auto recent = fromVariant(element))
            result.append(*recent);
    }
    return result;
}

QVariantMap RecentLocation::toVariant() const
{
    return QVariantMap{
        {QStringLiteral("code"), code}, {QStringLiteral("name"), name}, {QStringLiteral("city"), city}};
}
