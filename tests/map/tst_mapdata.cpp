// Map resources, projection, city lookup and framing.
#include "map/mapcamera.h"
#include "mapfixture.h"
#include "map/mapgeometry.h"
#include "map/maploader.h"
#include "map/mapprojection.h"
#include "map/mapviewstate.h"
#include "map/ostrelmapview.h"
#include "support/virtualtime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace mapfixture;

namespace {

// Expected longitudes are worked out with this factor by hand, so they don't lean on toMap: 30°
// becomes 30 * kDeg = 0.5236 map units.
constexpr double kDeg = std::numbers::pi / 180.0;

// Longitude comes first here, as in toMap, while the city tables below hold latitude first.
// Swapping the two compiles without a warning.
QPointF at(double lon, double lat)
{
    return MapProjection::toMap(lon, lat);
}

// Each axis is checked on its own, so eps is half the side of a square and not a radius. The
// comparison is strict, which makes an eps of 0 fail even for equal points.
bool near(QPointF a, QPointF b, double eps = 1e-9)
{
    return std::abs(a.x() - b.x()) < eps && std::abs(a.y() - b.y()) < eps;
}

QString sourceResources()
{
    return QDir(qEnvironmentVariable("OSTREL_SOURCE_DIR")).filePath(QStringLiteral("resources"));
}

// A country of two parts: a mainland of 60° x 40° and a 2° island east of it.
Country twoParts()
{
    // The box corners are hundredths of a degree. The gap from 60° to 70° east belongs to neither
    // part, and the framing row at (65, 30) relies on it.
    return {"XA", {box(0, 0, 6000, 4000), box(7000, 0, 7200, 200)}};
}

// A ring round (lon, lat) whose edge wiggles by steps of several sizes, so that each level of
// detail keeps a different share of its points.
QList<QPoint> wiggly(int lon, int lat)
{
    QList<QPoint> ring;
    constexpr int kPoints = 120;
    // In map units one hundredth of a degree is about 0.00017, so a bump of 1 is below the finest
    // tolerance of 0.0004 and a bump of 25, about 0.0044, is above the coarsest of 0.0032.
    const int bumps[] = {0, 1, 3, 6, 12, 25};
    for (int i = 0; i < kPoints; ++i) {
        // The 120 points sit 3° apart on the circle. The angle stops one step short of the full
        // turn, so the first point is not repeated at the end.
        const double a = 2 * std::numbers::pi * i / kPoints;
        const double r = 800 + bumps[i % 6];
        ring.append(QPoint(lon + int(std::lround(r * std::cos(a))), lat + int(std::lround(r * std::sin(a)))));
    }
    return ring;
}

// Exactly the same points and rings at every level of detail.
bool sameDetails(const MapGeometry &a, const MapGeometry &b)
{
    // Tolerance 0 asks for the full outline and the other four for the simplified levels, so a
    // difference confined to one level still shows.
    for (double tolerance : {0.0, 0.0004, 0.0008, 0.0016, 0.0032}) {
        const MapGeometry::Detail &x = a.detailFor(tolerance);
        const MapGeometry::Detail &y = b.detailFor(tolerance);
        // QPointF's own == allows for rounding, which would hide tiny differences, hence the
        // comparison of raw coordinates.
        const auto exact = [](QPointF p, QPointF q) { return p.x() == q.x() && p.y() == q.y(); };
        // The size check has to come before std::equal, because that form of it reads as many
        // points from y as x has and would run past a shorter y.
        if (x.tolerance != y.tolerance || x.ringStarts != y.ringStarts ||
            x.points.size() != y.points.size() ||
            !std::equal(x.points.begin(), x.points.end(), y.points.begin(), exact))
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls each one ending in _data first, to
// fill the table for the test of the same name. The class has no fields, so the tests share no
// state: each builds its geometry or loader from fixture bytes or from the source tree's
// resources.
class TestMapData : public QObject
{
    Q_OBJECT

private slots:
    void projection_data();
    void projection();
    void searchForm_data();
    void searchForm();
    void cityLookup_data();
    void cityLookup();
    void framing_data();
    void framing();
    void anchor();
    void corruptResources_data();
    void corruptResources();
    void loaderReadsFilesOnce();
    void viewProjectsWithPartialResources();
    void realResources();
    void simplifiedOutlines();
    void detailLevelsInData();
    void damagedDetailLevels_data();
    void damagedDetailLevels();
    void inventoryLocations();
};

void TestMapData::projection_data()
{
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::newRow("origin") << 0.0 << 0.0 << 0.0 << 0.0;
    // Map y is -ln(tan(45° + lat / 2)), so 50° north gives -ln(tan 70°) = -1.0107. North is
    // negative because y grows downwards, as on a screen.
    QTest::newRow("initial focus 10E 50N") << 10.0 << 50.0 << 0.17453292519943295 << -1.010683188683021;
    QTest::newRow("south is positive y") << -180.0 << -45.0 << -std::numbers::pi << 0.881373587019543;
    // The Mercator limit puts the world in a square: |y| = pi at +-85.05112878.
    QTest::newRow("at the limit") << 0.0 << 85.05112878 << 0.0 << -std::numbers::pi;
    // Latitudes past the limit are pulled back to it. Without that, the projection of the pole
    // would run off to infinity instead of ending at the edge of the square.
    QTest::newRow("beyond north") << 0.0 << 89.9 << 0.0 << -std::numbers::pi;
    QTest::newRow("pole") << 0.0 << 90.0 << 0.0 << -std::numbers::pi;
    QTest::newRow("beyond south") << 0.0 << -88.0 << 0.0 << std::numbers::pi;
}

void TestMapData::projection()
{
    QFETCH(double, lon);
    QFETCH(double, lat);
    QFETCH(double, x);
    QFETCH(double, y);
    const QPointF p = MapProjection::toMap(lon, lat);
    // x is a plain product and can be held to 1e-12. y gets more room because the limit latitude
    // in the table is rounded to eight decimals, and near 85° an error in latitude grows about
    // twelvefold in y.
    QVERIFY2(std::abs(p.x() - x) < 1e-12, qPrintable(QString::number(p.x(), 'g', 17)));
    QVERIFY2(std::abs(p.y() - y) < 1e-7, qPrintable(QString::number(p.y(), 'g', 17)));
}

void TestMapData::searchForm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("form");
    QTest::newRow("accent") << QStringLiteral("São Paulo") << QStringLiteral("saopaulo");
    QTest::newRow("plain") << QStringLiteral("Sao Paulo") << QStringLiteral("saopaulo");
    QTest::newRow("apostrophe") << QStringLiteral("N'Djamena") << QStringLiteral("ndjamena");
    QTest::newRow("spaces and case") << QStringLiteral("  New York ") << QStringLiteral("newyork");
    QTest::newRow("umlaut") << QStringLiteral("Zürich") << QStringLiteral("zurich");
    QTest::newRow("dotted capital I") << QStringLiteral("İstanbul") << QStringLiteral("istanbul");
    // The circled digit turns into a plain 1 only under compatibility decomposition, not under the
    // canonical kind that is enough for accents. The row also shows that digits are kept.
    QTest::newRow("compatibility digits") << QStringLiteral("District ①") << QStringLiteral("district1");
    // A name can end up with no search form at all. QString() compares equal to any empty string,
    // so this row does not tell null from empty.
    QTest::newRow("no latin letters") << QStringLiteral("東京") << QString();
}

void TestMapData::searchForm()
{
    QFETCH(QString, name);
    QFETCH(QString, form);
    QCOMPARE(MapProjection::searchForm(name), form);
}

void TestMapData::cityLookup_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("lat"); // hundredths
    QTest::addColumn<int>("lon");
    QTest::newRow("accented name finds its search form") << "BR"
                                                         << "São Paulo" << true << -2355 << -4663;
    // santosdumont stands before santos in the data and also starts with the query, so a search
    // that stopped at the first prefix match would return the wrong city.
    QTest::newRow("exact name wins over an earlier longer one") << "BR"
                                                                << "santos" << true << -2396 << -4633;
    // Three names start with sant: santosdumont with 12 letters, santos with 6 and santoandre with
    // 10. The one with 6 wins although it is neither first nor last.
    QTest::newRow("shortest name that starts with it") << "BR"
                                                       << "sant" << true << -2396 << -4633;
    // rioverde is longer, and rio1 and rio2 tie at four letters. The earlier one stays, so a later
    // name must be strictly shorter to take over.
    QTest::newRow("first of equally short names") << "BR"
                                                  << "ri" << true << -2290 << -4320;
    // belohorizonte is met first with 13 letters, then bsb with 3 replaces it.
    QTest::newRow("later strictly shorter replaces") << "BR"
                                                     << "b" << true << -1590 << -4790;
    QTest::newRow("no name starts with it") << "BR"
                                            << "zz" << false << 0 << 0;
    QTest::newRow("code without index") << "AR"
                                        << "santos" << false << 0 << 0;
    // A record whose coordinates are incomplete counts as not found, rather than giving a position
    // made of partial bytes.
    QTest::newRow("record cut by the end of the data") << "CL"
                                                       << "valparaiso" << false << 0 << 0;
    QTest::newRow("records before the cut still found") << "CL"
                                                        << "santiago" << true << -3345 << -7065;
}

void TestMapData::cityLookup()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(int, lat);
    QFETCH(int, lon);
    // The fixture stores the names already in search form, and the order within a country matters,
    // since several rows depend on which name comes first. CL is last so that the cut below hits
    // its final record and leaves BR whole.
    QByteArray data = cities({
        {"BR",
         {{"santosdumont", -2150, -4350},
          {"rioverde", -1790, -5090},
          {"santos", -2396, -4633},
          {"saopaulo", -2355, -4663},
          {"rio1", -2290, -4320},
          {"rio2", -2200, -4300},
          {"belohorizonte", -1992, -4394},
          {"bsb", -1590, -4790},
          {"santoandre", -2366, -4653}}},
        {"CL", {{"santiago", -3345, -7065}, {"valparaiso", -3305, -7162}}},
    });
    data.chop(3); // cut Valparaíso's coordinates
    // With no outline bytes the geometry still serves cities: the two resources are read
    // independently of each other.
    const auto geo = MapGeometry::build({}, data);
    QVERIFY(geo->hasCities());
    const auto point = geo->findCity(code, MapProjection::searchForm(name));
    // Comparing the presence first means the optional is dereferenced below only when it holds a
    // point.
    QCOMPARE(point.has_value(), found);
    if (found)
        QVERIFY(near(*point, MapProjection::fromHundredths(lon, lat)));
}

