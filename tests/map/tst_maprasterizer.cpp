// The coverage filler behind the land layer: exact areas, clipping at every edge, holes and
// enclaves, bands for outlines, and translucent colours.
#include "map/maprasterizer.h"

#include <QImage>
#include <QPainterPath>
#include <QTest>

namespace {

QPainterPath rect(double x0, double y0, double x1, double y1, bool reversed = false)
{
    QPainterPath p;
    if (!reversed) {
        p.moveTo(x0, y0);
        p.lineTo(x1, y0);
        p.lineTo(x1, y1);
        p.lineTo(x0, y1);
    } else {
        p.moveTo(x0, y0);
        p.lineTo(x0, y1);
        p.lineTo(x1, y1);
        p.lineTo(x1, y0);
    }
    p.closeSubpath();
    return p;
}

// Coverage of each pixel, read back from white drawn over black.
double coverageAt(const QImage &image, int x, int y)
{
    return qRed(image.pixel(x, y)) / 255.0;
}

double totalCoverage(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += coverageAt(image, x, y);
    return sum;
}

} // namespace

class TestMapRasterizer : public QObject
{
    Q_OBJECT

private slots:
    void area_data();
    void area();
    void pixelCoverage();
    void translucentAndReuse();
    void hairlines();
    void wideLines_data();
    void wideLines();
    void wideLineJoints();
    void gridLines_data();
    void gridLines();
    void roundJoins();
};

void TestMapRasterizer::area_data()
{
    QTest::addColumn<QPainterPath>("path");
    QTest::addColumn<bool>("stroke");
    QTest::addColumn<double>("area");

    QTest::newRow("square on pixel edges") << rect(2, 3, 7, 8) << false << 25.0;
    QTest::newRow("square on pixel centres") << rect(2.5, 2.5, 4.5, 4.5) << false << 4.0;
    QPainterPath triangle;
    triangle.moveTo(0, 0);
    triangle.lineTo(10, 0);
    triangle.lineTo(0, 10);
    triangle.closeSubpath();
    QTest::newRow("triangle") << triangle << false << 50.0;
    QTest::newRow("past the left edge") << rect(-5, 2, 3, 6) << false << 12.0;
    QTest::newRow("past the right and bottom edges") << rect(15, 15, 30, 30) << false << 25.0;
    QTest::newRow("past the top edge") << rect(4, -9, 6, 1) << false << 2.0;
    QTest::newRow("wholly left") << rect(-10, 0, -5, 5) << false << 0.0;
    QTest::newRow("wholly below") << rect(0, 25, 5, 30) << false << 0.0;
    QTest::newRow("slanted past the left edge") << [] {
        QPainterPath p;
        p.moveTo(-10, 0);
        p.lineTo(10, 0);
        p.lineTo(10, 10);
        p.lineTo(-20, 10);
        p.closeSubpath();
        return p;
    }() << false << 100.0;
    QPainterPath holed = rect(2, 2, 12, 12);
    holed.addPath(rect(4, 4, 8, 8, true));
    QTest::newRow("hole wound the other way") << holed << false << 84.0;
    QPainterPath enclave = holed;
    enclave.addPath(rect(5, 5, 7, 7));
    QTest::newRow("enclave inside the hole") << enclave << false << 88.0;
    QPainterPath segment;
    segment.moveTo(2, 10);
    segment.lineTo(12, 10);
    QTest::newRow("band two wide along a segment") << segment << true << 20.0;
    QTest::newRow("band round a square") << rect(5, 5, 15, 15) << true << 4 * 10 * 2.0;
}

void TestMapRasterizer::area()
{
    QFETCH(QPainterPath, path);
    QFETCH(bool, stroke);
    QFETCH(double, area);
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    MapRasterizer raster;
    raster.reset(20, 20);
    if (stroke)
        raster.addStroke(path, 2.0);
    else
        raster.addPath(path);
    raster.fill(image, Qt::white);
    // Rounding to 8 bits costs at most half a level per pixel along the edges; a band's corners
    // may add up to a pixel where its quads overlap.
    const double slack = stroke ? 4.0 : 0.5;
    QVERIFY2(std::abs(totalCoverage(image) - area) <= slack,
             qPrintable(QString::number(totalCoverage(image))));
}

void TestMapRasterizer::pixelCoverage()
{
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::black);
    MapRasterizer raster;
    raster.reset(10, 10);
    raster.addPath(rect(2.5, 2.5, 5.5, 4.5));
    raster.fill(image, Qt::white);
    // Within one 8-bit level of the exact coverage.
    auto near = [](double a, double b) { return std::abs(a - b) <= 1.0 / 255; };
    QVERIFY(near(coverageAt(image, 2, 2), 0.25));
    QVERIFY(near(coverageAt(image, 3, 2), 0.5));
    QCOMPARE(coverageAt(image, 3, 3), 1.0);
    QVERIFY(near(coverageAt(image, 5, 3), 0.5));
    QCOMPARE(coverageAt(image, 6, 3), 0.0);
    QCOMPARE(coverageAt(image, 1, 3), 0.0);
    QCOMPARE(qAlpha(image.pixel(6, 3)), 255);
}

