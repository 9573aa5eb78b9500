// Measures how long the map geometry takes to build and how long one full frame takes to draw at
// the connect screen's size in dark appearance while the camera flies between countries.
#include "map/mapgeometry.h"
#include "map/maploader.h"
#include "map/mapviewstate.h"
#include "map/ostrelmapview.h"
#include "support/virtualtime.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Stats
{
    double mean = 0, median = 0, p95 = 0, max = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    for (double x : v)
        s.mean += x;
    s.mean /= double(v.size());
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
    s.max = v.back();
    return s;
}

// Processor time of the whole process (the painter may hand large fills to helper threads); on
// a busy machine it is far steadier than the wall clock.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// FNV-1a over 64-bit words (the tail byte by byte): the same bytes give the same sum in every
// process, unlike qHashBits(), and a frame's sum costs far less than drawing it, so instruction
// counts of a quick run stay the drawing's.
quint64 checksum(const void *data, size_t size, quint64 sum = 14695981039346656037ull)
{
    const auto *bytes = static_cast<const uchar *>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, 8);
        sum = (sum ^ word) * 1099511628211ull;
    }
    for (; i < size; ++i)
        sum = (sum ^ bytes[i]) * 1099511628211ull;
    return sum;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A widget paints at its screen's pixel ratio whatever image it is rendered into, so ratio 2
    // needs a screen of ratio 2: that row runs in a process of its own with the scale set.
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--ratio") == 0 && std::atoi(argv[i + 1]) == 2)
            qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    // Arguments: [resource directory] [--quick] [--ratio N] [--save DIR]. Quick flies each flight once, for
    // counting instructions under callgrind, and prints checksums of the outlines and of every
    // frame, so two builds can be shown to draw the same pictures. --ratio draws at that device
    // pixel ratio only (1 or 2). --save writes a frame of each flight and its end as PNGs.
    QString resources = QStringLiteral(OSTREL_SOURCE_RESOURCES);
    bool quick = false;
    bool framesOnly = false;
    int onlyRatio = 0;
    QString saveTo;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--save") == 0 && i + 1 < argc)
            saveTo = QString::fromLocal8Bit(argv[++i]);
        else if (qstrcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (qstrcmp(argv[i], "--frames-only") == 0)
            framesOnly = true;
        else if (qstrcmp(argv[i], "--ratio") == 0 && i + 1 < argc)
            onlyRatio = std::atoi(argv[++i]);
        else
            resources = QString::fromLocal8Bit(argv[i]);
    }

    // 1. Geometry: both resources read and built, as the loader does once per process.
    if (!framesOnly) {
        std::vector<double> ms;
        const int runs = quick ? 2 : 20;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            const auto geo = MapGeometry::build(readAll(QDir(resources).filePath("world50m.bin")),
                                                readAll(QDir(resources).filePath("citycoords.bin")));
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!geo->hasWorld()) {
                std::fprintf(stderr, "no outlines in %s\n", qPrintable(resources));
                return 1;
            }
        }
        if (quick) {
            const auto geo = MapGeometry::build(readAll(QDir(resources).filePath("world50m.bin")),
                                                readAll(QDir(resources).filePath("citycoords.bin")));
            for (double tolerance : {0.0, 0.0004, 0.0008, 0.0016, 0.0032}) {
                const MapGeometry::Detail &d = geo->detailFor(tolerance);
                std::printf(
                    "outlines within %.4f: %zu points, checksum %016llx\n", tolerance, d.points.size(),
                    qulonglong(checksum(d.points.data(), d.points.size() * sizeof(QPointF),
                                        checksum(d.ringStarts.data(), d.ringStarts.size() * sizeof(int)))));
            }
        }
        const Stats s = stats(ms);
        std::printf("geometry load: mean %.1f ms, median %.1f ms, max %.1f ms (%d runs)\n", s.mean, s.median,
                    s.max, runs);
    }

    // 2. Frames while flying, at 1040 x 680 in dark appearance, laid out as on the connect screen.
    VirtualTime vt;
    MapLoader loader(resources);
    OstrelMapView view(&vt, &vt, &loader);
    view.resize(1040, 680);
    view.setAnchorY(0.55 * 220);
    view.setFitRect(QRectF(60, 40, 1040 - 120, 220 - 64));
    view.setDark(true);
    view.show();
    loader.waitForIdle();
    vt.runPending();

    for (const int dpr : {1, 2}) {
        if (onlyRatio != 0 && dpr != onlyRatio)
            continue;
        if (dpr == 2 && onlyRatio == 0) {
            // The same frames once more, on a screen of ratio 2 (see the top of main).
            QStringList args{QStringLiteral("--ratio"), QStringLiteral("2"), QStringLiteral("--frames-only"),
                             resources};
            if (quick)
                args << QStringLiteral("--quick");
            if (!saveTo.isEmpty())
                args << QStringLiteral("--save") << saveTo;
            std::fflush(stdout); // our rows first
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), args);
            child.waitForFinished(-1);
            if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
                return 1;
            continue;
        }
        if (view.devicePixelRatioF() != dpr) {
            std::fprintf(stderr, "the view paints at ratio %.2f, not %d\n", view.devicePixelRatioF(), dpr);
            return 1;
        }
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "[ratio %d]", dpr);
        QImage frame(view.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(dpr);
        struct Flight
        {
            const char *from, *to;
        };
        const Flight flights[] = {{"DE", "FR"}, {"DE", "JP"}, {"US", "AU"}, {"BR", "RU"}, {"NO", "CL"}};
        // The machine may be shared: each flight is flown several times and every frame keeps its
        // fastest time, which is the cost of drawing it without interruptions.
        const int kRounds = quick ? 1 : 20;
        constexpr int kTicks = 38; // 0.6 s of 16 ms ticks
        std::vector<double> all;
        std::vector<double> allCpu;
        std::vector<double> blits;
        quint64 frameSum = checksum(nullptr, 0);
        for (const Flight &f : flights) {
            std::vector<double> best(kTicks, 1e9);
            std::vector<double> bestCpu(kTicks, 1e9);
            std::vector<double> any;
            for (int round = 0; round < kRounds; ++round) {
                view.setCountryCode(f.from);
                view.setTone(Map::Tone::Connected);
                view.setLabel(f.from);
                vt.advance(2000);
                view.setCountryCode(f.to);
                // The colour fade and the ripple run during the flight too.
                view.setTone(Map::Tone::Connecting);
                view.setLabel("Connecting");
                // Every tick of the flight moves the camera, so every frame is drawn in full.
                for (int k = 0; k < kTicks; ++k) {
                    vt.advance(16);
                    QElapsedTimer t;
                    const double cpu0 = cpuMs();
                    t.start();
                    view.render(&frame);
                    const double ms = double(t.nsecsElapsed()) / 1e6;
                    bestCpu[size_t(k)] = std::min(bestCpu[size_t(k)], cpuMs() - cpu0);
                    best[size_t(k)] = std::min(best[size_t(k)], ms);
                    if (quick)
                        frameSum = checksum(frame.constBits(), size_t(frame.sizeInBytes()), frameSum);
                    any.push_back(ms);
                    // Drawn again unchanged: only the pin, label and scrim over the kept layer.
                    t.start();
                    view.render(&frame);
                    blits.push_back(double(t.nsecsElapsed()) / 1e6);
                }
                view.setTone(Map::Tone::Idle);
                vt.advance(2000);
            }
            if (!saveTo.isEmpty()) {
                // The destination at rest and a frame half-way, to look at side by side.
                view.setCountryCode(f.from);
                vt.advance(2000);
                view.setCountryCode(f.to);
                vt.advance(16 * kTicks / 2);
                view.render(&frame);
                frame.save(
                    QDir(saveTo).filePath(QStringLiteral("%1-%2-mid-%3x.png").arg(f.from, f.to).arg(dpr)));
                vt.advance(2000);
                view.render(&frame);
                frame.save(QDir(saveTo).filePath(QStringLiteral("%1-%2x.png").arg(f.to).arg(dpr)));
            }
            const Stats s = stats(best);
            const Stats c = stats(bestCpu);
            const Stats raw = stats(any);
            std::printf("%s full frame %s -> %s: median %.2f ms, p95 %.2f ms, max %.2f ms (all samples: "
                        "median %.2f ms); "
                        "processor time median %.2f ms, max %.2f ms\n",
                        ratio, f.from, f.to, s.median, s.p95, s.max, raw.median, c.median, c.max);
            all.insert(all.end(), best.begin(), best.end());
            allCpu.insert(allCpu.end(), bestCpu.begin(), bestCpu.end());
        }
        const Stats s = stats(all);
        std::printf(
            "%s full frame overall: mean %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms (%zu frames)\n",
            ratio, s.mean, s.median, s.p95, s.max, all.size());
        const Stats c = stats(allCpu);
        std::printf(
            "%s full frame processor time overall: mean %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms\n",
            ratio, c.mean, c.median, c.p95, c.max);
        if (quick)
            std::printf("%s checksum of all full frames: %016llx\n", ratio, qulonglong(frameSum));
        const Stats b = stats(blits);
        std::printf("%s unchanged frame (layer kept): median %.2f ms\n", ratio, b.median);
    }
    return 0;
}
