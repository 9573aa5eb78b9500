#include "map/maprasterizer.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cwchar>

void MapRasterizer::reset(int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (width != m_width || height != m_height) {
        m_width = width;
        m_height = height;
        m_stride = width + 2; // a segment may end on the right edge and write one cell past it
        m_words = (m_stride + 63) / 64;
        m_area.assign(size_t(m_stride) * size_t(height), 0.0f);
        m_touched.assign(size_t(m_words) * size_t(height), 0);
        m_rowMin.assign(size_t(height), width);
        m_rowMax.assign(size_t(height), -1);
        return;
    }
    for (int y = 0; y < m_height; ++y) {
        if (m_rowMax[y] >= 0) {
            std::fill(m_area.begin() + y * m_stride + m_rowMin[y],
                      m_area.begin() + y * m_stride + m_rowMax[y] + 1, 0.0f);
            std::fill(m_touched.begin() + y * m_words, m_touched.begin() + (y + 1) * m_words, 0);
        }
        m_rowMin[y] = m_width;
        m_rowMax[y] = -1;
    }
}

void MapOutlines::clear()
{
    points.clear();
    starts.assign(1, 0);
    m_open = false;
}

void MapOutlines::reserve(size_t count)
{
    points.reserve(count);
}

void MapOutlines::moveTo(QPointF p)
{
    // A subpath of one point draws nothing; as in a path, the new one takes its place.
    const size_t n = starts.size();
    if (n >= 2 && starts[n - 1] - starts[n - 2] == 1) {
        points.back() = p;
        m_open = true;
        return;
    }
    points.push_back(p);
    starts.push_back(int(points.size()));
    m_open = true;
}

void MapOutlines::lineTo(QPointF p)
{
    if (!m_open)
        moveTo(points.empty() ? QPointF() : points.back());
    if (p == points.back()) // fuzzy, as a path compares
        return;
    points.push_back(p);
    starts.back() = int(points.size());
}

void MapOutlines::closeSubpath()
{
    if (!m_open)
        return;
    m_open = false;
    const QPointF first = points[size_t(starts[starts.size() - 2])];
    QPointF &last = points.back();
    if (first.x() == last.x() && first.y() == last.y())
        return;
    if (qFuzzyCompare(first.x(), last.x()) && qFuzzyCompare(first.y(), last.y())) {
        last = first;
    } else {
        points.push_back(first);
        starts.back() = int(points.size());
    }
}

MapOutlines MapOutlines::fromPath(const QPainterPath &path, double scale)
{
    MapOutlines out;
    const int n = path.elementCount();
    out.points.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo() && i > 0)
            out.starts.push_back(int(out.points.size()));
        out.points.emplace_back(e.x * scale, e.y * scale);
    }
    if (n > 0)
        out.starts.push_back(int(out.points.size()));
    return out;
}

void MapRasterizer::addPath(const QPainterPath &path, double scale)
{
    addPath(MapOutlines::fromPath(path, scale));
}

void MapRasterizer::addPath(const MapOutlines &outlines)
{
    const QPointF *p = outlines.points.data();
    for (int sub = 0; sub < outlines.subpathCount(); ++sub) {
        const int from = outlines.starts[size_t(sub)];
        const int to = outlines.starts[size_t(sub) + 1];
        if (to <= from)
            continue;
        const QPointF start = p[from];
        QPointF last = start;
        for (int k = from + 1; k < to; ++k) {
            addLine(last, p[k]);
            last = p[k];
        }
        if (last != start)
            addLine(last, start);
    }
}

void MapRasterizer::addStroke(const QPainterPath &path, double width, double scale, Join join)
{
    addStroke(MapOutlines::fromPath(path, scale), width, join);
}