void TestMapData::framing_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QRectF>("fitRect");
    QTest::addColumn<double>("mapScale");
    QTest::addColumn<QPointF>("focus");
    QTest::addColumn<double>("scale");

    const QRectF fit(60, 40, 920, 400);
    // The southern edge lies on the equator, where y is 0, so the height is just the negated y of
    // 40° north, about 0.763.
    const double mainlandH = -at(0, 40).y();
    // The centre is taken in map units, halfway between the projected edges. That is not the
    // projection of 20° north, because Mercator stretches towards the poles.
    const QPointF mainland((60 * kDeg) / 2, at(0, 40).y() / 2);
    const QPointF islandCentre(71 * kDeg, at(0, 2).y() / 2);

    // The part must fit into 85% of the rectangle both ways. Height allows 0.85 * 400 / 0.763 =
    // 446 and width 0.85 * 920 / 1.047 = 747, so the smaller one, the height, decides.
    QTest::newRow("mainland holds the point")
        << "XA" << at(10, 5) << fit << 900.0 << mainland << 0.85 * 400 / mainlandH;
    // The island is about 0.035 units high and would fit at a scale near 9700, far above the
    // closest zoom of 900 passed in.
    QTest::newRow("island holds the point: small part clamps at the closest zoom")
        << "XA" << at(71, 1) << fit << 900.0 << islandCentre << 900.0;
    // The point lies in the gap between mainland and island, so no box contains it and the part
    // with the largest extent is framed instead.
    QTest::newRow("no part holds it: largest part")
        << "XA" << at(65, 30) << fit << 900.0 << mainland << 0.85 * 400 / mainlandH;
    // The boxes are grown by 0.0001 before the containment test.
    QTest::newRow("just outside the island box still holds")
        << "XA" << QPointF(72 * kDeg + 0.00009, at(0, 1).y()) << fit << 900.0 << islandCentre << 900.0;
    // The same case fits at 446, but mapScale is the upper bound and wins. The focus does not
    // change when the scale is capped.
    QTest::newRow("a lower closest zoom caps the scale")
        << "XA" << at(10, 5) << fit << 300.0 << mainland << 300.0;
    // The height of about 3.05 units would need a scale of 111, so the lower bound of 140 applies
    // and the country overflows the 85% margin.
    QTest::newRow("huge country clamps at 140")
        << "XH" << at(0, 0) << fit << 900.0 << QPointF(0, (at(0, -60).y() + at(0, 70).y()) / 2) << 140.0;
    QTest::newRow("tiny country clamps at 900")
        << "XT" << at(6.005, 45.005) << fit << 900.0
        << QPointF(6.005 * kDeg, (at(0, 45).y() + at(0, 45.01).y()) / 2) << 900.0;
    // With no rectangle to fit into, the inputs come back unchanged: the point as the focus and
    // mapScale as the scale.
    QTest::newRow("empty fit rect: point and map scale")
        << "XA" << at(10, 5) << QRectF() << 900.0 << at(10, 5) << 900.0;
    QTest::newRow("unknown country: point and map scale")
        << "ZZ" << at(10, 5) << fit << 900.0 << at(10, 5) << 900.0;
    // XF is two points on the same latitude, so its box has no height. Dividing by that height
    // would give no usable scale, so it is handled like an unknown country.
    QTest::newRow("flat outline: point and map scale")
        << "XF" << at(1, 1) << fit << 900.0 << at(1, 1) << 900.0;
}

