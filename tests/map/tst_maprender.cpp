// Draws the real map for several countries in both appearances, writes the frames as PNGs under
// the build folder (map-renders/) for a person to look at, and checks what can be read back.
#include "map/mapcamera.h"
#include "map/mapgeometry.h"
#include "map/maploader.h"
#include "map/mapviewstate.h"
#include "map/ostrelmapview.h"
#include "support/virtualtime.h"

#include <QBackingStore>
#include <QDir>
#include <QImage>
#include <QTest>

namespace {

QString sourceResources()
{
    return QDir(qEnvironmentVariable("OSTREL_SOURCE_DIR")).filePath(QStringLiteral("resources"));
}

QString outputFolder()
{
    QString base = qEnvironmentVariable("OSTREL_BINARY_DIR");
    if (base.isEmpty())
        base = QDir::currentPath();
    const QString dir = QDir(base).filePath(QStringLiteral("map-renders"));
    QDir().mkpath(dir);
    return dir;
}

int distance(QColor a, QColor b)
{
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The scrim's opacity at a height: 55 % at the top, clear from 14 % to 45 %, opaque at the bottom.
double scrimAlpha(double y)
{
    const double stops[][2] = {{0, 0.55}, {0.14, 0}, {0.45, 0}, {0.7, 0.75}, {1.0, 1.0}};
    const double t = y / 680.0;
    for (int i = 0; i + 1 < 5; ++i)
        if (t <= stops[i + 1][0])
            return stops[i][1] +
                   (stops[i + 1][1] - stops[i][1]) * (t - stops[i][0]) / (stops[i + 1][0] - stops[i][0]);
    return 1;
}

QColor over(QColor under, QColor top, double alpha)
{
    auto mix = [alpha](int a, int b) { return int(std::lround(a + (b - a) * alpha)); };
    return QColor(mix(under.red(), top.red()), mix(under.green(), top.green()),
                  mix(under.blue(), top.blue()));
}

// The connect screen's layout at its initial size: the column's top at 220.
constexpr int kWidth = 1040;
constexpr int kHeight = 680;
const QRectF kFit(60, 40, kWidth - 120, 220 - 64);
constexpr double kAnchorY = 0.55 * 220;

} // namespace

class TestMapRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void countries_data();
    void countries();
    void labelFlipsNearRightEdge();
    void blankLabelNotDrawn();
    void firstWindowFrameLeavesLandToTheNext();
    void drawnAtAnOffset();

private:
    VirtualTime m_vt;
    std::unique_ptr<MapLoader> m_loader;
    QImage render(OstrelMapView &view)
    {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        view.render(&image);
        return image;
    }
    std::unique_ptr<OstrelMapView> makeView(int width = kWidth)
    {
        auto view = std::make_unique<OstrelMapView>(&m_vt, &m_vt, m_loader.get());
        view->resize(width, kHeight);
        view->setAnchorY(kAnchorY);
        view->setFitRect(QRectF(60, 40, width - 120, 220 - 64));
        view->show();
        m_vt.runPending();
        return view;
    }
};

void TestMapRender::initTestCase()
{
    m_loader = std::make_unique<MapLoader>(sourceResources());
    m_loader->load(&m_vt, nullptr, [] {});
    m_loader->waitForIdle();
    m_vt.runPending();
    QVERIFY(m_loader->geometry() && m_loader->geometry()->hasWorld());
}

void TestMapRender::countries_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("city");
    QTest::addColumn<int>("tone");
    QTest::addColumn<QString>("label");
    QTest::newRow("none") << ""
                          << "" << 0 << "";
    QTest::newRow("DE") << "DE"
                        << "" << 2 << "Germany";
    QTest::newRow("US") << "US"
                        << "" << 1 << "Connecting";
    QTest::newRow("BR") << "BR"
                        << "São Paulo" << 2 << "São Paulo";
    QTest::newRow("NO") << "NO"
                        << "" << 0 << "Norway";
    QTest::newRow("JP") << "JP"
                        << "Osaka" << 3 << "Osaka";
    QTest::newRow("RU") << "RU"
                        << "" << 2 << "Russia";
    QTest::newRow("NZ") << "NZ"
                        << "" << 2 << "New Zealand";
    QTest::newRow("GB") << "UK"
                        << "" << 2 << "United Kingdom";
    QTest::newRow("FR") << "FR"
                        << "" << 1 << "Connecting";
    QTest::newRow("CL") << "CL"
                        << "" << 2 << "Chile";
    QTest::newRow("ID") << "ID"
                        << "" << 2 << "Indonesia";
    QTest::newRow("SG") << "SG"
                        << "" << 2 << "Singapore";
}

void TestMapRender::countries()
{
    QFETCH(QString, code);
    QFETCH(QString, city);
    QFETCH(int, tone);
    QFETCH(QString, label);
    for (bool dark : {false, true}) {
        auto view = makeView();
        view->setDark(dark);
        view->setCountryCode(code, city);
        view->setTone(Map::Tone(tone));
        view->setLabel(label);
        // Let the pop and the tone settle; a connecting ripple keeps running, so stop at a
        // moment when its ring is visible.
        m_vt.advance(1000);
        const QImage image = render(*view);
        const QString file = QDir(outputFolder())
                                 .filePath(QStringLiteral("%1-%2.png")
                                               .arg(code.isEmpty() ? QStringLiteral("none") : code,
                                                    dark ? QStringLiteral("dark") : QStringLiteral("light")));
        QVERIFY(image.save(file));

        const MapViewState &st = view->state();
        if (code.isEmpty()) {
            QVERIFY(!st.dotVisible);
            // Nothing chosen: the default focus sits at half the width and at anchorY.
            QCOMPARE(view->anchor(), QPointF(kWidth / 2.0, kAnchorY));
            continue;
        }
        QVERIFY(st.dotVisible);
        const QPointF pin = MapCamera::toView(st.dot, view->anchor(), st.baseScale * st.zoom, st.focus);
        QVERIFY2(QRectF(0, 0, kWidth, kHeight).contains(pin), qPrintable(code));
        // The dot is drawn opaque in the tone, under the scrim.
        const QPoint px = pin.toPoint();
        const QColor scrimBase = dark ? QColor(0x13, 0x13, 0x17) : QColor(0xF2, 0xF2, 0xF7);
        const QColor want = over(view->toneColor(Map::Tone(tone)), scrimBase, scrimAlpha(px.y() + 0.5));
        const QColor centre = image.pixelColor(px);
        QVERIFY2(distance(centre, want) <= 3,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(code, centre.name(), want.name())));
        // The framing keeps the scale within its bounds.
        QVERIFY(st.baseScale >= 140 && st.baseScale <= 900);
    }
}

