// Easing curves, the frame-driven animation engine and the map view's camera, tone and pin
// animations, all in virtual time.
#include "map/mapanimator.h"
#include "map/mapeasing.h"
#include "mapfixture.h"
#include "map/maploader.h"
#include "map/mapprojection.h"
#include "map/mapviewstate.h"
#include "map/omanimation.h"
#include "map/ostrelmapview.h"
#include "support/virtualtime.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace mapfixture;

namespace {

constexpr int kFrame = MapAnimator::kFrameMs;

bool near(double a, double b, double eps = 1e-9)
{
    return std::abs(a - b) < eps;
}
bool near(QPointF a, QPointF b, double eps = 1e-9)
{
    return near(a.x(), b.x(), eps) && near(a.y(), b.y(), eps);
}

// A view over three square countries far apart, shown at the connect screen's size.
struct ViewFixture
{
    QTemporaryDir dir;
    VirtualTime vt;
    std::unique_ptr<MapLoader> loader;
    std::unique_ptr<OstrelMapView> view;

    explicit ViewFixture(bool show = true)
    {
        writeFile(dir.path(), "world50m.bin",
                  world({{"AA", {box(0, 0, 2000, 2000)}},
                         {"BB", {box(6000, 3000, 8000, 5000)}},
                         {"CC", {box(-6000, -2000, -4000, 0)}}}));
        writeFile(dir.path(), "citycoords.bin", cities({{"AA", {{"alpha", 500, 500}}}}));
        loader = std::make_unique<MapLoader>(dir.path());
        view = std::make_unique<OstrelMapView>(&vt, &vt, loader.get());
        view->resize(1040, 680);
        view->setFitRect(QRectF(60, 40, 920, 400));
        if (show)
            view->show();
        loader->waitForIdle();
        vt.runPending();
    }
    const MapViewState &st() const { return view->state(); }
    // The focus and scale a country is framed at: snap there on a scratch view.
    std::pair<QPointF, double> framed(const char *code)
    {
        OstrelMapView scratch(&vt, &vt, loader.get());
        scratch.resize(1040, 680);
        scratch.setFitRect(QRectF(60, 40, 920, 400));
        scratch.setCountryCode(code);
        return {scratch.state().focus, scratch.state().baseScale};
    }
    QPointF framedFocus(const char *code) { return framed(code).first; }
    // Lets every animation finish.
    void settle() { vt.advance(2000); }
    bool timerScheduled() const { return vt.pendingCount() > 0; }
};

double popScale(double p)
{
    const double u = p - 1;
    return (3 * u + 2) * u * u + 1;
}

} // namespace

class TestMapAnimation : public QObject
{
    Q_OBJECT

private slots:
    void easing_data();
    void easing();
    void engineSteps();
    void engineRepeats();
    void engineWaitsOutsideWindow();
    void engineRemoveSkipsDone();
    void popOnFirstLocation();
    void sameLocationDoesNothing();
    void switchFliesWhilePinJumps();
    void flyInterruptedByFly();
    void rippleOnceAndTimerWhileHidden();
    void pulseAfterConnected();
    void appearanceReanimatesTone();
    void noLocationHidesPin();
    void layoutSnapsWithoutAnimation();
    void destroyedWhileAnimating();
};

void TestMapAnimation::easing_data()
{
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("standard");
    QTest::addColumn<double>("fly");
    // Reference values from solving x(t) = p by bisection to machine precision.
    QTest::newRow("0") << 0.0 << 0.0 << 0.0;
    QTest::newRow("0.1") << 0.1 << 0.025863 << 0.270515;
    QTest::newRow("0.25") << 0.25 << 0.236587 << 0.594251;
    QTest::newRow("0.5") << 0.5 << 0.775561 << 0.872893;
    QTest::newRow("0.75") << 0.75 << 0.959368 << 0.975622;
    QTest::newRow("0.9") << 0.9 << 0.994354 << 0.996572;
    QTest::newRow("1") << 1.0 << 1.0 << 1.0;
}