void TestMapData::framing()
{
    QFETCH(QString, code);
    QFETCH(QPointF, point);
    QFETCH(QRectF, fitRect);
    QFETCH(double, mapScale);
    QFETCH(QPointF, focus);
    QFETCH(double, scale);
    const auto geo = MapGeometry::build(world({twoParts(),
                                               {"XH", {box(-17000, -6000, 17000, 7000)}},
                                               {"XT", {box(600, 4500, 601, 4501)}},
                                               {"XF", {{QPoint(0, 100), QPoint(500, 100)}}}}),
                                        {});
    // frameFor hands back two results: the scale as its return value and the focus through this
    // pointer.
    QPointF f;
    const double s = MapCamera::frameFor(geo.get(), code, point, fitRect, mapScale, &f);
    QVERIFY2(std::abs(s - scale) < 1e-6, qPrintable(QStringLiteral("scale %1, want %2").arg(s).arg(scale)));
    QVERIFY2(near(f, focus, 1e-7), qPrintable(QStringLiteral("focus %1,%2").arg(f.x()).arg(f.y())));
}

void TestMapData::anchor()
{
    // With the flag set and a usable rectangle the anchor is the rectangle's centre: 60 + 920 / 2
    // = 520 and 40 + 400 / 2 = 240.
    QCOMPARE(MapCamera::anchor(QRectF(60, 40, 920, 400), true, 1040, 680, 0), QPointF(520, 240));
    // With the flag off the rectangle is ignored. The anchor goes to half the width, 520, and 36%
    // of the height, 244.8.
    QCOMPARE(MapCamera::anchor(QRectF(60, 40, 920, 400), false, 1040, 680, 0), QPointF(520, 0.36 * 680));
    // With no rectangle, a positive last argument sets y directly while x stays at half the width.
    QCOMPARE(MapCamera::anchor(QRectF(), true, 1040, 680, 150), QPointF(520, 150));
    // A rectangle of zero width counts as empty, and the negative last argument is not used as y
    // either, so y falls back to 0.36 * 500 = 180.
    QCOMPARE(MapCamera::anchor(QRectF(60, 40, 0, 400), true, 1000, 500, -3), QPointF(500, 180));
}