void TestMapRasterizer::translucentAndReuse()
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    MapRasterizer raster;
    raster.reset(10, 10);
    raster.addPath(rect(0, 0, 10, 10));
    raster.fill(image, QColor(255, 255, 255, 128));
    QVERIFY(std::abs(coverageAt(image, 4, 4) - 0.5) < 0.01);
    QCOMPARE(qAlpha(image.pixel(4, 4)), 255);

    // A fill forgets its shapes: the next one starts from nothing.
    image.fill(Qt::black);
    raster.addPath(rect(0, 0, 2, 2));
    raster.fill(image, Qt::white);
    QCOMPARE(totalCoverage(image), 4.0);
    // So does a reset without a fill, and a new size.
    raster.addPath(rect(0, 0, 10, 10));
    raster.reset(10, 10);
    image.fill(Qt::black);
    raster.fill(image, Qt::white);
    QCOMPARE(totalCoverage(image), 0.0);
    QImage wide(30, 5, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::black);
    raster.reset(30, 5);
    raster.addPath(rect(20, 1, 30, 2));
    raster.fill(wide, Qt::white);
    QCOMPARE(totalCoverage(wide), 10.0);
}

void TestMapRasterizer::hairlines()
{
    // A square through pixel centres: its outline is exactly the 20 pixels of its border.
    QImage square(12, 12, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::black);
    MapRasterizer::drawHairlines(square, rect(2.5, 2.5, 7.5, 7.5), Qt::white);
    QCOMPARE(totalCoverage(square), 20.0);
    QCOMPARE(coverageAt(square, 2, 2), 1.0);
    QCOMPARE(coverageAt(square, 7, 5), 1.0);
    QCOMPARE(coverageAt(square, 4, 4), 0.0);

    // The same outline cut into many short segments comes out the same: joints are not drawn twice.
    QPainterPath fine;
    fine.moveTo(2.5, 2.5);
    for (double x = 2.9; x < 7.5; x += 0.4)
        fine.lineTo(x, 2.5);
    fine.lineTo(7.5, 2.5);
    for (double y = 2.9; y < 7.5; y += 0.4)
        fine.lineTo(7.5, y);
    fine.lineTo(7.5, 7.5);
    fine.lineTo(2.5, 7.5);
    fine.closeSubpath();
    QImage cut(12, 12, QImage::Format_ARGB32_Premultiplied);
    cut.fill(Qt::black);
    MapRasterizer::drawHairlines(cut, fine, QColor(255, 255, 255, 128));
    QImage whole(12, 12, QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::black);
    MapRasterizer::drawHairlines(whole, rect(2.5, 2.5, 7.5, 7.5), QColor(255, 255, 255, 128));
    QCOMPARE(cut, whole);

    // Half-way between two rows a horizontal line shares each column between them.
    QImage between(12, 12, QImage::Format_ARGB32_Premultiplied);
    between.fill(Qt::black);
    MapRasterizer::drawHairlines(between, rect(2.5, 3, 8.5, 9), Qt::white);
    QVERIFY(std::abs(coverageAt(between, 5, 2) - 0.5) <= 1.0 / 255);
    QVERIFY(std::abs(coverageAt(between, 5, 3) - 0.5) <= 1.0 / 255);

    // Lines beyond the image are clipped, not wrapped or written outside.
    QImage small(4, 4, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::black);
    MapRasterizer::drawHairlines(small, rect(-50.5, 1.5, 60.5, 2.5), Qt::white);
    QCOMPARE(totalCoverage(small), 8.0);
}

void TestMapRasterizer::wideLines_data()
{
    // Closed outlines drawn `width` pixels wide straight into the image: the ink is the band's
    // area less the square notch outside each corner (as bands without joins), at any slope and
    // clipped.
    QTest::addColumn<QPainterPath>("path");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("area");
    QTest::addColumn<QPoint>("full");
    QTest::newRow("square on pixel edges") << rect(5, 5, 15, 15) << 2.0 << 80.0 - 4 << QPoint(10, 4);
    QTest::newRow("square on pixel centres")
        << rect(4.5, 4.5, 14.5, 14.5, true) << 2.0 << 80.0 - 4 << QPoint(14, 9);
    QPainterPath diamond;
    diamond.moveTo(10, 2);
    diamond.lineTo(18, 10);
    diamond.lineTo(10, 18);
    diamond.lineTo(2, 10);
    diamond.closeSubpath();
    // Across a 45-degree line the band spans 2.8 pixels of a column: the one on the line is full.
    QTest::newRow("diamond") << diamond << 2.0 << 4 * 8 * std::sqrt(2.0) * 2 - 4 << QPoint(14, 6);
    QTest::newRow("three wide") << rect(3, 3, 17, 9) << 3.0 << 40.0 * 3 - 4 * 1.5 * 1.5 << QPoint(10, 9);
    QTest::newRow("past every edge") << rect(-30, 10, 50, 50) << 2.0 << 40.0 << QPoint(3, 10);
    QTest::newRow("wholly outside") << rect(-30, -30, -10, -10) << 2.0 << 0.0 << QPoint(-1, -1);
}