void TestMapAnimation::easing()
{
    QFETCH(double, p);
    QFETCH(double, standard);
    QFETCH(double, fly);
    QVERIFY2(near(MapEasing::standard(p), standard, 2e-6),
             qPrintable(QString::number(MapEasing::standard(p))));
    QVERIFY2(near(MapEasing::fly(p), fly, 2e-6), qPrintable(QString::number(MapEasing::fly(p))));
}

void TestMapAnimation::engineSteps()
{
    VirtualTime vt;
    QObject context;
    int redraws = 0;
    MapAnimator animator(&vt, &vt, &context, [&] { ++redraws; });
    animator.setInWindow(true);
    vt.advance(1000); // the media clock does not start at zero

    QList<double> seen;
    int done = 0;
    bool stillListedAtDone = true;
    std::shared_ptr<OMAnimation> animation;
    animation = animator.run(
        0.1, [&](double p) { seen << p; },
        [&] {
            ++done;
            stillListedAtDone = animator.runs().contains(animation);
        });
    QCOMPARE(animation->start, 1.0);
    QVERIFY(animator.timerRunning());

    vt.advance(5 * kFrame);
    QCOMPARE(seen.size(), 5);
    for (int i = 0; i < 5; ++i)
        QVERIFY(near(seen[i], (i + 1) * kFrame / 100.0));
    QCOMPARE(done, 0);

    vt.advance(3 * kFrame); // 128 ms: clamped to 1, then finished
    QCOMPARE(seen.size(), 7);
    QCOMPARE(seen.last(), 1.0);
    QCOMPARE(done, 1);
    QVERIFY(!stillListedAtDone);
    QVERIFY(animator.runs().isEmpty());
    QVERIFY(!animator.timerRunning());
    QCOMPARE(vt.pendingCount(), 0u);
    QCOMPARE(redraws, 7);

    // A zero-length run finishes on its first tick.
    animator.run(
        0, [&](double p) { seen << p; }, [&] { ++done; });
    vt.advance(kFrame);
    QCOMPARE(seen.last(), 1.0);
    QCOMPARE(done, 2);
    QCOMPARE(vt.pendingCount(), 0u);
}

void TestMapAnimation::engineRepeats()
{
    VirtualTime vt;
    QObject context;
    MapAnimator animator(&vt, &vt, &context, {});
    animator.setInWindow(true);
    auto loop = std::make_shared<OMAnimation>();
    QList<double> seen;
    bool finished = false;
    loop->start = animator.now();
    loop->duration = 0.1;
    loop->repeats = true;
    loop->step = [&](double p) { seen << p; };
    loop->done = [&] { finished = true; };
    animator.add(loop);
    vt.advance(20 * kFrame); // 320 ms: three and a fifth loops
    QCOMPARE(seen.size(), 20);
    QVERIFY(near(seen[5], 0.96));
    QVERIFY(near(seen[6], 0.12)); // 112 ms wraps
    QVERIFY(near(seen.last(), 0.2));
    QVERIFY(!finished);
    QVERIFY(animator.timerRunning());
}

void TestMapAnimation::engineWaitsOutsideWindow()
{
    VirtualTime vt;
    QObject context;
    MapAnimator animator(&vt, &vt, &context, {});
    QList<double> seen;
    animator.run(1.0, [&](double p) { seen << p; });
    QVERIFY(!animator.timerRunning());
    QCOMPARE(vt.pendingCount(), 0u);
    vt.advance(300);
    QVERIFY(seen.isEmpty());

    // Entering a window resumes at the progress the start time implies.
    animator.setInWindow(true);
    vt.advance(kFrame);
    QCOMPARE(seen.size(), 1);
    QVERIFY(near(seen[0], 0.316));

    animator.setInWindow(false);
    QCOMPARE(vt.pendingCount(), 0u);
    vt.advance(200);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(animator.runs().size(), 1);
}