void TestMapData::corruptResources_data()
{
    QTest::addColumn<QByteArray>("worldBytes");
    QTest::addColumn<QByteArray>("cityBytes");
    QTest::addColumn<bool>("hasWorld");
    QTest::addColumn<QStringList>("countries");
    QTest::addColumn<bool>("hasCities");
    QTest::addColumn<bool>("findsOslo");

    // The header takes 7 bytes: magic 4, version 1, country count 2. NO follows with 12 bytes
    // before its ring, a point count of 2 bytes and four points of 4 bytes each. The cut positions
    // below are sums of these sizes, so a change of the format means reworking them.
    const QByteArray goodWorld = world({{"NO", {box(500, 5800, 3100, 7100)}}, twoParts()});
    const QByteArray goodCities = cities({{"NO", {{"oslo", 5991, 1075}}}});
    const QStringList both{"NO", "XA"};

    QTest::newRow("both good") << goodWorld << goodCities << true << both << true << true;
    QTest::newRow("missing/empty") << QByteArray() << QByteArray() << false << QStringList() << false
                                   << false;
    // A header that doesn't match rejects the resource as a whole, so the sound records behind it
    // are not used.
    QTest::newRow("wrong magic") << world({twoParts()}, 1, "OGEX") << cities({}, 1, "OCTX") << false
                                 << QStringList() << false << false;
    QTest::newRow("version 0") << world({twoParts()}, 0) << cities({}, 0) << false << QStringList() << false
                               << false;
    QTest::newRow("version 2") << world({twoParts()}, 2) << cities({}, 2) << false << QStringList() << false
                               << false;
    QTest::newRow("header cut before the count")
        << goodWorld.left(6) << goodCities.left(6) << false << QStringList() << false << false;
    // The header is complete and promises records that aren't there. That still counts as a loaded
    // resource, just one with no countries and no cities.
    QTest::newRow("header only") << goodWorld.left(7) << goodCities.left(7) << true << QStringList() << true
                                 << false;
    // One byte of XA's two-letter code is left. The reader stops there and keeps NO, which was
    // complete.
    QTest::newRow("second country cut in its code")
        << goodWorld.left(7 + 12 + 2 + 16 + 1) << goodCities << true << QStringList{"NO"} << true << true;
    // The cut falls in the island's ring, the last one of XA. The whole country is dropped
    // although its mainland ring was intact, so a country is never listed with parts missing.
    QTest::newRow("second country cut in a ring")
        << goodWorld.left(goodWorld.size() - 5) << goodCities << true << QStringList{"NO"} << true << true;
    QTest::newRow("first country cut in its point count")
        << goodWorld.left(7 + 12 + 1) << goodCities << true << QStringList() << true << true;

    // Bytes 5 and 6 are the country count, here raised to 65535. The count is only an upper limit:
    // reading ends with the data and both real countries survive.
    QByteArray bigCount = goodWorld;
    bigCount[5] = char(0xff);
    bigCount[6] = char(0xff);
    QTest::newRow("country count past the data") << bigCount << goodCities << true << both << true << true;

    // Counts are stored low byte first, so the byte changed below is the high one and turns 4 into
    // 0xff04. With NO as the sole country, dropping it leaves an empty list.
    QByteArray bigRing = world({{"NO", {box(500, 5800, 3100, 7100)}}});
    bigRing[7 + 12 + 1] = char(0xff); // point count 0xff04, with 16 bytes of points
    QTest::newRow("point count past the data")
        << bigRing << goodCities << true << QStringList() << true << true;

    // An index entry is 8 bytes: code 2, offset 4, city count 2. The byte set here is the top one
    // of the offset, so a sum made in too small an integer type could wrap round.
    QByteArray farOffset = goodCities;
    farOffset[7 + 2 + 3] = char(0x7f); // offset ~2 GB
    QTest::newRow("city offset past the data") << goodWorld << farOffset << true << both << true << false;

    // Byte 6 of the entry is the low byte of its city count, so one city becomes 255. Oslo is the
    // first record and is found before the data runs out.
    QByteArray bigCityCount = goodCities;
    bigCityCount[7 + 6] = char(0xff);
    QTest::newRow("city count past the data") << goodWorld << bigCityCount << true << both << true << true;

    QByteArray bigIndex = goodCities;
    bigIndex[5] = char(0xff);
    QTest::newRow("index count past the data") << goodWorld << bigIndex << true << both << true << true;

    // Past the header and the single index entry of 8 bytes lies the name length of the first
    // city. At 255 the record can't be complete, so Oslo is lost while the index still counts as
    // loaded.
    QByteArray longName = goodCities;
    longName[7 + 8] = char(0xff); // name length runs past the end
    QTest::newRow("city name past the data") << goodWorld << longName << true << both << true << false;

    QTest::newRow("index cut") << goodWorld << goodCities.left(7 + 5) << true << both << true << false;
}

