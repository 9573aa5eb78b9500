#include "map/mapprojection.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <numbers>

QPointF MapProjection::toMap(double longitude, double latitude)
{
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude);
    const double x = longitude * std::numbers::pi / 180.0;
    const double y = -std::log(std::tan(lat * std::numbers::pi / 360.0 + std::numbers::pi / 4.0));
    return {x, y};
}

QString MapProjection::searchForm(const QString &name)
{
    const QString folded = name.normalized(QString::NormalizationForm_KD).toLower();
    QString out;
    out.reserve(folded.size());
    for (QChar c : folded) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            out.append(c);
    }
    return out;
}
