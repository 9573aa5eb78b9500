// Randomised damage to the map resources: the loader, the city lookup, the framing and the
// drawing must survive any bytes without reading past them. A fixed seed keeps failures
// reproducible; OSTREL_MAP_FUZZ_ITERATIONS and OSTREL_MAP_FUZZ_SEED run it longer or elsewhere.
#include "map/mapcamera.h"
#include "mapfixture.h"
#include "map/mapgeometry.h"
#include "map/maploader.h"
#include "map/mapprojection.h"
#include "map/ostrelmapview.h"
#include "support/virtualtime.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace mapfixture;

namespace {

QByteArray readSource(const QString &name)
{
    QFile f(QDir(qEnvironmentVariable("OSTREL_SOURCE_DIR")).filePath(QStringLiteral("resources/") + name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void mutate(QByteArray &b, QRandomGenerator &rng)
{
    const int edits = 1 + int(rng.bounded(8));
    for (int e = 0; e < edits; ++e) {
        const int size = int(b.size());
        const int at = size > 0 ? int(rng.bounded(size)) : 0;
        switch (rng.bounded(7)) {
        case 0: // flip a bit
            if (size > 0)
                b[at] = char(b[at] ^ (1 << rng.bounded(8)));
            break;
        case 1: // an extreme byte
            if (size > 0)
                b[at] = char(rng.bounded(2) ? 0xff : 0x00);
            break;
        case 2: // a random byte
            if (size > 0)
                b[at] = char(rng.bounded(256));
            break;
        case 3: // cut the end
            b.truncate(at);
            break;
        case 4: // insert noise
            for (int i = int(rng.bounded(16)); i > 0; --i)
                b.insert(at, char(rng.bounded(256)));
            break;
        case 5: // a large 16-bit count somewhere
            if (size > 1) {
                b[at & ~1] = char(0xff);
                b[(at & ~1) + 1 < size ? (at & ~1) + 1 : at & ~1] = char(0x7f + rng.bounded(0x81));
            }
            break;
        default: // repeat a chunk
            if (size > 8) {
                const int len = 1 + int(rng.bounded(std::min(64, size - at)));
                b.insert(int(rng.bounded(size)), b.mid(at, len));
            }
            break;
        }
    }
}

} // namespace

class TestMapFuzz : public QObject
{
    Q_OBJECT

private slots:
    void damagedResources();
};

void TestMapFuzz::damagedResources()
{
    const QByteArray small = world({{"NO", {box(500, 5800, 3100, 7100), box(1000, 7600, 3000, 8100)}},
                                    {"ZA",
                                     {box(1600, -3500, 3300, -2200),
                                      {QPoint(2700, -3000), QPoint(2700, -2900), QPoint(2800, -2900)}}},
                                    {"XA", {box(-18000, -9000, 18000, 9000)}}});
    const QList<QByteArray> worlds{
        small,
        readSource("world50m.bin").left(6000),
        MapGeometry::withDetailLevels(small), // damage to the detail levels too
    };
    const QList<QByteArray> cityData{
        cities(
            {{"NO", {{"oslo", 5991, 1075}, {"bergen", 6039, 532}}}, {"ZA", {{"johannesburg", -2620, 2804}}}}),
        readSource("citycoords.bin").left(4000),
    };
    QVERIFY(!worlds[1].isEmpty() && worlds[2].size() > small.size() && !cityData[1].isEmpty());

    const int iterations = qEnvironmentVariableIsSet("OSTREL_MAP_FUZZ_ITERATIONS")
                               ? qEnvironmentVariableIntValue("OSTREL_MAP_FUZZ_ITERATIONS")
                               : 4000;
    const quint32 seed = qEnvironmentVariableIsSet("OSTREL_MAP_FUZZ_SEED")
                             ? quint32(qEnvironmentVariableIntValue("OSTREL_MAP_FUZZ_SEED"))
                             : 20260601u;
    QRandomGenerator rng(seed);
    QTemporaryDir dir;
    VirtualTime vt;
    int usable = 0;
    for (int i = 0; i < iterations; ++i) {
        QByteArray w = worlds[int(rng.bounded(worlds.size()))];
        QByteArray c = cityData[int(rng.bounded(cityData.size()))];
        if (rng.bounded(2))
            mutate(w, rng);
        else
            mutate(c, rng);
        if (rng.bounded(4) == 0)
            mutate(rng.bounded(2) ? w : c, rng);

        // Exact-size buffers, so an over-read leaves the allocation (caught under ASan).
        std::vector<char> wb(w.begin(), w.end());
        std::vector<char> cb(c.begin(), c.end());
        const auto geo = MapGeometry::build(QByteArray::fromRawData(wb.data(), qsizetype(wb.size())),
                                            QByteArray::fromRawData(cb.data(), qsizetype(cb.size())));
        usable += geo->hasWorld() ? 1 : 0;
        for (const QString &code : geo->countryCodes()) {
            QVERIFY(geo->countryBounds(code));
            QPointF focus;
            const QPointF centre = geo->countryBounds(code)->center();
            const double scale =
                MapCamera::frameFor(geo.get(), code, centre, QRectF(60, 40, 920, 156), 900, &focus);
            QVERIFY2(scale >= 140 && scale <= 900, qPrintable(QString::number(scale)));
            QVERIFY(std::isfinite(focus.x()) && std::isfinite(focus.y()));
            const auto [first, count] = geo->countryParts(code);
            QVERIFY(first >= 0 && first + count <= int(geo->parts().size()));
        }
        for (double tolerance : {0.0, 0.001, 0.01}) {
            const MapGeometry::Detail &detail = geo->detailFor(tolerance);
            QCOMPARE(detail.ringStarts.back(), int(detail.points.size()));
        }
        for (const char *code : {"NO", "ZA", "XA", "DE", "\xff\xff"}) {
            for (const char *name : {"oslo", "o", "johannesburg", "z", "frankfurt"}) {
                if (const auto p = geo->findCity(QString::fromLatin1(code), QString::fromLatin1(name)))
                    QVERIFY(std::isfinite(p->x()) && std::isfinite(p->y()));
            }
        }

        // Now and then the whole path: files, loader, a view drawing the damaged map.
        if (i % 200 == 0) {
            QVERIFY(writeFile(dir.path(), "world50m.bin", w));
            QVERIFY(writeFile(dir.path(), "citycoords.bin", c));
            MapLoader loader(dir.path());
            OstrelMapView view(&vt, &vt, &loader);
            view.resize(400, 300);
            view.setFitRect(QRectF(20, 20, 360, 120));
            loader.waitForIdle();
            vt.runPending();
            const QStringList codes = loader.geometry()->countryCodes();
            view.setCountryCode(codes.isEmpty() ? QStringLiteral("NO") : codes.first());
            view.setTone(Map::Tone::Connected);
            view.setLabel("x");
            vt.advance(300);
            QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
            view.render(&image);
        }
    }
    qInfo("%d damaged resource pairs, %d with usable outlines (seed %u)", iterations, usable, seed);
    QVERIFY(usable > 0); // the damage is not so heavy that nothing gets through
}

QTEST_MAIN(TestMapFuzz)
#include "tst_mapfuzz.moc"
