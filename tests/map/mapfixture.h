#pragma once

// Writers for small map resources in the app's binary formats, so tests can state exactly what
// the loader is given.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPoint>
#include <QString>

#include <utility>

namespace mapfixture {

// Outline points are (longitude, latitude) in hundredths of a degree.
struct Country
{
    QByteArray code;
    QList<QList<QPoint>> rings;
};

struct City
{
    QByteArray name; // already in search form
    int lat = 0;     // hundredths of a degree
    int lon = 0;
};

inline void putU16(QByteArray &b, int v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

inline void putU32(QByteArray &b, quint32 v)
{
    putU16(b, int(v & 0xffff));
    putU16(b, int(v >> 16));
}

// A ring as a rectangle from (lon0, lat0) to (lon1, lat1), counter-clockwise with latitude up.
inline QList<QPoint> box(int lon0, int lat0, int lon1, int lat1)
{
    return {QPoint(lon0, lat0), QPoint(lon1, lat0), QPoint(lon1, lat1), QPoint(lon0, lat1)};
}

inline QByteArray world(const QList<Country> &countries, int version = 1, const char *magic = "OGEO")
{
    QByteArray b(magic, 4);
    b.append(char(version));
    putU16(b, int(countries.size()));
    for (const Country &c : countries) {
        b.append(c.code.left(2));
        b.append(QByteArray(8, '\0'));
        putU16(b, int(c.rings.size()));
        for (const auto &ring : c.rings) {
            putU16(b, int(ring.size()));
            for (const QPoint &p : ring) {
                putU16(b, p.x() & 0xffff);
                putU16(b, p.y() & 0xffff);
            }
        }
    }
    return b;
}

inline QByteArray cities(const QList<std::pair<QByteArray, QList<City>>> &countries, int version = 1,
                         const char *magic = "OCTY")
{
    QByteArray b(magic, 4);
    b.append(char(version));
    putU16(b, int(countries.size()));
    quint32 offset = quint32(7 + 8 * countries.size());
    QByteArray records;
    for (const auto &[code, list] : countries) {
        b.append(code.left(2));
        putU32(b, offset + quint32(records.size()));
        putU16(b, int(list.size()));
        for (const City &c : list) {
            records.append(char(c.name.size()));
            records.append(c.name);
            putU16(records, c.lat & 0xffff);
            putU16(records, c.lon & 0xffff);
        }
    }
    return b + records;
}

inline bool writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(QDir(dir).filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace mapfixture