void TestMapData::corruptResources()
{
    QFETCH(QByteArray, worldBytes);
    QFETCH(QByteArray, cityBytes);
    QFETCH(bool, hasWorld);
    QFETCH(QStringList, countries);
    QFETCH(bool, hasCities);
    QFETCH(bool, findsOslo);

    // Exact-size copies, so a read past the end lands outside the allocation under ASan.
    std::vector<char> w(worldBytes.begin(), worldBytes.end());
    // fromRawData borrows these buffers without copying. They are declared before the geometry, so
    // they are destroyed after it.
    std::vector<char> c(cityBytes.begin(), cityBytes.end());
    const auto geo = MapGeometry::build(QByteArray::fromRawData(w.data(), qsizetype(w.size())),
                                        QByteArray::fromRawData(c.data(), qsizetype(c.size())));
    // Even for unusable bytes build returns an object and not null, so callers ask hasWorld and
    // hasCities instead of testing the pointer.
    QCOMPARE(geo->hasWorld(), hasWorld);
    QCOMPARE(geo->countryCodes(), countries);
    QCOMPARE(geo->hasCities(), hasCities);
    QCOMPARE(geo->findCity("NO", "oslo").has_value(), findsOslo);
    // The grid is the same in every row, bad resources included, because it doesn't depend on the
    // files.
    QCOMPARE(geo->graticule().elementCount(), (37 + 17) * 2);
    for (const QString &code : countries)
        QVERIFY(!geo->subpathBoxes(code).empty());
}

// The file is deleted between two requests, so a second read could not return the outlines. The
// callbacks are counted to show when, and for whom, they run.
void TestMapData::loaderReadsFilesOnce()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.path(), "world50m.bin", world({twoParts()})));
    // Tasks posted to this queue run when runPending is called and not before, which lets the test
    // look at the state in between.
    VirtualTime vt;
    MapLoader loader(dir.path());
    QObject first, second;
    int ready = 0;
    loader.load(&vt, &first, [&] { ++ready; });
    // Waits for the background reading. It does not deliver the ready callbacks, which stay on the
    // queue.
    loader.waitForIdle();
    const auto geometry = loader.geometry();
    QVERIFY(geometry && geometry->hasWorld());
    QVERIFY(!geometry->hasCities()); // citycoords.bin is missing

    // A later request finds the outlines loaded and does not read again.
    QVERIFY(QFile::remove(QDir(dir.path()).filePath("world50m.bin")));
    loader.load(&vt, &second, [&] { ++ready; });
    loader.waitForIdle();
    // The pointers are compared, so this passes when the second request is answered with the
    // geometry already held, not with an equal copy.
    QCOMPARE(loader.geometry(), geometry);

    // The ready notices run on the main queue, and not for a context that is gone.
    QCOMPARE(ready, 0);
    {
        // This context dies at the closing brace, while its notice is still undelivered. Were the
        // notice run all the same, ready would end at 102 instead of 2.
        QObject gone;
        loader.load(&vt, &gone, [&] { ready += 100; });
        loader.waitForIdle();
    }
    vt.runPending();
    QCOMPARE(ready, 2);
}