void TestMapAnimation::engineRemoveSkipsDone()
{
    VirtualTime vt;
    QObject context;
    MapAnimator animator(&vt, &vt, &context, {});
    animator.setInWindow(true);
    int steps = 0, done = 0;
    auto a = animator.run(
        0.05, [&](double) { ++steps; }, [&] { ++done; });
    vt.advance(kFrame);
    animator.remove(a);
    vt.advance(200);
    QCOMPARE(steps, 1);
    QCOMPARE(done, 0);
    QCOMPARE(vt.pendingCount(), 0u); // the tick after the removal found nothing and stopped
}

void TestMapAnimation::popOnFirstLocation()
{
    ViewFixture f;
    QVERIFY(!f.st().dotVisible);
    f.view->setCountryCode("AA", "Alpha");
    QVERIFY(f.st().dotVisible);
    QCOMPARE(f.st().dotScale, 0.0);
    QVERIFY(near(f.st().dot, MapProjection::fromHundredths(500, 500)));
    QVERIFY(near(f.st().focus, f.framedFocus("AA")));

    double peak = 0;
    double peakAt = 0;
    for (int i = 1; i * kFrame <= 450; ++i) {
        f.vt.advance(kFrame);
        const double p = i * kFrame / 450.0;
        QVERIFY(near(f.st().dotScale, popScale(p)));
        if (f.st().dotScale > peak) {
            peak = f.st().dotScale;
            peakAt = p;
        }
    }
    QVERIFY2(peak > 1.12 && peak < 1.135, qPrintable(QString::number(peak)));
    QVERIFY(peakAt > 0.5 && peakAt < 0.62);
    f.vt.advance(kFrame);
    QCOMPARE(f.st().dotScale, 1.0);
    QVERIFY(!f.view->animator().timerRunning());
    QCOMPARE(f.vt.pendingCount(), 0u);
}

void TestMapAnimation::sameLocationDoesNothing()
{
    ViewFixture f;
    f.view->setCountryCode("AA", "Alpha");
    f.settle();
    const QPointF focus = f.st().focus;
    f.view->setCountryCode(" aa ", "ALPHA");
    f.view->setCountryCode("AA", "alpha");
    QVERIFY(f.view->animator().runs().isEmpty());
    QCOMPARE(f.vt.pendingCount(), 0u);
    QCOMPARE(f.st().focus, focus);
    QCOMPARE(f.st().city, QStringLiteral("Alpha"));

    // Another city of the same country is a change.
    f.view->setCountryCode("AA");
    QCOMPARE(f.view->animator().runs().size(), 1);
}

void TestMapAnimation::switchFliesWhilePinJumps()
{
    ViewFixture f;
    f.view->setCountryCode("AA");
    f.view->setTone(Map::Tone::Connected);
    f.settle();
    const QPointF f0 = f.st().focus;
    const double s0 = f.st().baseScale;
    const auto [f1, s1] = f.framed("BB");
    QVERIFY(s1 != s0);
    QPointF target;

    f.view->setCountryCode("BB");
    QVERIFY(f.view->project(&target));
    QCOMPARE(f.st().dot, target); // the pin is there at once
    QVERIFY(!f.st().camera.expired());
    QCOMPARE(f.st().focus, f0); // the camera follows

    f.vt.advance(19 * kFrame); // 304 ms of 600
    const double e = MapEasing::fly(19 * kFrame / 600.0);
    QVERIFY(near(f.st().focus, f0 + (f1 - f0) * e));
    QVERIFY(near(f.st().baseScale, s0 + (s1 - s0) * e));
    const double h = std::sin(std::numbers::pi * e);
    QVERIFY(near(f.st().zoom, 1 - 0.12 * h));
    QVERIFY(near(f.st().dotScale, 1 - 0.18 * h));
    QVERIFY(f.st().zoom < 0.97);

    f.settle();
    QVERIFY(near(f.st().focus, f1));
    QCOMPARE(f.st().zoom, 1.0);
    QCOMPARE(f.st().dotScale, 1.0);
    QVERIFY(near(f.st().baseScale, s1));
    QVERIFY(f.st().camera.expired());
}

