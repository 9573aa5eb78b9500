/*
 * Keeps at most one announced release in memory and serves it as a feed entry and a download.
 * control() sets or clears the release object, the image bytes and the image name together;
 * latest() and image() only read them. Nothing is written to disk here, so a release lasts only as
 * long as this object.
 */
#include "sandbox/appfeedapi.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrlQuery>

SandboxResponse AppFeedApi::latest(const SandboxCall &call)
{
    const QUrlQuery query(call.request.query);
    if (query.queryItemValue(QStringLiteral("channel")).isEmpty())
        return SandboxResponse::message(400, QStringLiteral("channel is required."));
    // Having no release is still a success: the answer just lacks "data".
    if (!m_release)
        return SandboxResponse::json(200, QJsonObject{{"success", true}});
    QJsonObject data = *m_release;
    // A url given with the release is passed on untouched. A missing one is built on this copy, so
    // the stored release never holds a host.
    if (!data.contains(QLatin1String("url"))) {
        // Served from this origin, as the client reached it.
        const QString host = QString::fromLatin1(call.request.header("Host"));
        data.insert(QLatin1String("url"), QStringLiteral("https://%1/downloads/%2").arg(host, m_imageName));
    }
    return SandboxResponse::json(200, QJsonObject{{"success", true}, {"data", data}});
}

SandboxResponse AppFeedApi::image(const SandboxCall &call)
{
    // Only the current name matches: after 1.3 replaces 1.2, the 1.2 path answers 404.
    if (!m_release || m_imageName.isEmpty() || call.pathParam != m_imageName)
        return SandboxResponse::message(404, QStringLiteral("Not found."));
    SandboxResponse r;
    r.status = 200;
    r.headers.emplaceBack("Content-Type", "application/gzip");
    r.body = m_image;
    return r;
}

SandboxResponse AppFeedApi::control(const QByteArray &method, const QJsonObject &body)
{
    if (method == "DELETE") {
        m_release.reset();
        m_image.clear();
        m_imageName.clear();
        return SandboxResponse::empty(204);
    }
    if (method == "GET")
        return SandboxResponse::json(
            200, QJsonObject{{"release", m_release ? QJsonValue(*m_release) : QJsonValue()}});
    if (method != "POST")
        return SandboxResponse::message(405, QStringLiteral("Method not allowed."));

    const QString version = body.value(QLatin1String("version")).toString();
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+){0,3}\\z"));
    if (!dotted.match(version).hasMatch())
        return SandboxResponse::message(400, QStringLiteral("version must be dotted numbers."));
    QJsonObject release{{"version", version}};
    for (const char *key : {"minSupportedVersion", "notes", "size", "sha256", "url"}) {
        if (body.contains(QLatin1String(key)))
            release.insert(QLatin1String(key), body.value(QLatin1String(key)));
    }

    QByteArray image;
    const QString path = body.value(QLatin1String("imagePath")).toString();
    if (!path.isEmpty()) {
        QFile f(path);
        if (QFileInfo(path).size() > maxImageBytes || !f.open(QIODevice::ReadOnly))
            return SandboxResponse::message(400, QStringLiteral("imagePath cannot be read."));
        image = f.readAll();
    }
    // Without an imagePath the image is empty, so size becomes 0 and sha256 the digest of no
    // bytes.
    if (!release.contains(QLatin1String("size")))
        release.insert(QLatin1String("size"), image.size());
    if (!release.contains(QLatin1String("sha256")))
        release.insert(
            QLatin1String("sha256"),
            QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    // State changes only after every check, so a refused POST leaves the earlier release in place.
    m_release = release;
    m_image = image;
    m_imageName = QStringLiteral("OstrelVPN-%1.tar.gz").arg(version);
    return SandboxResponse::json(201, QJsonObject{{"release", release}});
}
