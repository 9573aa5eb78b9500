// The service-message inbox and the account's deletion state, as the backend sends them.
#include "session/ostrelmessages.h"

#include <QJsonValue>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto message = OstrelMessages::newestIn(body)) {
        // The banner relies on both.
        if (!message->value(QStringLiteral("id")).isString() ||
            message->value(QStringLiteral("title")).toString().trimmed().isEmpty())
            __builtin_trap();
    }
    OstrelMessages::pendingDeletionDateText(body);
    OstrelMessages::deletionDateText(QJsonValue(QString::fromUtf8(body)));
    return 0;
}
