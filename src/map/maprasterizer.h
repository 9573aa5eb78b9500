#pragma once

#include <QPointF>
#include <QtGlobal>

#include <vector>

class QColor;
class QImage;
class QPainterPath;

// Outlines as one flat list of points, built the way a QPainterPath of straight lines is (a point
// equal to the one before is left out, a subpath of a lone point gives way to the next, closing
// adds the way back to the start) without a path's per-point bookkeeping. Subpath i holds points
// [starts[i], starts[i + 1]); the last entry of `starts` is always the number of points.
struct MapOutlines
{
    std::vector<QPointF> points;
    std::vector<int> starts{0};

    void clear();
    void reserve(size_t points);
    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void closeSubpath();
    int subpathCount() const { return int(starts.size()) - 1; }
    // The subpaths of `path`, every point mapped by `scale`.
    static MapOutlines fromPath(const QPainterPath &path, double scale = 1.0);

private:
    bool m_open = false; // the last subpath is not closed
};

// Anti-aliased filling of large outlines with exact area coverage, in time proportional to the
// outline's length plus the rows it spans. QPainter's own anti-aliased filler slows down sharply
// on outlines with tens of thousands of points, which is what the land layer is.
// The shapes must not overlap themselves (a winding number of 0 or +-1 everywhere), as
// country outlines with their holes are.
class MapRasterizer
{
public:
    // Starts over for an image of the given size in device pixels.
    void reset(int width, int height);
    // Adds every closed subpath of `path`, with each point mapped by `scale` (device pixels per
    // path unit).
    void addPath(const QPainterPath &path, double scale = 1.0);
    void addPath(const MapOutlines &outlines);
    void addLine(QPointF from, QPointF to);
    // Adds the outline of every subpath of `path` (closed) as a band `width` device pixels wide,
    // one quad per segment; where quads meet at a corner their coverage adds up to at most full.
    // With round joins a small disc fills the notch outside each corner that turns noticeably.
    enum class Join { None, Round };
    void addStroke(const QPainterPath &path, double width, double scale = 1.0, Join join = Join::None);
    void addStroke(const MapOutlines &outlines, double width, Join join = Join::None);
    // Blends `color` by the coverage onto `image` (Format_ARGB32_Premultiplied or Format_RGB32,
    // the size given to reset), then forgets the shapes.
    void fill(QImage &image, const QColor &color);

    // Draws every subpath of `path` as an anti-aliased line one pixel wide straight into `image`
    // (closing each subpath): per step along the line's major axis the two nearest pixels share
    // the colour by distance. Each segment leaves out its first pixel, which the segment before
    // drew, so the short segments of an outline do not darken their joints.
    static void drawHairlines(QImage &image, const QPainterPath &path, const QColor &color);
    static void drawHairlines(QImage &image, const MapOutlines &outlines, const QColor &color);
    // The same, `width` pixels wide (across the line, whatever its slope). Where outlines cross
    // or run together their pixels are blended again, unlike addStroke's coverage.
    static void drawLines(QImage &image, const MapOutlines &outlines, double width, const QColor &color);

    // Draws a line from `a` to `b` that is exactly vertical or horizontal, `width` pixels wide,
    // as runs of pixels along it, each with the share of its row (or column) the line covers.
    static void drawGridLine(QImage &image, QPointF a, QPointF b, double width, const QColor &color);

    // Blends `color` at `coverage` into a run of pixels going right (or down when `vertical`),
    // clipped to the image: a hairline along a pixel row or column.
    static void blendRun(QImage &image, int x, int y, int length, bool vertical, const QColor &color,
                         double coverage);

private:
    void addQuad(QPointF a, QPointF b, double halfWidth);
    void addDisc(QPointF centre, double radius);
    void clippedLine(QPointF a, QPointF b);
    void line(double x0, double y0, double x1, double y1);
    void mark(int y, int from, int to);

    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    int m_words = 0; // 64-bit words of touched-cell flags per row
    std::vector<float> m_area;
    std::vector<quint64> m_touched; // which cells hold area, so filling skips the rest
    std::vector<int> m_rowMin;      // first touched column per row, m_width when untouched
    std::vector<int> m_rowMax;
};
