// libFuzzer entry for the map resource reader. The input is split into the two resources at an
// offset taken from its first two bytes. Built and run by ./run (clang, ASan, UBSan).
#include "map/mapcamera.h"
#include "map/mapgeometry.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t split = std::min<size_t>(size - 2, size_t(data[0] | (data[1] << 8)));
    // Exact-size copies so that a read past either end leaves its allocation.
    std::vector<char> world(data + 2, data + 2 + split);
    std::vector<char> cities(data + 2 + split, data + size);
    const auto geo = MapGeometry::build(QByteArray::fromRawData(world.data(), qsizetype(world.size())),
                                        QByteArray::fromRawData(cities.data(), qsizetype(cities.size())));
    for (const QString &code : geo->countryCodes()) {
        QPointF focus;
        const QPointF centre = geo->countryBounds(code)->center();
        const double scale =
            MapCamera::frameFor(geo.get(), code, centre, QRectF(60, 40, 920, 156), 900, &focus);
        if (!(scale >= 140 && scale <= 900) || !std::isfinite(focus.x()) || !std::isfinite(focus.y()))
            std::abort();
        const auto [first, count] = geo->countryParts(code);
        if (first < 0 || first + count > int(geo->parts().size()))
            std::abort();
        for (const char *name : {"a", "oslo", "saopaulo", "x"})
            geo->findCity(code, QString::fromLatin1(name));
    }
    for (const char *code : {"NO", "DE", "BR"})
        for (const char *name : {"o", "oslo", "frankfurt", "saopaulo"})
            geo->findCity(QString::fromLatin1(code), QString::fromLatin1(name));
    return 0;
}