void TestMapData::viewProjectsWithPartialResources()
{
    // Outlines only: a country is pinned at the centre of its outline's box.
    QTemporaryDir outlinesOnly;
    QVERIFY(writeFile(outlinesOnly.path(), "world50m.bin", world({{"DE", {box(600, 4700, 1500, 5500)}}})));
    QVERIFY(
        writeFile(outlinesOnly.path(), "citycoords.bin", cities({{"DE", {{"frankfurt", 5011, 868}}}}, 7)));
    // One queue serves both halves of the test, so it has to outlive both loaders and both views.
    VirtualTime vt;
    {
        MapLoader loader(outlinesOnly.path());
        // load is not called by the test: creating the view is what asks for the resources. The
        // wait and runPending then bring them to the view, and without both it would have nothing
        // to project with.
        OstrelMapView view(&vt, &vt, &loader);
        loader.waitForIdle();
        vt.runPending();
        // The code is given in lower case and the state reports DE, so the view normalises it
        // before looking it up. The second half does the same with spaces around the code.
        view.setCountryCode("de");
        QPointF p;
        QVERIFY(view.project(&p));
        QVERIFY(near(p, QPointF(10.5 * kDeg, (at(0, 47).y() + at(0, 55).y()) / 2)));
        QCOMPARE(view.state().code, QStringLiteral("DE"));
    }

    // Cities only: pins still land on cities, and the map stays empty.
    QTemporaryDir citiesOnly;
    // The wrong magic makes the outlines unusable although the file exists and can be read, so the
    // test covers a refused file and not a missing one.
    QVERIFY(writeFile(citiesOnly.path(), "world50m.bin",
                      world({{"DE", {box(600, 4700, 1500, 5500)}}}, 1, "XGEO")));
    QVERIFY(
        writeFile(citiesOnly.path(), "citycoords.bin",
                  cities({{"DE", {{"frankfurtoder", 5234, 1455}, {"frankfurt", 5011, 868}}}, {"FR", {}}})));
    {
        // The first loader and view are gone by now because of their own block, so nothing loaded
        // there can help this half.
        MapLoader loader(citiesOnly.path());
        OstrelMapView view(&vt, &vt, &loader);
        loader.waitForIdle();
        vt.runPending();
        QPointF p;
        view.setCountryCode(" DE ");
        QVERIFY(view.project(&p));
        QVERIFY(near(p, MapProjection::fromHundredths(868, 5011)));
        view.setCountryCode("FR"); // indexed, no Paris, no outline
        QVERIFY(!view.project(&p));
        QVERIFY(!view.state().dotVisible);
        // Clearing the country also clears the stored code to a null string, which isNull tells
        // apart from a merely empty one.
        view.setCountryCode("");
        QVERIFY(!view.project(&p));
        QVERIFY(view.state().code.isNull());
    }
}

void TestMapData::realResources()
{
    VirtualTime vt; // outlives the loader, whose jobs post to it
    MapLoader loader(sourceResources());
    // No context and an empty callback: this request just starts the reading, and the result is
    // picked up through geometry() after the wait.
    loader.load(&vt, nullptr, [] {});
    loader.waitForIdle();
    const auto geo = loader.geometry();
    QVERIFY(geo && geo->hasWorld() && geo->hasCities());

    // Every default city is in the data under its search form, not found by a prefix.
    const auto &defaults = OstrelMapView::anchorCities();
    QCOMPARE(defaults.size(), 60);
    // Keys are country codes and values are city names as shown to people, hence the conversion to
    // search form before the lookup.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        QVERIFY2(geo->hasCountry(it.key()), qPrintable(it.key()));
        QVERIFY2(geo->findCity(it.key(), MapProjection::searchForm(it.value())), qPrintable(it.value()));
    }

    // The pin of a country alone sits at its default city: Germany at Frankfurt am Main.
    OstrelMapView view(&vt, &vt, &loader);
    // The view makes a request of its own, so its notice has to be waited for and delivered too,
    // even though the data is already loaded.
    loader.waitForIdle();
    vt.runPending();
    struct Case
    {
        const char *code;
        const char *city;
        double lon, lat;
    };
    // An empty city asks for the country's default one. UK and GB must land on the same spot, so
    // both spellings of the code are accepted.
    const Case cases[] = {
        {"DE", "", 8.68, 50.12},   {"UK", "", -0.13, 51.51},
        {"GB", "", -0.13, 51.51},  {"BR", "São Paulo", -46.64, -23.55},
        {"US", "", -74.01, 40.71}, {"NO", "Bergen", 5.32, 60.39},
        {"FR", "", 2.35, 48.85},   {"XK", "Pristina", 21.17, 42.67},
    };
    for (const Case &c : cases) {
        view.setCountryCode(c.code, c.city);
        QPointF p;
        QVERIFY(view.project(&p));
        // The tolerance of 0.005 map units is about 0.29° of longitude: enough for coordinates
        // rounded to two decimals, yet far too little to mistake one of these cities for another.
        QVERIFY2(near(p, at(c.lon, c.lat), 0.005), qPrintable(QString(c.code) + " " + c.city));
    }

    // A country the default table lacks goes to a known city or its outline's centre.
    view.setCountryCode("LU");
    QPointF p;
    QVERIFY(view.project(&p));
    QVERIFY(geo->countryBounds("LU")->contains(p));
}

