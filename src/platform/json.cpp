#include "json.h"

#include <QJsonDocument>

#include <cstdlib>

namespace Json {

bool has(const QJsonObject &o, const QString &key) { return o.contains(key); }

std::optional<bool> boolean(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0;
    if (v.isString()) {
        const QString s = v.toString();
        int i = 0;
        while (i < s.size() && (s.at(i) == QLatin1Char(' ') || s.at(i) == QLatin1Char('\t') ||
                                s.at(i) == QLatin1Char('\n') || s.at(i) == QLatin1Char('\r')))
            ++i;
        if (i >= s.size())
            return false;
        const QChar c = s.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
               (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    return std::nullopt;
}

bool boolean(const QJsonValue &v, bool fallback) { return boolean(v).value_or(fallback); }

std::optional<double> number(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isString()) {
        const QByteArray s = v.toString().trimmed().toUtf8();
        if (s.isEmpty())
            return std::nullopt;
        char *end = nullptr;
        const double d = std::strtod(s.constData(), &end);
        if (end == s.constData())
            return std::nullopt;
        return d;
    }
    return std::nullopt;
}

double number(const QJsonValue &v, double fallback) { return number(v).value_or(fallback); }

std::optional<qint64> integer(const QJsonValue &v)
{
    const auto n = number(v);
    if (!n)
        return std::nullopt;
    return qint64(*n);
}

std::optional<QString> string(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

QString string(const QJsonValue &v, const QString &fallback) { return string(v).value_or(fallback); }

std::optional<QJsonObject> object(const QJsonValue &v)
{
    if (v.isObject())
        return v.toObject();
    return std::nullopt;
}

std::optional<QJsonArray> array(const QJsonValue &v)
{
    if (v.isArray())
        return v.toArray();
    return std::nullopt;
}

std::optional<QJsonObject> parseObject(const QByteArray &body)
{
    if (body.isEmpty())
        return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace Json
