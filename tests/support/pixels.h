#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// Reading a grabbed window: the colour under a point of one of its widgets, at the image's scale.
inline QColor pixelAt(const QImage &image, const QWidget *root, const QWidget *widget, QPoint at)
{
    const QPoint p = widget->mapTo(root, at);
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(QPoint(qRound(p.x() * dpr), qRound(p.y() * dpr)));
}

// Alike to the eye: antialiasing and blending move a colour a little.
inline bool near(const QColor &a, const QColor &b, int tolerance = 24)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}