void TestMapRasterizer::wideLines()
{
    QFETCH(QPainterPath, path);
    QFETCH(double, width);
    QFETCH(double, area);
    QFETCH(QPoint, full);
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    MapRasterizer::drawLines(image, MapOutlines::fromPath(path), width, Qt::white);
    QVERIFY2(std::abs(totalCoverage(image) - area) <= 0.03 * area + 1,
             qPrintable(QString::number(totalCoverage(image))));
    if (full.x() >= 0)
        QCOMPARE(coverageAt(image, full.x(), full.y()), 1.0);
}

void TestMapRasterizer::wideLineJoints()
{
    // A square cut into many short segments comes out as the whole one: in a translucent colour a
    // pixel drawn twice where two segments meet would come out darker.
    QPainterPath fine;
    fine.moveTo(5, 5);
    for (double x = 5.3; x < 15; x += 0.3)
        fine.lineTo(x, 5);
    fine.lineTo(15, 5);
    for (double y = 5.7; y < 15; y += 0.7)
        fine.lineTo(15, y);
    fine.lineTo(15, 15);
    fine.lineTo(5, 15);
    fine.closeSubpath();
    const QColor translucent(255, 255, 255, 100);
    QImage cut(20, 20, QImage::Format_ARGB32_Premultiplied);
    cut.fill(Qt::black);
    MapRasterizer::drawLines(cut, MapOutlines::fromPath(fine), 2.0, translucent);
    QImage whole(20, 20, QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::black);
    MapRasterizer::drawLines(whole, MapOutlines::fromPath(rect(5, 5, 15, 15)), 2.0, translucent);
    QCOMPARE(cut, whole);
    QVERIFY(std::abs(qRed(cut.pixel(10, 5)) - 100) <= 1);
}

void TestMapRasterizer::gridLines_data()
{
    // A line is `width` pixels wide whatever the display: one point is two pixels at 2x.
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("area");
    QTest::addColumn<QPoint>("full");
    QTest::newRow("1x on a pixel centre") << QPointF(5.5, 0) << QPointF(5.5, 10) << 1.0 << 10.0 << QPoint(5, 3);
    QTest::newRow("1x between pixels") << QPointF(0, 5) << QPointF(10, 5) << 1.0 << 10.0 << QPoint(-1, -1);
    QTest::newRow("2x on a pixel edge") << QPointF(5, 0) << QPointF(5, 10) << 2.0 << 20.0 << QPoint(4, 3);
    QTest::newRow("2x on a pixel centre") << QPointF(0, 5.5) << QPointF(10, 5.5) << 2.0 << 20.0 << QPoint(3, 5);
    QTest::newRow("1.5x") << QPointF(5, 0) << QPointF(5, 10) << 1.5 << 15.0 << QPoint(-1, -1);
    QTest::newRow("clipped at the edge") << QPointF(0, 0) << QPointF(0, 10) << 2.0 << 10.0 << QPoint(0, 3);
}

void TestMapRasterizer::gridLines()
{
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(double, width);
    QFETCH(double, area);
    QFETCH(QPoint, full);
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    MapRasterizer::drawGridLine(image, a, b, width, Qt::white);
    QVERIFY2(std::abs(totalCoverage(image) - area) <= 10.0 / 255, qPrintable(QString::number(totalCoverage(image))));
    if (full.x() >= 0)
        QCOMPARE(coverageAt(image, full.x(), full.y()), 1.0);
}

void TestMapRasterizer::roundJoins()
{
    // A band two wide round a square: without joins the pixel just outside each corner stays
    // empty; a round join fills most of it, and never thins the band where it overlaps the quads.
    for (bool reversed : {false, true}) {
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        MapRasterizer raster;
        raster.reset(20, 20);
        raster.addStroke(rect(5, 5, 15, 15, reversed), 2.0, 1.0, MapRasterizer::Join::Round);
        raster.fill(image, Qt::white);
        for (const QPoint corner : {QPoint(4, 4), QPoint(15, 4), QPoint(15, 15), QPoint(4, 15)})
            QVERIFY2(coverageAt(image, corner.x(), corner.y()) > 0.6, qPrintable(QString::number(coverageAt(image, corner.x(), corner.y()))));
        for (const QPoint inBand : {QPoint(4, 5), QPoint(5, 4), QPoint(5, 5), QPoint(14, 15)})
            QCOMPARE(coverageAt(image, inBand.x(), inBand.y()), 1.0);

        QImage plain(20, 20, QImage::Format_ARGB32_Premultiplied);
        plain.fill(Qt::black);
        raster.addStroke(rect(5, 5, 15, 15, reversed), 2.0);
        raster.fill(plain, Qt::white);
        QCOMPARE(coverageAt(plain, 4, 4), 0.0);
    }
}

QTEST_MAIN(TestMapRasterizer)
#include "tst_maprasterizer.moc"
