// The token answer every sign-in, account creation, verification and refresh hands over.
#include "api/tokenanswer.h"

#include "platform/json.h"

#include <QDateTime>
#include <QJsonValue>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonObject answer = Json::parseObject(bytes).value_or(QJsonObject());
    const TokenAnswer a = TokenAnswer::read(answer);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1780000000, Qt::UTC);
    if (const auto expiry = a.expiryFrom(now))
        (void)expiry->toString(Qt::ISODateWithMs);
    (void)a.carriesAccessToken();
    TokenAnswer::lifetimeFrom(answer.value(QStringLiteral("expiresIn")));
    TokenAnswer::lifetimeFrom(QJsonValue(QString::fromUtf8(bytes)));
    return 0;
}