// Every coarser level keeps a subset of the finer level's points, in order, with each ring's
// first point, drops points, and leaves no dropped point farther than its tolerance from the
// chord between the kept points around it.
void TestMapData::simplifiedOutlines()
{
    VirtualTime vt;
    MapLoader loader(sourceResources());
    loader.load(&vt, nullptr, [] {});
    loader.waitForIdle();
    const auto geo = loader.geometry();
    QVERIFY(geo && geo->hasWorld());
    const MapGeometry::Detail &full = geo->detailFor(0);
    // ringStarts has one entry more than there are rings. Ring r covers the points from
    // ringStarts[r] up to but not including ringStarts[r + 1], and the extra entry closes the last
    // ring.
    const size_t rings = full.ringStarts.size() - 1;
    const MapGeometry::Detail *finer = &full;
    for (double tolerance : {0.0004, 0.0008, 0.0016, 0.0032}) {
        const MapGeometry::Detail &level = geo->detailFor(tolerance);
        QCOMPARE(level.tolerance, tolerance);
        // Rings keep their index at every level, and none is removed however small it gets. The
        // loop below needs this to compare ring by ring.
        QCOMPARE(level.ringStarts.size(), full.ringStarts.size());
        QVERIFY2(level.points.size() < finer->points.size(), qPrintable(QString::number(tolerance)));
        for (size_t ring = 0; ring < rings; ++ring) {
            const QPointF *kept = level.points.data() + level.ringStarts[ring];
            const int keptCount = level.ringStarts[ring + 1] - level.ringStarts[ring];
            const QPointF *from = finer->points.data() + finer->ringStarts[ring];
            const int fromCount = finer->ringStarts[ring + 1] - finer->ringStarts[ring];
            QVERIFY(keptCount <= fromCount);
            // The kept count is also 0 here, because of the check above, so the first points must
            // not be read.
            if (fromCount == 0)
                continue;
            QVERIFY(keptCount > 0 && kept[0] == from[0]);
            // Walks the finer ring once and moves k on at each match. For A B C D with A C kept, k
            // reaches 1 at A and 2 at C, so the order is confirmed. It falls short if a kept point
            // is missing or out of order.
            int k = 0;
            for (int i = 0; i < fromCount && k < keptCount; ++i)
                if (from[i] == kept[k])
                    ++k;
            QVERIFY2(k == keptCount, qPrintable(QStringLiteral("ring %1 at %2").arg(ring).arg(tolerance)));

            // Against the full outline: each point lies near the chord of the kept pair around it.
            const QPointF *all = full.points.data() + full.ringStarts[ring];
            const int allCount = full.ringStarts[ring + 1] - full.ringStarts[ring];
            int next = 0; // index in `kept` of the next kept point to meet
            for (int i = 0; i < allCount; ++i) {
                // The first point of a ring is kept at every level, so i = 0 matches and next is
                // at least 1 before kept[next - 1] is read below.
                if (next < keptCount && all[i] == kept[next]) {
                    ++next;
                    continue;
                }
                const QPointF a = kept[next - 1];
                // Past the last kept point the chord closes the ring. With 3 kept points and next
                // at 3, the index wraps to 0.
                const QPointF b = kept[next % keptCount];
                const QPointF ab = b - a, ap = all[i] - a;
                const double len2 = QPointF::dotProduct(ab, ab);
                // t is the nearest place on the chord, limited to its two ends. When a ring has
                // one kept point, a and b coincide, len2 is 0, and the distance is simply measured
                // to a.
                const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(ap, ab) / len2, 0.0, 1.0) : 0.0;
                const QPointF off = ap - ab * t;
                // The factor allows for rounding in the arithmetic, not for a looser
                // simplification.
                QVERIFY2(std::hypot(off.x(), off.y()) <= tolerance * (1 + 1e-9),
                         qPrintable(QStringLiteral("ring %1 point %2 at %3").arg(ring).arg(i).arg(tolerance)));
            }
        }
        finer = &level;
    }
}

