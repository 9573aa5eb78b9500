#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// One of the user's remembered location choices, as kept in the user defaults' recents list.
struct RecentLocation
{
    QString code;
    QString name;
    QString city; // empty: the whole country

    // A stored entry; none when it is not a dictionary. A field of another type reads as empty.
    static std::optional<RecentLocation> fromVariant(const QVariant &entry);
    // The stored list's entries in order, those that are not dictionaries left out.
    static QList<RecentLocation> listFrom(const QVariantList &stored);
    QVariantMap toVariant() const;

    bool operator==(const RecentLocation &) const = default;
};
