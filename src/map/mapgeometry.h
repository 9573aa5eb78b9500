#pragma once

#include <QByteArray>
#include <QHash>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The map's shared geometry, built once from the two resources and only read afterwards, so one
// instance may be used from any thread once it is published. The outlines stay flat lists of
// points: drawing reads them per frame, and nothing needs them as paths.
class MapGeometry
{
public:
    // A run of rings drawn together: an outer ring and the holes that follow it.
    struct Part
    {
        QRectF box;
        int firstRing = 0;
        int ringCount = 0;
    };

    // Builds from the raw bytes of "world50m" and "citycoords". A part that is empty, has another
    // magic or version is left out; records are read only while they lie inside the data.
    static std::shared_ptr<const MapGeometry> build(const QByteArray &world, const QByteArray &cities);

    // `world` with the detail levels of all its outline points appended after the country
    // records (in place of any there), so that build() reads them instead of simplifying the
    // outlines itself; a reader of the records alone stops before them. Empty when the outlines
    // are unusable or cut short.
    static QByteArray withDetailLevels(const QByteArray &world);

    // The outlines were usable (possibly with no country in them).
    bool hasWorld() const { return m_hasWorld; }
    // The city data was usable.
    bool hasCities() const { return m_hasCities; }
    // The detail levels came with the outlines (see withDetailLevels()).
    bool levelsFromData() const { return m_levelsFromData; }

    const QPainterPath &graticule() const { return m_graticule; }
    bool hasCountry(const QString &code) const { return m_countries.contains(code); }
    // The box of all the country's outline points, as a path through them would give it; an
    // empty box at the origin for a country without points.
    std::optional<QRectF> countryBounds(const QString &code) const;
    // The bounding box of each ring with points of the country, in ring order.
    std::vector<QRectF> subpathBoxes(const QString &code) const;
    QStringList countryCodes() const;

    // The city called `searchForm` in the country: an exact name, else the first of the shortest
    // names that start with it.
    std::optional<QPointF> findCity(const QString &code, const QString &searchForm) const;
    bool hasCityIndex(const QString &code) const { return m_cityIndex.contains(code); }

    // The rings at one level of detail, for drawing: ring i holds points
    // [ringStarts[i], ringStarts[i + 1]), ring numbers as in parts().
    struct Detail
    {
        double tolerance = 0; // largest distance of a dropped point from the outline
        std::vector<QPointF> points;
        std::vector<int> ringStarts{0};
    };
    // The coarsest level that strays at most `tolerance` (map units) from the outlines.
    const Detail &detailFor(double tolerance) const;
    const std::vector<Part> &parts() const { return m_parts; }
    // Parts of the world layer; a country stored twice under two codes is listed once.
    const std::vector<int> &landParts() const { return m_landParts; }
    // The country's parts as [first, first + count) of parts(); count 0 when unknown.
    std::pair<int, int> countryParts(const QString &code) const;

private:
    struct Country
    {
        QRectF bounds;
        int firstRing = 0;
        int ringCount = 0;
        int firstPart = 0;
        int partCount = 0;
    };
    struct CityRange
    {
        quint32 offset = 0;
        quint16 count = 0;
    };

    void readWorld(const QByteArray &world);
    bool readLevels(const QByteArray &world, std::vector<quint8> &levels) const;
    void computeLevels(std::vector<quint8> &levels) const;
    void readCities(const QByteArray &cities);
    void buildGraticule();
    void buildDetails(const std::vector<quint8> &levels);

    bool m_hasWorld = false;
    bool m_hasCities = false;
    bool m_levelsFromData = false;
    qsizetype m_recordsEnd = -1; // where the country records end when all of them were read
    QPainterPath m_graticule;
    QHash<QString, Country> m_countries;
    std::vector<QPointF> m_points; // full detail, as read, until it becomes the finest level
    std::vector<int> m_ringStarts{0};
    std::vector<Detail> m_details; // finest first
    std::vector<QRectF> m_ringBoxes;
    std::vector<Part> m_parts;
    std::vector<int> m_landParts;
    QByteArray m_cityBytes;
    QHash<QString, CityRange> m_cityIndex;
};
