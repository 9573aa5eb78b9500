#pragma once

#include "platform/notifier.h"

#include <QList>

// Records every notification instead of showing it.
class RecordingNotifier final : public UserNotifier
{
public:
    struct Posted
    {
        QString identifier;
        QString title;
        QString body;
    };

    QString post(const QString &title, const QString &body) override;
    QStringList bodies() const;

    QList<Posted> posted;
};