void TestMapRender::labelFlipsNearRightEdge()
{
    // A narrow view puts the pin close to the right edge, so the pill goes to its left.
    auto view = makeView(260);
    view->setCountryCode("DE");
    m_vt.advance(1000);
    const QImage bare = render(*view);
    view->setLabel("Frankfurt am Main · Germany");
    const QImage labelled = render(*view);
    labelled.save(QDir(outputFolder()).filePath("label-flipped.png"));

    const MapViewState &st = view->state();
    const QPointF pin = MapCamera::toView(st.dot, view->anchor(), st.baseScale * st.zoom, st.focus);
    const QPoint leftOfPin = (pin + QPointF(-40, -18)).toPoint();
    const QPoint rightOfPin = (pin + QPointF(90, -18)).toPoint();
    QVERIFY2(pin.x() + 16 + 150 > 260 - 8, qPrintable(QString::number(pin.x()))); // no room on the right
    QVERIFY(labelled.pixelColor(leftOfPin) != bare.pixelColor(leftOfPin));
    QCOMPARE(labelled.pixelColor(rightOfPin), bare.pixelColor(rightOfPin));

    // With room on the right it stays there.
    auto wide = makeView();
    wide->setCountryCode("DE");
    m_vt.advance(1000);
    const QImage wideBare = render(*wide);
    wide->setLabel("Frankfurt am Main · Germany");
    const QImage wideLabelled = render(*wide);
    const QPointF c =
        MapCamera::toView(wide->state().dot, wide->anchor(), wide->state().baseScale, wide->state().focus);
    QVERIFY(wideLabelled.pixelColor((c + QPointF(40, -18)).toPoint()) !=
            wideBare.pixelColor((c + QPointF(40, -18)).toPoint()));
    QCOMPARE(wideLabelled.pixelColor((c + QPointF(-40, -18)).toPoint()),
             wideBare.pixelColor((c + QPointF(-40, -18)).toPoint()));
}

void TestMapRender::blankLabelNotDrawn()
{
    auto view = makeView();
    view->setCountryCode("FR");
    m_vt.advance(1000);
    const QImage bare = render(*view);
    view->setLabel("   ");
    QCOMPARE(render(*view), bare);
}

void TestMapRender::firstWindowFrameLeavesLandToTheNext()
{
    auto view = makeView();
    view->setDark(true);
    view->setCountryCode("DE");
    m_vt.advance(1000);
    struct PaintCount : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    view->installEventFilter(&counter);
    auto windowFrame = [&view] {
        const QPaintDevice *device = view->backingStore() ? view->backingStore()->paintDevice() : nullptr;
        return device && device->devType() == QInternal::Image ? static_cast<const QImage *>(device)->copy()
                                                                : QImage();
    };

    QVERIFY(QTest::qWaitFor([&] { return counter.paints >= 1; }, 5000));
    const QImage first = windowFrame().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(first.size(), QSize(kWidth, kHeight));
    first.save(QDir(outputFolder()).filePath("first-window-frame.png"));
    // The clear band holds only the background: no land, no pin.
    const QColor background(0x15, 0x15, 0x1A);
    for (int y = int(0.15 * kHeight); y < int(0.44 * kHeight); y += 7)
        for (int x = 0; x < kWidth; x += 5)
            QVERIFY2(first.pixelColor(x, y) == background, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    // The fades are there already, so the column under the map keeps its colour.
    QCOMPARE(first.pixelColor(kWidth / 2, kHeight - 1), QColor(0x13, 0x13, 0x17));

    // The next turn draws it all, as a picture of the view shows it.
    m_vt.runPending();
    QVERIFY(QTest::qWaitFor([&] { return counter.paints >= 2; }, 5000));
    const QImage second = windowFrame().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(second, render(*view).convertToFormat(QImage::Format_RGB32));
    QVERIFY(second != first);
}

void TestMapRender::drawnAtAnOffset()
{
    // Inside a larger window the view is drawn moved by whole pixels: the same picture, in place.
    auto view = makeView();
    view->setCountryCode("JP");
    view->setTone(Map::Tone::Connected);
    m_vt.advance(1000);
    const QImage alone = render(*view);
    QImage inWindow(kWidth + 40, kHeight + 30, QImage::Format_ARGB32_Premultiplied);
    inWindow.fill(Qt::magenta);
    view->render(&inWindow, QPoint(23, 11));
    QCOMPARE(inWindow.copy(23, 11, kWidth, kHeight), alone);
    QCOMPARE(inWindow.pixelColor(22, 11), QColor(Qt::magenta));
    QCOMPARE(inWindow.pixelColor(23 + kWidth, 11 + kHeight - 1), QColor(Qt::magenta));
}

QTEST_MAIN(TestMapRender)
#include "tst_maprender.moc"