void TestMapAnimation::flyInterruptedByFly()
{
    ViewFixture f;
    f.view->setCountryCode("AA");
    f.settle();
    f.view->setCountryCode("BB");
    const auto first = f.st().camera.lock();
    f.vt.advance(19 * kFrame);
    const QPointF midFocus = f.st().focus;
    const double midScale = f.st().baseScale;
    const auto [target, targetScale] = f.framed("CC");
    QVERIFY(!near(midFocus, f.framedFocus("BB"), 1e-3));

    f.view->setCountryCode("CC");
    const auto second = f.st().camera.lock();
    QVERIFY(second && second != first);
    QCOMPARE(f.view->animator().runs().size(), 1); // the first flight is gone
    QVERIFY(!f.view->animator().runs().contains(first));

    // The new flight starts from the part-way focus and scale.
    f.vt.advance(kFrame);
    const double e = MapEasing::fly(kFrame / 600.0);
    QVERIFY(near(f.st().focus, midFocus + (target - midFocus) * e));
    QVERIFY(near(f.st().baseScale, midScale + (targetScale - midScale) * e));
    // Past the first flight's end its end step never ran: the zoom is still mid-flight.
    f.vt.advance(19 * kFrame);
    QVERIFY(f.st().zoom < 1);
    f.settle();
    QVERIFY(near(f.st().focus, target));
    QCOMPARE(f.st().zoom, 1.0);
}

void TestMapAnimation::rippleOnceAndTimerWhileHidden()
{
    ViewFixture f;
    f.view->setCountryCode("AA");
    f.settle();
    f.view->setTone(Map::Tone::Connecting);
    const auto ripple = f.st().ripple;
    QVERIFY(ripple && ripple->repeats);
    QCOMPARE(ripple->duration, 1.4);

    f.vt.advance(44 * kFrame); // 704 ms
    QVERIFY(near(f.st().pulse, 0.704 / 1.4));
    f.vt.advance(50 * kFrame); // 1504 ms: the second ring
    QVERIFY(near(f.st().pulse, 1.504 / 1.4 - 1));

    // Re-applying the tone (a change of appearance) keeps the one ripple.
    f.view->setDark(!f.view->isDark());
    QCOMPARE(f.st().ripple, ripple);
    QCOMPARE(std::count(f.view->animator().runs().begin(), f.view->animator().runs().end(), ripple), 1);

    // The ripple keeps the timer alive, but not while the view is out of its window.
    f.vt.advance(3000);
    QVERIFY(f.timerScheduled());
    f.view->hide();
    QCOMPARE(f.vt.pendingCount(), 0u);
    const double frozen = f.st().pulse;
    f.vt.advance(500);
    QCOMPARE(f.st().pulse, frozen);
    f.view->show();
    f.vt.advance(kFrame);
    const double elapsed = f.vt.monotonicMs() / 1000.0 - ripple->start;
    QVERIFY(near(f.st().pulse, elapsed / 1.4 - std::trunc(elapsed / 1.4)));
}

void TestMapAnimation::pulseAfterConnected()
{
    ViewFixture f;
    f.view->setCountryCode("AA");
    f.view->setTone(Map::Tone::Connecting);
    f.vt.advance(10 * kFrame);
    QVERIFY(f.st().pulse < 1);

    f.view->setTone(Map::Tone::Connected);
    QVERIFY(!f.st().ripple);
    QCOMPARE(f.st().pulse, 1.0);
    QVERIFY(std::none_of(f.view->animator().runs().begin(), f.view->animator().runs().end(),
                         [](const auto &a) { return a->repeats; }));
    f.vt.advance(22 * kFrame); // 352 ms of 700
    QVERIFY(near(f.st().pulse, MapEasing::standard(0.352 / 0.7)));
    f.vt.advance(22 * kFrame);
    QCOMPARE(f.st().pulse, 1.0);
    QCOMPARE(f.st().highlightAlpha, 0.22);
    QVERIFY(f.view->animator().runs().isEmpty());
    QCOMPARE(f.vt.pendingCount(), 0u);
}

