#pragma once

#include "theme/ostrelcolor.h"

#include <QIconEngine>

#include <optional>

// Draws an SVG file into any size, optionally tinted with a colour resolved at paint time.
// Shared by symbols (tinted), flags and images (untinted).
class OstrelSvgIconEngine final : public QIconEngine
{
public:
    OstrelSvgIconEngine(const QString &path, std::optional<OstrelColor> tint);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;
    QString key() const override { return QStringLiteral("ostrelsvg"); }
    bool isNull() override { return m_path.isEmpty(); }

    // Renders the file into a device-pixel image of `size` logical pixels; the drawing keeps its
    // aspect ratio and is centred. Cached.
    static QPixmap render(const QString &path, QSize size, const std::optional<QColor> &tint, qreal dpr);
    static QSize naturalSize(const QString &path);

private:
    QString m_path;
    std::optional<OstrelColor> m_tint;
};
