// The streamed SHA-256 of an update image: time and peak memory for a 100 MB file.
//   bench_update_digest [runs] [megabytes]   prints each run and the median
#include "update/filedigest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const qint64 megabytes = argc > 2 ? std::max(1, atoi(argv[2])) : 100;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.tar.gz"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        auto *words = reinterpret_cast<quint32 *>(block.data());
        for (qint64 i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(words, block.size() / 4);
            f.write(block);
        }
    }
    struct rusage before
    {
    };
    getrusage(RUSAGE_SELF, &before);

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const auto digest = sha256HexOfFile(path);
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (!digest)
            return 1;
        std::printf("run %d: %.1f ms (%.0f MB/s)\n", i + 1, ms.back(), megabytes * 1000.0 / ms.back());
    }
    struct rusage after
    {
    };
    getrusage(RUSAGE_SELF, &after);
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf(
        "median of %d: %.1f ms for %lld MB (%.0f MB/s); peak RSS %ld KiB (grew %ld KiB while hashing)\n",
        runs, median, static_cast<long long>(megabytes), megabytes * 1000.0 / median, after.ru_maxrss,
        after.ru_maxrss - before.ru_maxrss);
    return 0;
}
