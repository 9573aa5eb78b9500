#pragma once

#include <QPointF>
#include <QRectF>

class MapGeometry;
class QString;

// Where the map looks: the framing of a country in the free part of the view, and the view point
// at which the focus is drawn. A view point is anchor + scale * (map point - focus).
class MapCamera
{
public:
    static constexpr double kMinScale = 140;

    // The scale that frames the part of the country holding `point` (else its largest part)
    // inside `fitRect`, between kMinScale and `mapScale`; `focus` gets the part's centre. With
    // an empty `fitRect` or no outline for `code`, the focus is the point and the scale `mapScale`.
    static double frameFor(const MapGeometry *geometry, const QString &code, QPointF point,
                           const QRectF &fitRect, double mapScale, QPointF *focus);

    // The centre of `fitRect` while a country is framed in it; otherwise half the width and
    // `anchorY` down (0.36 of the height when `anchorY` is not positive).
    static QPointF anchor(const QRectF &fitRect, bool hasCode, double width, double height, double anchorY);

    static QPointF toView(QPointF mapPoint, QPointF anchor, double scale, QPointF focus)
    {
        return anchor + scale * (mapPoint - focus);
    }
};
