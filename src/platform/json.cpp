#include "platform/json.h"

#include <QJsonDocument>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The leading decimal number of a text ("12abc" -> 12, ".5 GB" -> 0.5). Decimal only, and the
// same whatever the process locale: strtod would read "inf", "nan" and hex, and would stop at
// the "." where the user's locale writes a decimal comma.
std::optional<double> leadingDecimal(const QByteArray &s)
{
    qsizetype i = 0;
    const bool negative = i < s.size() && s.at(i) == '-';
    if (i < s.size() && (s.at(i) == '+' || s.at(i) == '-'))
        ++i;
    const qsizetype start = i;
    while (i < s.size() && isDigit(s.at(i)))
        ++i;
    bool digits = i > start;
    if (i < s.size() && s.at(i) == '.') {
        const qsizetype fraction = ++i;
        while (i < s.size() && isDigit(s.at(i)))
            ++i;
        digits = digits || i > fraction;
    }
    if (!digits)
        return std::nullopt;
    bool tinyExponent = false;
    if (i < s.size() && (s.at(i) == 'e' || s.at(i) == 'E')) {
        qsizetype e = i + 1;
        const bool minus = e < s.size() && s.at(e) == '-';
        if (e < s.size() && (s.at(e) == '+' || s.at(e) == '-'))
            ++e;
        if (e < s.size() && isDigit(s.at(e))) {
            while (e < s.size() && isDigit(s.at(e)))
                ++e;
            i = e;
            tinyExponent = minus;
        }
    }
    const QByteArray text = s.mid(start, i - start);
    double d = 0;
    const auto [ptr, ec] = std::from_chars(text.constData(), text.constData() + text.size(), d);
    if (ec == std::errc::result_out_of_range)
        d = tinyExponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (ec != std::errc())
        return std::nullopt;
    return negative ? -d : d;
}

} // namespace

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
    if (v.isString())
        return leadingDecimal(v.toString().trimmed().toLatin1());
    return std::nullopt;
}

double number(const QJsonValue &v, double fallback) { return number(v).value_or(fallback); }

std::optional<qint64> integer(const QJsonValue &v)
{
    const auto n = number(v);
    if (!n || std::isnan(*n))
        return std::nullopt;
    // Saturate: converting an out-of-range double to an integer is undefined.
    if (*n >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (*n <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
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
