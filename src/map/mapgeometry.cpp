#include "map/mapgeometry.h"

#include "map/mapprojection.h"

#include <QSet>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>

namespace {

// Bounds-checked little-endian reads; callers ask need() before reading.
class Reader
{
public:
    explicit Reader(const QByteArray &data)
        : m_data(reinterpret_cast<const uchar *>(data.constData())), m_size(data.size())
    {
    }
    bool need(qsizetype n) const { return n >= 0 && m_size - m_pos >= n; }
    qsizetype pos() const { return m_pos; }
    void skip(qsizetype n) { m_pos += n; }
    quint8 u8() { return m_data[m_pos++]; }
    quint16 u16()
    {
        const quint16 v = quint16(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    qint16 i16() { return qint16(u16()); }
    quint32 u32()
    {
        const quint32 lo = u16();
        const quint32 hi = u16();
        return lo | (hi << 16);
    }
    quint64 u64()
    {
        const quint64 lo = u32();
        const quint64 hi = u32();
        return lo | (hi << 32);
    }
    const uchar *here() const { return m_data + m_pos; }
    QString code()
    {
        const QString c = QString::fromLatin1(reinterpret_cast<const char *>(m_data + m_pos), 2);
        m_pos += 2;
        return c;
    }
    bool header(const char *magic)
    {
        if (!need(7) || std::memcmp(m_data, magic, 4) != 0 || m_data[4] != 1)
            return false;
        m_pos = 5;
        return true;
    }

private:
    const uchar *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// The coarser detail levels: each halves the detail of the one before; the view picks by its scale.
constexpr double kTolerances[] = {0.0004, 0.0008, 0.0016, 0.0032};
constexpr int kCoarseLevels = int(std::size(kTolerances));

// The block after the country records that holds, for every outline point in file order, how
// many of the coarser levels keep it.
constexpr char kLevelsMagic[] = "OLVL";
constexpr int kLevelsVersion = 1;

double signedArea(const QPointF *p, int n)
{
    double a = 0;
    for (int i = 0; i < n; ++i) {
        const QPointF &u = p[i];
        const QPointF &v = p[(i + 1) % n];
        a += u.x() * v.y() - v.x() * u.y();
    }
    return a;
}

// Douglas-Peucker on a closed ring for every tolerance at once. Which point splits a span does
// not depend on the tolerance, only whether the span is split, so one pass at the finest
// tolerance gives each point the largest squared tolerance below which it stays: its distance
// from its span's chord, capped by the span's own. The first point and the one farthest from it
// always stay.
void keepLevels(const QPointF *p, int n, double finest2, std::vector<double> &level)
{
    constexpr double always = std::numeric_limits<double>::infinity();
    level.assign(size_t(n), n <= 4 ? always : 0.0);
    if (n <= 4)
        return;
    int far = 0;
    double farDist = -1;
    for (int i = 1; i < n; ++i) {
        const QPointF d = p[i] - p[0];
        const double dist = d.x() * d.x() + d.y() * d.y();
        if (dist > farDist) {
            farDist = dist;
            far = i;
        }
    }
    level[0] = level[size_t(far)] = always;
    struct Span
    {
        int a, b; // index n stands for point 0
        double cap;
    };
    std::vector<Span> stack{{0, far, always}, {far, n, always}};
    while (!stack.empty()) {
        const Span span = stack.back();
        stack.pop_back();
        const int a = span.a, b = span.b;
        if (b - a < 2)
            continue;
        const QPointF pa = p[a];
        const QPointF pb = p[b % n];
        const QPointF ab = pb - pa;
        const double len2 = ab.x() * ab.x() + ab.y() * ab.y();
        int worst = -1;
        double worstDist = finest2;
        for (int i = a + 1; i < b; ++i) {
            const QPointF ap = p[i] - pa;
            double dist;
            if (len2 <= 0) {
                dist = ap.x() * ap.x() + ap.y() * ap.y();
            } else {
                const double t = std::clamp((ap.x() * ab.x() + ap.y() * ab.y()) / len2, 0.0, 1.0);
                const QPointF off = ap - ab * t;
                dist = off.x() * off.x() + off.y() * off.y();
            }
            if (dist > worstDist) {
                worstDist = dist;
                worst = i;
            }
        }
        if (worst >= 0) {
            const double cap = std::min(worstDist, span.cap);
            level[size_t(worst)] = cap;
            stack.push_back({a, worst, cap});
            stack.push_back({worst, b, cap});
        }
    }
}

} // namespace

std::shared_ptr<const MapGeometry> MapGeometry::build(const QByteArray &world, const QByteArray &cities)
{
    auto geo = std::make_shared<MapGeometry>();
    geo->buildGraticule();
    geo->readCities(cities);
    geo->readWorld(world);
    std::vector<quint8> levels;
    geo->m_levelsFromData = geo->readLevels(world, levels);
    if (!geo->m_levelsFromData)
        geo->computeLevels(levels);
    geo->buildDetails(levels);
    return geo;
}

QByteArray MapGeometry::withDetailLevels(const QByteArray &world)
{
    MapGeometry geo;
    geo.readWorld(world);
    if (!geo.m_hasWorld || geo.m_recordsEnd < 0)
        return {};
    std::vector<quint8> levels;
    geo.computeLevels(levels);
    QByteArray out = world.left(geo.m_recordsEnd);
    out.append(kLevelsMagic, 4);
    out.append(char(kLevelsVersion));
    out.append(char(kCoarseLevels));
    auto put = [&out](quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    for (double tolerance : kTolerances)
        put(std::bit_cast<quint64>(tolerance), 8);
    put(levels.size(), 4);
    out.append(reinterpret_cast<const char *>(levels.data()), qsizetype(levels.size()));
    return out;
}

void MapGeometry::buildGraticule()
{
    for (int lon = -180; lon <= 180; lon += 10) {
        m_graticule.moveTo(MapProjection::toMap(lon, -85));
        m_graticule.lineTo(MapProjection::toMap(lon, 85));
    }
    for (int lat = -80; lat <= 80; lat += 10) {
        m_graticule.moveTo(MapProjection::toMap(-180, lat));
        m_graticule.lineTo(MapProjection::toMap(180, lat));
    }
}

void MapGeometry::readCities(const QByteArray &cities)
{
    Reader r(cities);
    if (!r.header("OCTY"))
        return;
    const int count = r.u16();
    for (int i = 0; i < count && r.need(8); ++i) {
        const QString code = r.code();
        CityRange range;
        range.offset = r.u32();
        range.count = r.u16();
        m_cityIndex.insert(code, range);
    }
    // A deep copy: the caller's bytes may be a raw view that does not outlive this call.
    m_cityBytes = QByteArray(cities.constData(), cities.size());
    m_hasCities = true;
}

void MapGeometry::readWorld(const QByteArray &world)
{
    Reader r(world);
    if (!r.header("OGEO"))
        return;
    const int count = r.u16();
    // Each point takes four bytes, so this is never short.
    m_points.reserve(size_t(world.size() / 4));
    // The Mercator ordinate by latitude in hundredths of a degree, worked out once per latitude:
    // the outlines share latitudes heavily and a logarithm of a tangent is costly.
    constexpr int kLatRange = 9000;
    std::vector<double> latY(2 * kLatRange + 1, std::numeric_limits<double>::quiet_NaN());
    QSet<QByteArray> seen; // ring data already in the land layer (one country under two codes)
    int i = 0;
    bool complete = true;
    for (; i < count && r.need(12); ++i) {
        const QString code = r.code();
        r.skip(8);
        const int ringCount = r.u16();
        const qsizetype dataStart = r.pos();

        // Read the rings into the flat store; a record cut short by the end of the data is dropped.
        const int firstRing = int(m_ringStarts.size()) - 1;
        const size_t pointsBefore = m_points.size();
        double cMinX = 0, cMinY = 0, cMaxX = 0, cMaxY = 0; // the country's box
        bool anyPoint = false;
        for (int ring = 0; ring < ringCount; ++ring) {
            if (!r.need(2)) {
                complete = false;
                break;
            }
            const int n = r.u16();
            if (!r.need(qsizetype(n) * 4)) {
                complete = false;
                break;
            }
            QRectF box;
            double minX = 0, minY = 0, maxX = 0, maxY = 0;
            for (int k = 0; k < n; ++k) {
                const int lon = r.i16();
                const int lat = r.i16();
                QPointF p;
                if (lat >= -kLatRange && lat <= kLatRange) {
                    double &y = latY[size_t(lat + kLatRange)];
                    if (std::isnan(y))
                        y = MapProjection::fromHundredths(0, lat).y();
                    p = QPointF(lon / 100.0 * std::numbers::pi / 180.0, y); // as toMap() does
                } else {
                    p = MapProjection::fromHundredths(lon, lat);
                }
                if (k == 0) {
                    minX = maxX = p.x();
                    minY = maxY = p.y();
                } else {
                    minX = std::min(minX, p.x());
                    maxX = std::max(maxX, p.x());
                    minY = std::min(minY, p.y());
                    maxY = std::max(maxY, p.y());
                }
                m_points.push_back(p);
            }
            if (n > 0) {
                box = QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
                cMinX = anyPoint ? std::min(cMinX, minX) : minX;
                cMinY = anyPoint ? std::min(cMinY, minY) : minY;
                cMaxX = anyPoint ? std::max(cMaxX, maxX) : maxX;
                cMaxY = anyPoint ? std::max(cMaxY, maxY) : maxY;
                anyPoint = true;
            }
            m_ringStarts.push_back(int(m_points.size()));
            m_ringBoxes.push_back(box);
        }
        if (!complete) {
            m_points.resize(pointsBefore);
            m_ringStarts.resize(firstRing + 1);
            m_ringBoxes.resize(firstRing);
            break;
        }

        Country country;
        // Stored as a path's bounding rectangle is, so its centre is the same to the last bit.
        country.bounds = QRectF(cMinX, cMinY, cMaxX - cMinX, cMaxY - cMinY);
        country.firstRing = firstRing;
        country.ringCount = ringCount;
        country.firstPart = int(m_parts.size());
        double partArea = 0;
        for (int ring = firstRing; ring < firstRing + ringCount; ++ring) {
            const int start = m_ringStarts[ring];
            const int n = m_ringStarts[ring + 1] - start;
            if (n == 0)
                continue; // an empty ring is no subpath
            const QPointF *p = m_points.data() + start;

            // A ring winding against the part's outer ring and lying inside its box is a hole of it.
            const QRectF &box = m_ringBoxes[ring];
            const double area = signedArea(p, n);
            bool hole = false;
            if (m_parts.size() > size_t(country.firstPart)) {
                Part &part = m_parts.back();
                hole =
                    part.firstRing + part.ringCount == ring && partArea * area < 0 && part.box.contains(box);
                if (hole)
                    ++part.ringCount;
            }
            if (!hole) {
                m_parts.push_back(Part{box, ring, 1});
                partArea = area;
            }
        }
        country.partCount = int(m_parts.size()) - country.firstPart;

        const QByteArray ringData = world.mid(dataStart, r.pos() - dataStart);
        if (!seen.contains(ringData)) {
            seen.insert(ringData);
            for (int k = country.firstPart; k < country.firstPart + country.partCount; ++k)
                m_landParts.push_back(k);
        }
        m_countries.insert(code, country);
    }
    if (complete && i == count)
        m_recordsEnd = r.pos();
    m_hasWorld = true;
}

bool MapGeometry::readLevels(const QByteArray &world, std::vector<quint8> &levels) const
{
    if (m_recordsEnd < 0)
        return false;
    Reader r(world);
    r.skip(m_recordsEnd);
    constexpr qsizetype header = 4 + 1 + 1 + 8 * kCoarseLevels + 4;
    if (!r.need(header) || std::memcmp(r.here(), kLevelsMagic, 4) != 0)
        return false;
    r.skip(4);
    if (r.u8() != kLevelsVersion || r.u8() != kCoarseLevels)
        return false;
    // Levels worked out for other tolerances are no use.
    for (double tolerance : kTolerances)
        if (r.u64() != std::bit_cast<quint64>(tolerance))
            return false;
    const quint32 count = r.u32();
    if (count != m_points.size() || !r.need(qsizetype(count)))
        return false;
    const uchar *data = r.here();
    if (std::any_of(data, data + count, [](uchar v) { return v > kCoarseLevels; }))
        return false;
    // Every level keeps each ring's first point, so no ring loses its start.
    for (size_t ring = 0; ring + 1 < m_ringStarts.size(); ++ring)
        if (m_ringStarts[ring + 1] > m_ringStarts[ring] && data[m_ringStarts[ring]] != kCoarseLevels)
            return false;
    levels.assign(data, data + count);
    return true;
}

void MapGeometry::computeLevels(std::vector<quint8> &levels) const
{
    levels.assign(m_points.size(), 0);
    std::vector<double> keep;
    const int rings = int(m_ringStarts.size()) - 1;
    for (int ring = 0; ring < rings; ++ring) {
        const int start = m_ringStarts[size_t(ring)];
        const int n = m_ringStarts[size_t(ring) + 1] - start;
        keepLevels(m_points.data() + start, n, kTolerances[0] * kTolerances[0], keep);
        for (int i = 0; i < n; ++i) {
            int kept = 0;
            while (kept < kCoarseLevels && keep[size_t(i)] > kTolerances[kept] * kTolerances[kept])
                ++kept;
            levels[size_t(start + i)] = quint8(kept);
        }
    }
}

void MapGeometry::buildDetails(const std::vector<quint8> &levels)
{
    // A point is in the levels up to the count it was given (the tolerances grow).
    std::vector<size_t> sizes(kCoarseLevels, 0);
    for (quint8 kept : levels)
        for (int l = 0; l < kept; ++l)
            ++sizes[size_t(l)];
    m_details.resize(1 + kCoarseLevels);
    for (int l = 0; l < kCoarseLevels; ++l) {
        Detail &level = m_details[size_t(l) + 1];
        level.tolerance = kTolerances[l];
        level.points.reserve(sizes[size_t(l)]);
        level.ringStarts.reserve(m_ringStarts.size());
    }
    const int rings = int(m_ringStarts.size()) - 1;
    for (int ring = 0; ring < rings; ++ring) {
        const int start = m_ringStarts[size_t(ring)];
        const int end = m_ringStarts[size_t(ring) + 1];
        for (int i = start; i < end; ++i)
            for (int l = 1; l <= levels[size_t(i)]; ++l)
                m_details[size_t(l)].points.push_back(m_points[size_t(i)]);
        for (int l = 1; l <= kCoarseLevels; ++l)
            m_details[size_t(l)].ringStarts.push_back(int(m_details[size_t(l)].points.size()));
    }
    m_details[0].points = std::move(m_points);
    m_details[0].ringStarts = m_ringStarts;
    m_points = {};
}

const MapGeometry::Detail &MapGeometry::detailFor(double tolerance) const
{
    size_t best = 0;
    for (size_t i = 1; i < m_details.size(); ++i)
        if (m_details[i].tolerance <= tolerance)
            best = i;
    return m_details[best];
}

std::optional<QRectF> MapGeometry::countryBounds(const QString &code) const
{
    auto it = m_countries.constFind(code);
    if (it == m_countries.constEnd())
        return std::nullopt;
    return it->bounds;
}

std::vector<QRectF> MapGeometry::subpathBoxes(const QString &code) const
{
    std::vector<QRectF> boxes;
    auto it = m_countries.constFind(code);
    if (it == m_countries.constEnd())
        return boxes;
    for (int ring = it->firstRing; ring < it->firstRing + it->ringCount; ++ring)
        if (m_ringStarts[ring + 1] > m_ringStarts[ring])
            boxes.push_back(m_ringBoxes[ring]);
    return boxes;
}

std::pair<int, int> MapGeometry::countryParts(const QString &code) const
{
    auto it = m_countries.constFind(code);
    if (it == m_countries.constEnd())
        return {0, 0};
    return {it->firstPart, it->partCount};
}

QStringList MapGeometry::countryCodes() const
{
    QStringList codes = m_countries.keys();
    codes.sort();
    return codes;
}

std::optional<QPointF> MapGeometry::findCity(const QString &code, const QString &searchForm) const
{
    auto it = m_cityIndex.constFind(code);
    if (it == m_cityIndex.constEnd() || searchForm.isEmpty())
        return std::nullopt;
    const QByteArray want = searchForm.toLatin1();
    const auto *data = reinterpret_cast<const uchar *>(m_cityBytes.constData());
    const qsizetype size = m_cityBytes.size();
    qsizetype pos = it->offset;
    std::optional<QPointF> best;
    int bestLength = 0;
    for (int k = 0; k < it->count; ++k) {
        if (pos >= size)
            break;
        const int length = data[pos];
        if (size - pos < 1 + length + 4)
            break;
        const char *name = reinterpret_cast<const char *>(data + pos + 1);
        const uchar *coords = data + pos + 1 + length;
        const int lat = qint16(coords[0] | (coords[1] << 8));
        const int lon = qint16(coords[2] | (coords[3] << 8));
        if (length == want.size() && std::memcmp(name, want.constData(), length) == 0)
            return MapProjection::fromHundredths(lon, lat);
        if (length > want.size() && std::memcmp(name, want.constData(), want.size()) == 0 &&
            (!best || length < bestLength)) {
            best = MapProjection::fromHundredths(lon, lat);
            bestLength = length;
        }
        pos += 1 + length + 4;
    }
    return best;
}
