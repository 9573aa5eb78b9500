#pragma once

#include "map/maptone.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>

struct OMAnimation;

// Everything OstrelMapView keeps between frames. Readable through OstrelMapView::state().
struct MapViewState
{
    // Location and framing.
    QString code; // upper-case country code, null for none
    QString city; // chosen city, null for a whole country
    QRectF fitRect;
    double anchorY = 0;
    double mapScale = 900;
    QPointF focus{0.17453292519943295, -1.010683188683021}; // 10° E, 50° N
    double baseScale = 900;
    QSizeF laidOutSize{0, 0};

    // Tone and animation.
    Map::Tone tone = Map::Tone::Idle;
    QString label;
    std::shared_ptr<OMAnimation> ripple;
    std::weak_ptr<OMAnimation> camera;
    QColor toneFrom{0xE8, 0x17, 0x2E};
    QColor toneTo{0xE8, 0x17, 0x2E};
    double toneProgress = 1;
    double highlightAlpha = 0.14;
    double glowAlpha = 0.3;
    double zoom = 1;
    bool dotVisible = false;
    QPointF dot{0, 0};
    double dotScale = 0;
    double pulse = 1;
};