void TestMapData::detailLevelsInData()
{
    QFile file(QDir(sourceResources()).filePath("world50m.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // The file carries the levels today's simplification gives, so loading need not simplify.
    QVERIFY2(MapGeometry::withDetailLevels(stored) == stored, "stale levels: run tools/mapgen/generate");
    // The levels are a block at the end, after the country records. Searching from the back finds
    // that block even if the same four bytes occur among the coordinates, and the check for > 0
    // also rules out -1, not found.
    const qsizetype block = stored.lastIndexOf("OLVL");
    QVERIFY(block > 0);
    const auto read = MapGeometry::build(stored, {});
    // Cutting at the block leaves the plain records, so build has to simplify by itself. The two
    // geometries must then agree point for point.
    const auto computed = MapGeometry::build(stored.left(block), {});
    QVERIFY(read->levelsFromData());
    QVERIFY(!computed->levelsFromData());
    QCOMPARE(read->countryCodes(), computed->countryCodes());
    QVERIFY(sameDetails(*read, *computed));
    // Outlines cut short or unusable get no levels written.
    QVERIFY(MapGeometry::withDetailLevels(stored.left(1000)).isEmpty());
    // Byte 4 is the version, replaced here by 2. Where build would give a geometry without
    // countries, withDetailLevels answers with an empty array.
    QVERIFY(MapGeometry::withDetailLevels("OGEO\x02" + stored.mid(5)).isEmpty());
}

void TestMapData::damagedDetailLevels_data()
{
    const QByteArray records =
        world({{"XA", {wiggly(1000, 2000), box(3000, 0, 3100, 100)}}, {"XB", {wiggly(-4000, -1000)}}});
    const QByteArray good = MapGeometry::withDetailLevels(records);
    // Stops before the rows are made if no levels were written, since the edits below index into
    // that block.
    QVERIFY(good.size() > records.size());
    // Counted from here: magic at 0, version at 4, level count at 5, 32 bytes of tolerances from
    // 6, point count from 38 and one byte per point from 42.
    const qsizetype at = records.size(); // magic, version, level count, tolerances, point count, levels
    // Each call works on its own copy, so a row differs from the good bytes in exactly one place.
    auto changed = [&good](qsizetype pos, char value) {
        QByteArray b = good;
        b[pos] = value;
        return b;
    };
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fromData");
    QTest::newRow("intact") << good << true;
    QTest::newRow("records only") << records << false;
    QTest::newRow("other magic") << changed(at, 'X') << false;
    QTest::newRow("other version") << changed(at + 4, 2) << false;
    QTest::newRow("other level count") << changed(at + 5, 3) << false;
    // Flipping the lowest bit of one byte is enough to have the block refused: the stored
    // tolerances must match exactly, not nearly.
    QTest::newRow("other tolerance") << changed(at + 6, char(good[at + 6] ^ 1)) << false;
    QTest::newRow("other point count") << changed(at + 38, char(good[at + 38] + 1)) << false;
    // This is the byte of the second point. There are five levels counting the full outline, 0 to
    // 4, so 5 names one that doesn't exist.
    QTest::newRow("level out of range") << changed(at + 42 + 1, 5) << false;
    // The byte at 42 belongs to the first point of the first ring. That point has to stay at all
    // levels, so a value that would drop it makes the block invalid though it is within range.
    QTest::newRow("ring start dropped") << changed(at + 42, 3) << false;
    QTest::newRow("cut short") << good.chopped(1) << false;
    // The cut falls inside the tolerances, so the block's own header can't be read in full.
    QTest::newRow("header cut short") << good.left(at + 20) << false;
}

void TestMapData::damagedDetailLevels()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fromData);
    // These must be the same records as in the data function, since the rows are compared with
    // what is computed from them here.
    const QByteArray records =
        world({{"XA", {wiggly(1000, 2000), box(3000, 0, 3100, 100)}}, {"XB", {wiggly(-4000, -1000)}}});
    const auto computed = MapGeometry::build(records, {});
    // The fixture's levels differ from one another, so reading the wrong ones would show.
    QVERIFY(computed->detailFor(0.0004).points.size() < computed->detailFor(0).points.size());
    QVERIFY(computed->detailFor(0.0032).points.size() < computed->detailFor(0.0004).points.size());

    std::vector<char> exact(bytes.begin(), bytes.end());
    const auto geo = MapGeometry::build(QByteArray::fromRawData(exact.data(), qsizetype(exact.size())), {});
    QCOMPARE(geo->levelsFromData(), fromData);
    // Damage to the levels doesn't touch the country records in front of them, so both countries
    // are still there.
    QCOMPARE(geo->countryCodes(), QStringList({"XA", "XB"}));
    // Damaged levels are worked out again, never half used.
    QVERIFY(sameDetails(*geo, *computed));
}

void TestMapData::inventoryLocations()
{
    // Every country and city the sandbox's server list offers lands on the map, inside its country.
    QFile file(QDir(qEnvironmentVariable("OSTREL_SOURCE_DIR")).filePath("sandbox/data/inventory.json"));
    // The inventory is optional in a source tree, so its absence skips the test instead of failing
    // it.
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("no sandbox inventory in this tree");
    const QJsonArray countries =
        QJsonDocument::fromJson(file.readAll()).object().value("countries").toArray();
    // Broken JSON or a missing key yields an empty array, and the loops below would then pass
    // without checking anything.
    QVERIFY(!countries.isEmpty());
    // A resource that can't be opened is passed on as empty bytes. The test then fails at the
    // first country, with its code in the message.
    const auto geo = MapGeometry::build(
        [] {
            QFile f(QDir(sourceResources()).filePath("world50m.bin"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }(),
        [] {
            QFile f(QDir(sourceResources()).filePath("citycoords.bin"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }());
    for (const QJsonValue &c : countries) {
        const QString code = c.toObject().value("country").toString();
        // These bounds are the box around the whole country, so the check below catches a city in
        // the wrong part of the world but not one just across a border.
        const auto outline = geo->countryBounds(code);
        QVERIFY2(outline, qPrintable(code));
        // A city may sit on the coast just outside the simplified outline: allow a little slack.
        const QRectF box = outline->adjusted(-0.02, -0.02, 0.02, 0.02);
        for (const QJsonValue &city : c.toObject().value("cities").toArray()) {
            const QString name = city.toObject().value("name").toString();
            // The lookup accepts a prefix match as well, so the position check that follows also
            // guards against a similar name being picked up.
            const auto p = geo->findCity(code, MapProjection::searchForm(name));
            QVERIFY2(p, qPrintable(code + " " + name));
            QVERIFY2(box.contains(*p), qPrintable(code + " " + name));
        }
    }
}

// QTEST_MAIN supplies main() and the application object. The moc output is included below it
// because a class with Q_OBJECT defined in a .cpp file has no header for moc to work from.
QTEST_MAIN(TestMapData)
#include "tst_mapdata.moc"
