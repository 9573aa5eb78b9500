#pragma once

#include <QPointF>

class QString;

// The map plane: x is the longitude in radians, y the negated Mercator ordinate (grows south).
class MapProjection
{
public:
    static constexpr double kMaxLatitude = 85.05112878;

    // Degrees to map coordinates; the latitude is clamped to +-kMaxLatitude first.
    static QPointF toMap(double longitude, double latitude);
    // Hundredths of a degree, as the resources store them.
    static QPointF fromHundredths(int longitude, int latitude)
    {
        return toMap(longitude / 100.0, latitude / 100.0);
    }

    // The form city names are stored and looked up in: compatibility decomposition, lower case,
    // then only ASCII letters and digits ("São Paulo" -> "saopaulo").
    static QString searchForm(const QString &name);
};
