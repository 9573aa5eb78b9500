#include "api/backendcall.h"

#include "platform/httpclient.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

#include <cmath>

HttpRequest ApiCall::request(const QString &origin) const
{
    HttpRequest r;
    // Strict: the path is escaped already, and "%2F" in an id must stay one segment.
    r.url = QUrl(origin + path, QUrl::StrictMode);
    r.method = method;
    r.timeoutMs = timeoutMs;
    if (body)
        r.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    for (const auto &[name, value] : headers)
        r.setHeader(name, value);
    return r;
}

QString Api::segment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString Api::idText(const QJsonValue &id)
{
    if (id.isString())
        return id.toString();
    if (!id.isDouble())
        return {};
    const double number = std::trunc(id.toDouble());
    // Beyond what a 64-bit integer holds the digits are written out rather than wrapped.
    if (std::fabs(number) < 9.2e18)
        return QString::number(qint64(number));
    return QString::number(number, 'f', 0);
}
