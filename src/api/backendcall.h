#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class QJsonValue;
struct HttpRequest;

// One call to the backend: method, path below the dashboard origin, JSON body and time-out.
// The session layer adds this device's headers (and the bearer token, for authorised calls) and
// sends it; nothing else builds backend requests.
struct ApiCall
{
    QByteArray method = "GET";
    QString path; // already escaped (see Api::segment)
    std::optional<QJsonObject> body;
    int timeoutMs = 30000;
    QList<QPair<QByteArray, QByteArray>> headers; // beyond the standard ones

    // The request to origin + path, not yet prepared.
    HttpRequest request(const QString &origin) const;
};

namespace Api {
// `text` percent-encoded for one path segment or query value: everything but the unreserved
// characters, so a "/" or "?" in an id adds no segment and starts no query.
QString segment(const QString &text);
// A record's id as text: a whole number by its digits, text as it is, anything else empty.
QString idText(const QJsonValue &id);
} // namespace Api
