// Rewrites an outlines file with the detail level of every point appended, worked out by the
// app's own simplification, so the app only reads them when it loads the map.
#include "map/mapgeometry.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s world50m.bin\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray world = in.readAll();
    in.close();
    const QByteArray out = MapGeometry::withDetailLevels(world);
    if (out.isEmpty()) {
        std::fprintf(stderr, "%s holds no complete outlines\n", argv[1]);
        return 1;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: detail levels added, %lld bytes\n", argv[1], static_cast<long long>(out.size()));
    return 0;
}
