#pragma once

#include "sandbox/sandboxrequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The release feed (/api/app/macos/latest) and the update images it names (/downloads/<name>).
// Tests and demos set the release through /_sandbox/release: version, minSupportedVersion,
// notes and the image file to serve; size, sha256 and url may be overridden to announce a
// release that does not match its image.
class AppFeedApi
{
public:
    static constexpr qint64 maxImageBytes = 314572800;

    SandboxResponse latest(const SandboxCall &call);
    SandboxResponse image(const SandboxCall &call);
    // POST sets the release, GET shows it, DELETE removes it.
    SandboxResponse control(const QByteArray &method, const QJsonObject &body);

private:
    std::optional<QJsonObject> m_release;
    QString m_imageName;
    QByteArray m_image;
};