void TestMapAnimation::appearanceReanimatesTone()
{
    ViewFixture f;
    f.view->setDark(false);
    f.view->setCountryCode("AA");
    f.view->setTone(Map::Tone::Connected);
    f.settle();
    QCOMPARE(f.view->currentTone(), QColor(0x1C, 0x8C, 0x42));
    QCOMPARE(f.st().glowAlpha, 0.34);

    f.view->setDark(true);
    QCOMPARE(f.st().toneTo, QColor(0x2F, 0xD0, 0x7A));
    f.vt.advance(10 * kFrame);
    const double e = MapEasing::standard(0.16 / 0.45);
    const QColor c = f.view->currentTone();
    QVERIFY(near(c.redF(), (0x1C + (0x2F - 0x1C) * e) / 255.0, 1e-4));
    QVERIFY(near(c.greenF(), (0x8C + (0xD0 - 0x8C) * e) / 255.0, 1e-4));
    QVERIFY(near(f.st().glowAlpha, 0.34 + (0.5 - 0.34) * e));
    f.settle();
    QCOMPARE(f.view->currentTone(), QColor(0x2F, 0xD0, 0x7A));
    QCOMPARE(f.st().glowAlpha, 0.5);

    // Failed and idle.
    f.view->setTone(Map::Tone::Failed);
    f.settle();
    QCOMPARE(f.view->currentTone(), QColor(0xFF, 0x54, 0x68));
    QCOMPARE(f.st().highlightAlpha, 0.18);
    f.view->setTone(Map::Tone::Idle);
    f.settle();
    QCOMPARE(f.view->currentTone(), QColor(0xE8, 0x17, 0x2E));
    QCOMPARE(f.st().glowAlpha, 0.3);
    QCOMPARE(f.st().highlightAlpha, 0.14);
}

void TestMapAnimation::noLocationHidesPin()
{
    ViewFixture f;
    f.view->setCountryCode("BB");
    f.settle();
    const QPointF focus = f.st().focus;
    f.view->setCountryCode("ZZ"); // nothing known about it
    QVERIFY(!f.st().dotVisible);
    QCOMPARE(f.st().focus, focus);
    f.view->setCountryCode(QString());
    QVERIFY(!f.st().dotVisible);
    QVERIFY(f.st().code.isNull());
    // The next location pops in again.
    f.view->setCountryCode("AA");
    QCOMPARE(f.st().dotScale, 0.0);
    QVERIFY(f.st().dotVisible);
}

void TestMapAnimation::layoutSnapsWithoutAnimation()
{
    ViewFixture f;
    f.view->setCountryCode("BB");
    f.settle();
    const double before = f.st().baseScale;

    // A new free area reframes at once.
    f.view->setFitRect(QRectF(60, 40, 920, 120));
    QVERIFY(f.view->animator().runs().isEmpty());
    QPointF p, focus;
    QVERIFY(f.view->project(&p));
    QCOMPARE(f.st().baseScale, f.view->frameFor(p, &focus));
    QCOMPARE(f.st().focus, focus);
    QVERIFY(f.st().baseScale < before);
    QCOMPARE(f.view->anchor(), QPointF(520, 100));

    // So does a new size; the same size again changes nothing.
    f.view->resize(800, 600);
    QCOMPARE(f.st().laidOutSize, QSizeF(800, 600));
    QVERIFY(f.view->animator().runs().isEmpty());
    f.view->setAnchorY(200.3);
    QCOMPARE(f.st().anchorY, 200.3);
    f.view->setAnchorY(200.6); // less than half a point away
    QCOMPARE(f.st().anchorY, 200.3);
}

void TestMapAnimation::destroyedWhileAnimating()
{
    ViewFixture f;
    f.view->setCountryCode("AA");
    f.view->setTone(Map::Tone::Connecting);
    f.vt.advance(kFrame);
    QVERIFY(f.timerScheduled());
    f.view.reset();
    QCOMPARE(f.vt.pendingCount(), 0u);
    f.vt.advance(500);
}

QTEST_MAIN(TestMapAnimation)
#include "tst_mapanimation.moc"
