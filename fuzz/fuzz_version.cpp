// Version texts from the release feed: the order must stay an order whatever they hold.
#include "update/ostrelupdater.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf('\n');
    const QString a = QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut));
    const QString b = cut < 0 ? QStringLiteral("1.0.0") : QString::fromUtf8(bytes.mid(cut + 1));
    const int ab = OstrelUpdater::compare(a, b);
    if (ab != -OstrelUpdater::compare(b, a) || OstrelUpdater::compare(a, a) != 0)
        __builtin_trap(); // antisymmetric and reflexive
    OstrelUpdater::currentVersion(a, b);
    return 0;
}
