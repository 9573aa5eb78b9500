// The server inventory the SDK service sends.
#include "atom/atominventory.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto inventory = AtomInventory::fromJson(bytes)) {
        (void)inventory->recommendedLocation();
        (void)inventory->optimizedCountries();
        for (const AtomCountry &c : inventory->countries())
            (void)c;
    }
    return 0;
}