void MapRasterizer::addStroke(const MapOutlines &outlines, double width, Join join)
{
    const double half = width / 2;
    std::vector<QPointF> ring;
    for (int sub = 0; sub < outlines.subpathCount(); ++sub) {
        ring.clear();
        for (int k = outlines.starts[size_t(sub)]; k < outlines.starts[size_t(sub) + 1]; ++k) {
            const QPointF p = outlines.points[size_t(k)];
            if (ring.empty() || ring.back() != p)
                ring.push_back(p);
        }
        // The subpath closed: a final point equal to the first is the same corner.
        if (ring.size() > 1 && ring.back() == ring.front())
            ring.pop_back();
        const size_t m = ring.size();
        for (size_t i = 0; m > 1 && i < m; ++i) {
            const QPointF a = ring[i];
            const QPointF b = ring[(i + 1) % m];
            if (m == 2 && i == 1)
                break; // a lone segment is one quad, not two
            addQuad(a, b, half);
            if (join != Join::Round || m < 3)
                continue;
            // Below about 20 degrees of turn the notch is far smaller than a pixel.
            const QPointF c = ring[(i + 2) % m];
            const QPointF d1 = b - a, d2 = c - b;
            const double l1 = std::hypot(d1.x(), d1.y()), l2 = std::hypot(d2.x(), d2.y());
            if (l1 > 0 && l2 > 0 && (d1.x() * d2.x() + d1.y() * d2.y()) < 0.94 * l1 * l2)
                addDisc(b, half);
        }
    }
}

void MapRasterizer::addDisc(QPointF centre, double radius)
{
    // An octagon, wound like the quads (so overlaps add up rather than cancel); at the widths
    // drawn here it cannot be told from a circle.
    constexpr int kSides = 8;
    static const std::array<QPointF, kSides + 1> unit = [] {
        std::array<QPointF, kSides + 1> corners;
        for (int k = 0; k <= kSides; ++k) {
            const double t = -2 * M_PI * k / kSides;
            corners[size_t(k)] = QPointF(std::cos(t), std::sin(t));
        }
        return corners;
    }();
    QPointF prev = centre + QPointF(radius, 0);
    for (int k = 1; k <= kSides; ++k) {
        const QPointF p = centre + radius * unit[size_t(k)];
        addLine(prev, p);
        prev = p;
    }
}

void MapRasterizer::addQuad(QPointF a, QPointF b, double halfWidth)
{
    const QPointF d = b - a;
    const double length = std::hypot(d.x(), d.y());
    if (length <= 0)
        return;
    // The same turn from the direction for every segment keeps all quads wound alike.
    const QPointF n(-d.y() * halfWidth / length, d.x() * halfWidth / length);
    addLine(a + n, b + n);
    addLine(b + n, b - n);
    addLine(b - n, a - n);
    addLine(a - n, a + n);
}

void MapRasterizer::addLine(QPointF a, QPointF b)
{
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y()))
        return;
    const double h = m_height;
    const double w = m_width;
    if (a.x() >= 0 && a.x() <= w && b.x() >= 0 && b.x() <= w && a.y() >= 0 && a.y() <= h && b.y() >= 0 &&
        b.y() <= h) {
        line(a.x(), a.y(), b.x(), b.y());
        return;
    }
    // Rows outside the image take no part.
    if ((a.y() <= 0 && b.y() <= 0) || (a.y() >= h && b.y() >= h) || a.y() == b.y())
        return;
    auto atY = [](QPointF p, QPointF q, double y) {
        const double t = (y - p.y()) / (q.y() - p.y());
        return QPointF(p.x() + t * (q.x() - p.x()), y);
    };
    if (a.y() < 0)
        a = atY(a, b, 0);
    else if (a.y() > h)
        a = atY(a, b, h);
    if (b.y() < 0)
        b = atY(a, b, 0);
    else if (b.y() > h)
        b = atY(a, b, h);
    clippedLine(a, b);
}

void MapRasterizer::clippedLine(QPointF a, QPointF b)
{
    // Left of the image a segment still changes the winding of every pixel to its right, so it
    // is kept as a vertical segment on the left edge; right of the image it changes nothing
    // visible and lands in the spare column. Split where the segment crosses either edge first.
    const double w = m_width;
    QPointF pts[4] = {a, {}, {}, {}};
    int count = 1;
    double cuts[2];
    int nCuts = 0;
    for (double edge : {0.0, w}) {
        if ((a.x() < edge) != (b.x() < edge) && a.x() != b.x())
            cuts[nCuts++] = (edge - a.x()) / (b.x() - a.x());
    }
    if (nCuts == 2 && cuts[0] > cuts[1])
        std::swap(cuts[0], cuts[1]);
    for (int i = 0; i < nCuts; ++i)
        pts[count++] = a + (b - a) * cuts[i];
    pts[count++] = b;
    for (int i = 0; i + 1 < count; ++i) {
        const double x0 = std::clamp(pts[i].x(), 0.0, w);
        const double x1 = std::clamp(pts[i + 1].x(), 0.0, w);
        line(x0, pts[i].y(), x1, pts[i + 1].y());
    }
}

