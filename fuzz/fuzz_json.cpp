// The lenient JSON readers: any bytes parse or are refused, and every reader answers for any value.
#include "platform/json.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {
void readAll(const QJsonValue &v, int depth)
{
    Json::boolean(v);
    Json::boolean(v, true);
    Json::number(v);
    Json::number(v, 1.5);
    Json::integer(v);
    Json::string(v);
    Json::string(v, QStringLiteral("x"));
    if (depth > 8)
        return;
    if (const auto o = Json::object(v)) {
        for (auto it = o->begin(); it != o->end(); ++it) {
            Json::has(*o, it.key());
            readAll(it.value(), depth + 1);
        }
    }
    if (const auto a = Json::array(v)) {
        for (const QJsonValue &item : *a)
            readAll(item, depth + 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto o = Json::parseObject(bytes))
        readAll(*o, 0);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    readAll(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), 0);
    // Text values are read as numbers and booleans too.
    readAll(QJsonValue(QString::fromUtf8(bytes)), 0);
    return 0;
}
