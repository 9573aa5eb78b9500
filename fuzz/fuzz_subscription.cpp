// The current-subscription answer and the checks made on it.
#include "session/subscriptionservice.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1780000000, Qt::UTC);
    SubscriptionService::isAuthFailure(bytes);
    if (const auto sub = SubscriptionService::parse(bytes, now)) {
        if (sub->daysLeft < 0 || sub->planName.isEmpty() || sub->statusText.isEmpty())
            __builtin_trap(); // never negative, names always set
    }
    SubscriptionService::dateFrom(QJsonValue(QString::fromUtf8(bytes)));
    return 0;
}
