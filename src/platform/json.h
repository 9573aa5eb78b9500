#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// Lenient JSON readers used across the app. A missing key or a value of the wrong type reads
// as absent; a key whose value is null still counts as present for `has`.
namespace Json {

bool has(const QJsonObject &o, const QString &key); // present, null included

// true/false; a number reads as non-zero; text is true when, after leading blanks, it begins
// with Y, y, T, t or a digit 1-9. Anything else (null included) is absent.
std::optional<bool> boolean(const QJsonValue &v);
bool boolean(const QJsonValue &v, bool fallback);

// A number as is; text by its leading number ("12abc" -> 12, "abc" -> absent).
std::optional<double> number(const QJsonValue &v);
double number(const QJsonValue &v, double fallback);
std::optional<qint64> integer(const QJsonValue &v); // truncates a fractional number

std::optional<QString> string(const QJsonValue &v); // only JSON text
QString string(const QJsonValue &v, const QString &fallback);
std::optional<QJsonObject> object(const QJsonValue &v);
std::optional<QJsonArray> array(const QJsonValue &v);

// Decodes a body that must be a JSON object.
std::optional<QJsonObject> parseObject(const QByteArray &body);

} // namespace Json