inline void MapRasterizer::mark(int y, int from, int to)
{
    m_rowMin[y] = std::min(m_rowMin[y], from);
    m_rowMax[y] = std::max(m_rowMax[y], to);
    quint64 *words = m_touched.data() + size_t(y) * size_t(m_words);
    if ((from >> 6) == (to >> 6)) {
        // Nearly every segment crosses a row within one word.
        words[from >> 6] |= (~quint64(0) >> (63 - (to & 63))) & (~quint64(0) << (from & 63));
        return;
    }
    for (int word = from >> 6; word <= to >> 6; ++word) {
        const int lo = std::max(from, word << 6) & 63;
        const int hi = std::min(to, (word << 6) + 63) & 63;
        const quint64 upTo = hi == 63 ? ~quint64(0) : (quint64(1) << (hi + 1)) - 1;
        words[word] |= upTo & ~((quint64(1) << lo) - 1);
    }
}

// Adds the signed area the segment covers to each cell it crosses, row by row; a running sum
// along a row then gives each pixel's coverage.
void MapRasterizer::line(double x0, double y0, double x1, double y1)
{
    if (y0 == y1)
        return;
    double dir = 1;
    if (y0 > y1) {
        dir = -1;
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // Coordinates are inside the image here (y in [0, height], x in [0, width]), so truncation is
    // the floor; it avoids a library call per cell on processors without a rounding instruction.
    const double dxdy = (x1 - x0) / (y1 - y0);
    double x = x0;
    const int yStart = int(y0);
    int yEnd = int(y1);
    if (yEnd < y1)
        ++yEnd;
    yEnd = std::min(m_height, yEnd);
    for (int y = yStart; y < yEnd; ++y) {
        const double top = std::max(double(y), y0);
        const double bottom = std::min(double(y + 1), y1);
        const double dy = bottom - top;
        const double xNext = x + dxdy * dy;
        const float d = float(dy * dir);
        float *row = m_area.data() + size_t(y) * size_t(m_stride);
        const double xa = std::min(x, xNext);
        const double xb = std::max(x, xNext);
        const int xai = int(xa);
        const double xaFloor = xai;
        int xbi = int(xb);
        if (xbi < xb)
            ++xbi;
        const double xbCeil = xbi;
        int touchedMax;
        if (xbi <= xai + 1) {
            // Inside one column: the part right of the segment's mean x is covered.
            const double xm = 0.5 * (x + xNext) - xaFloor;
            row[xai] += float(d - d * xm);
            row[xai + 1] += float(d * xm);
            touchedMax = xai + 1;
        } else {
            const double s = 1.0 / (xb - xa);
            const double xaFrac = xa - xaFloor;
            const double a0 = 0.5 * s * (1 - xaFrac) * (1 - xaFrac);
            const double xbFrac = xb - xbCeil + 1;
            const double am = 0.5 * s * xbFrac * xbFrac;
            row[xai] += float(d * a0);
            if (xbi == xai + 2) {
                row[xai + 1] += float(d * (1 - a0 - am));
            } else {
                const double a1 = s * (1.5 - xaFrac);
                row[xai + 1] += float(d * (a1 - a0));
                for (int xi = xai + 2; xi < xbi - 1; ++xi)
                    row[xi] += float(d * s);
                const double a2 = a1 + (xbi - xai - 3) * s;
                row[xbi - 1] += float(d * (1 - a2 - am));
            }
            row[xbi] += float(d * am);
            touchedMax = xbi;
        }
        mark(y, xai, touchedMax);
        x = xNext;
    }
}

namespace {

// Sets `count` pixels to `value`. Most of the land is such runs; the library's wide-character
// fill writes them many at a time where a plain loop stores one by one.
inline void setPixels(QRgb *px, int count, QRgb value)
{
    static_assert(sizeof(wchar_t) == sizeof(QRgb));
    if (count > 0)
        std::wmemset(reinterpret_cast<wchar_t *>(px), wchar_t(value), size_t(count));
}

// x * a + y * (256 - a), per 8-bit channel, two channels at a time.
inline QRgb interpolate256(QRgb x, uint a, QRgb y)
{
    const uint b = 256 - a;
    uint lo = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
    lo = (lo >> 8) & 0xff00ff;
    uint hi = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
    hi &= 0xff00ff00;
    return hi | lo;
}

} // namespace

void MapRasterizer::fill(QImage &image, const QColor &color)
{
    Q_ASSERT(image.width() == m_width && image.height() == m_height);
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32);
    // A colour with opacity a over coverage c is the opaque colour blended at c * a.
    const QRgb opaque = qRgb(color.red(), color.green(), color.blue());
    const float weight = float(color.alphaF()) * 256.0f;
    auto weightOf = [weight](float acc) { return uint(std::min(1.0f, std::abs(acc)) * weight + 0.5f); };
    // Between touched cells the coverage is constant: such a run is filled or skipped whole.
    auto run = [&](QRgb *px, int from, int to, uint a) {
        if (from >= to || a == 0)
            return;
        if (a >= 256) {
            setPixels(px + from, to - from, opaque);
            return;
        }
        for (int x = from; x < to; ++x)
            px[x] = interpolate256(opaque, a, px[x]);
    };
    for (int y = 0; y < m_height; ++y) {
        if (m_rowMax[y] < 0)
            continue;
        float *row = m_area.data() + size_t(y) * size_t(m_stride);
        quint64 *words = m_touched.data() + size_t(y) * size_t(m_words);
        auto *px = reinterpret_cast<QRgb *>(image.scanLine(y));
        float acc = 0;
        int next = 0; // first pixel not yet drawn
        for (int word = m_rowMin[y] >> 6; word <= m_rowMax[y] >> 6; ++word) {
            quint64 bits = words[word];
            words[word] = 0;
            while (bits) {
                const int cell = (word << 6) + qCountTrailingZeroBits(bits);
                bits &= bits - 1;
                run(px, next, std::min(cell, m_width), weightOf(acc));
                acc += row[cell];
                row[cell] = 0;
                if (cell < m_width) {
                    const uint a = weightOf(acc);
                    if (a >= 256)
                        px[cell] = opaque;
                    else if (a > 0)
                        px[cell] = interpolate256(opaque, a, px[cell]);
                }
                next = cell + 1;
            }
        }
        run(px, std::min(next, m_width), m_width, weightOf(acc));
        m_rowMin[y] = m_width;
        m_rowMax[y] = -1;
    }
}

