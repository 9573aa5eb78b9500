#include "map/mapcamera.h"

#include "map/mapgeometry.h"

#include <QString>

#include <algorithm>

double MapCamera::frameFor(const MapGeometry *geometry, const QString &code, QPointF point,
                           const QRectF &fitRect, double mapScale, QPointF *focus)
{
    *focus = point;
    if (fitRect.isEmpty() || !geometry || !geometry->hasWorld() || !geometry->hasCountry(code))
        return mapScale;

    // The part that holds the point wins; among parts alike in that, the larger box.
    constexpr double grow = 0.0001;
    QRectF chosen;
    bool haveChoice = false;
    bool chosenHolds = false;
    for (const QRectF &box : geometry->subpathBoxes(code)) {
        const QRectF test = box.adjusted(-grow, -grow, grow, grow);
        const bool holds = point.x() >= test.left() && point.x() <= test.right() && point.y() >= test.top() &&
                           point.y() <= test.bottom();
        const double area = box.width() * box.height();
        if (!haveChoice || (holds && !chosenHolds) ||
            (holds == chosenHolds && area > chosen.width() * chosen.height())) {
            chosen = box;
            chosenHolds = holds;
            haveChoice = true;
        }
    }
    if (!haveChoice || chosen.width() <= 0 || chosen.height() <= 0)
        return mapScale;

    *focus = chosen.center();
    const double fit = 0.85 * std::min(fitRect.width() / chosen.width(), fitRect.height() / chosen.height());
    return std::max(std::min(fit, mapScale), kMinScale);
}

QPointF MapCamera::anchor(const QRectF &fitRect, bool hasCode, double width, double height, double anchorY)
{
    if (!fitRect.isEmpty() && hasCode)
        return fitRect.center();
    return {width / 2, anchorY > 0 ? anchorY : 0.36 * height};
}