void MapRasterizer::blendRun(QImage &image, int x, int y, int length, bool vertical, const QColor &color,
                             double coverage)
{
    const int w = image.width();
    const int h = image.height();
    if (vertical) {
        if (x < 0 || x >= w)
            return;
        const int y0 = std::max(0, y);
        const int y1 = std::min(h, y + length);
        y = y0;
        length = y1 - y0;
    } else {
        if (y < 0 || y >= h)
            return;
        const int x0 = std::max(0, x);
        const int x1 = std::min(w, x + length);
        x = x0;
        length = x1 - x0;
    }
    const uint a = uint(std::clamp(coverage, 0.0, 1.0) * color.alphaF() * 256.0 + 0.5);
    if (length <= 0 || a == 0)
        return;
    const QRgb opaque = qRgb(color.red(), color.green(), color.blue());
    const qsizetype step = vertical ? image.bytesPerLine() / qsizetype(sizeof(QRgb)) : 1;
    auto *px = reinterpret_cast<QRgb *>(image.scanLine(y)) + x;
    for (int i = 0; i < length; ++i, px += step)
        *px = a >= 256 ? opaque : interpolate256(opaque, a, *px);
}

namespace {

// std::lround without the library call: the fraction left by truncation is exact.
int roundHalfAway(double v)
{
    if (!(std::abs(v) < 1e9))
        return int(std::lround(std::clamp(v, -1e9, 1e9)));
    int i = int(v);
    const double frac = v - i;
    if (frac >= 0.5)
        ++i;
    else if (frac <= -0.5)
        --i;
    return i;
}

struct Hairline
{
    QRgb *bits;
    qsizetype stride; // pixels per row
    int width, height;
    QRgb opaque;
    uint alpha256;

    void blend(QRgb &px, double coverage) const
    {
        const uint a = uint(coverage * alpha256 + 0.5);
        if (a == 0)
            return;
        px = a >= 256 ? opaque : interpolate256(opaque, a, px);
    }
    // blend() at full coverage.
    void blendWhole(QRgb &px) const
    {
        if (alpha256 >= 256)
            px = opaque;
        else if (alpha256 > 0)
            px = interpolate256(opaque, alpha256, px);
    }

    // Steps along the major axis from the pixel after `a`'s (or `a`'s own when `withFirst`) up
    // to `b`'s (or the one before it when `withoutLast`).
    void segment(QPointF a, QPointF b, bool withFirst, bool withoutLast) const
    {
        double ax = a.x() - 0.5, ay = a.y() - 0.5, bx = b.x() - 0.5, by = b.y() - 0.5;
        const bool steep = std::abs(by - ay) > std::abs(bx - ax);
        if (steep) {
            std::swap(ax, ay);
            std::swap(bx, by);
        }
        const int i0 = roundHalfAway(ax);
        const int i1 = roundHalfAway(bx);
        const int step = i1 >= i0 ? 1 : -1;
        int from = withFirst ? i0 : i0 + step;
        int to = withoutLast ? i1 - step : i1;
        if ((to - from) * step < 0)
            return;
        // Wholly above or below the image (the minor axis strays at most half a pixel past the
        // ends): nothing to draw, however long the segment.
        const double minorEnd = (steep ? width : height) + 1.0;
        if (std::max(ay, by) < -3.0 || std::min(ay, by) > minorEnd + 1.0)
            return;
        const double slope = bx == ax ? 0 : (by - ay) / (bx - ax);
        // Only the part inside the image along the major axis.
        const int limit = (steep ? height : width) - 1;
        if (step > 0) {
            from = std::max(from, 0);
            to = std::min(to, limit);
        } else {
            from = std::min(from, limit);
            to = std::max(to, 0);
        }
        // Beyond -2 and minorEnd both pixels fall outside the image; inside, truncation cannot
        // overflow, and it is the floor without a library call. Along the major axis every step
        // is inside the image; across it each of the two pixels is checked.
        const int minorSize = steep ? width : height;
        const qsizetype majorStep = steep ? stride : 1;
        const qsizetype minorStep = steep ? 1 : stride;
        for (int m = from; (to - m) * step >= 0; m += step) {
            const double minor = ay + slope * (m - ax);
            if (!(minor > -2.0 && minor < minorEnd))
                continue;
            int mi = int(minor);
            if (mi > minor)
                --mi;
            const double frac = minor - mi;
            QRgb *line = bits + m * majorStep;
            if (mi >= 0 && mi < minorSize)
                blend(line[mi * minorStep], 1 - frac);
            if (mi + 1 >= 0 && mi + 1 < minorSize)
                blend(line[(mi + 1) * minorStep], frac);
        }
    }
};

// Lines `width` pixels wide drawn straight into an image, stepping along the major axis like a
// hairline: per step the pixels across the line take the share of the band's cross-section that
// falls on them. Quicker than coverage bands by far on outlines of many short segments.
struct Band
{
    Hairline pixels;
    double width;

    void segment(QPointF a, QPointF b, bool withFirst, bool withoutLast) const
    {
        double ax = a.x() - 0.5, ay = a.y() - 0.5, bx = b.x() - 0.5, by = b.y() - 0.5;
        const bool steep = std::abs(by - ay) > std::abs(bx - ax);
        if (steep) {
            std::swap(ax, ay);
            std::swap(bx, by);
        }
        const int i0 = roundHalfAway(ax);
        const int i1 = roundHalfAway(bx);
        const int step = i1 >= i0 ? 1 : -1;
        int from = withFirst ? i0 : i0 + step;
        int to = withoutLast ? i1 - step : i1;
        if ((to - from) * step < 0)
            return;
        const double slope = bx == ax ? 0 : (by - ay) / (bx - ax);
        // Across the major axis a band of a slanted line is wider than the line by 1 / cos.
        const double half = 0.5 * width * std::sqrt(1 + slope * slope);
        const int minorSize = steep ? pixels.width : pixels.height;
        if (std::max(ay, by) + half < -1.0 || std::min(ay, by) - half > minorSize + 1.0)
            return;
        const int limit = (steep ? pixels.height : pixels.width) - 1;
        if (step > 0) {
            from = std::max(from, 0);
            to = std::min(to, limit);
        } else {
            from = std::min(from, limit);
            to = std::max(to, 0);
        }
        const qsizetype majorStep = steep ? pixels.stride : 1;
        const qsizetype minorStep = steep ? 1 : pixels.stride;
        for (int m = from; (to - m) * step >= 0; m += step) {
            const double minor = ay + slope * (m - ax);
            // Pixel k spans [k - 0.5, k + 0.5] here.
            const double lo = std::max(minor - half, -0.5);
            const double hi = std::min(minor + half, minorSize - 0.5);
            if (!(lo < hi))
                continue;
            // Both are at least -0.5 here: truncation is the floor.
            const int k0 = int(lo + 0.5);
            const int k1 = std::min(minorSize - 1, int(hi + 0.5));
            QRgb *line = pixels.bits + m * majorStep;
            if (k0 == k1) {
                const double coverage = hi - lo;
                if (coverage > 0)
                    pixels.blend(line[k0 * minorStep], std::min(1.0, coverage));
                continue;
            }
            // The end pixels take part of the band; every pixel between them is covered whole.
            const double first = k0 + 0.5 - lo;
            if (first > 0)
                pixels.blend(line[k0 * minorStep], std::min(1.0, first));
            for (int k = k0 + 1; k < k1; ++k)
                pixels.blendWhole(line[k * minorStep]);
            const double last = hi - (k1 - 0.5);
            if (last > 0)
                pixels.blend(line[k1 * minorStep], std::min(1.0, last));
        }
    }
};

} // namespace

void MapRasterizer::drawGridLine(QImage &image, QPointF a, QPointF b, double width, const QColor &color)
{
    const bool vertical = a.x() == b.x();
    const double w = image.width(), h = image.height();
    const double centre = vertical ? a.x() : a.y();
    const double from = std::max(0.0, std::min(vertical ? a.y() : a.x(), vertical ? b.y() : b.x()));
    const double to = std::min(vertical ? h : w, std::max(vertical ? a.y() : a.x(), vertical ? b.y() : b.x()));
    const double lo = centre - width / 2, hi = centre + width / 2;
    if (to <= from || hi < 0 || lo > (vertical ? w : h))
        return;
    const int start = int(std::round(from));
    const int length = int(std::round(to)) - start;
    for (int k = int(std::floor(lo)); k < int(std::ceil(hi)); ++k) {
        const double coverage = std::min(hi, k + 1.0) - std::max(lo, double(k));
        if (coverage < 1.0 / 256)
            continue;
        if (vertical)
            blendRun(image, k, start, length, true, color, coverage);
        else
            blendRun(image, start, k, length, false, color, coverage);
    }
}

namespace {
// Every subpath as segments, closed back to its start; the pen skips the joint pixel a previous
// segment already drew.
template <typename Pen>
void strokeOutlines(const MapOutlines &outlines, const Pen &pen)
{
    const QPointF *p = outlines.points.data();
    for (int sub = 0; sub < outlines.subpathCount(); ++sub) {
        const int i = outlines.starts[size_t(sub)];
        const int j = outlines.starts[size_t(sub) + 1];
        if (j <= i)
            continue;
        const QPointF start = p[i];
        QPointF last = start;
        bool first = true;
        for (int k = i + 1; k < j; ++k) {
            const bool closing = k == j - 1 && p[k] == start;
            pen.segment(last, p[k], first, closing);
            first = false;
            last = p[k];
        }
        if (last != start && j - i > 1)
            pen.segment(last, start, false, true);
    }
}
} // namespace

void MapRasterizer::drawHairlines(QImage &image, const QPainterPath &path, const QColor &color)
{
    drawHairlines(image, MapOutlines::fromPath(path), color);
}

void MapRasterizer::drawHairlines(QImage &image, const MapOutlines &outlines, const QColor &color)
{
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32);
    const Hairline line{reinterpret_cast<QRgb *>(image.bits()),
                        image.bytesPerLine() / qsizetype(sizeof(QRgb)),
                        image.width(),
                        image.height(),
                        qRgb(color.red(), color.green(), color.blue()),
                        uint(color.alphaF() * 256 + 0.5)};
    strokeOutlines(outlines, line);
}

void MapRasterizer::drawLines(QImage &image, const MapOutlines &outlines, double width, const QColor &color)
{
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32);
    const Band band{{reinterpret_cast<QRgb *>(image.bits()), image.bytesPerLine() / qsizetype(sizeof(QRgb)),
                     image.width(), image.height(), qRgb(color.red(), color.green(), color.blue()),
                     uint(color.alphaF() * 256 + 0.5)},
                    width};
    strokeOutlines(outlines, band);
}
