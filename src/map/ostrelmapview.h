#pragma once

#include "map/maptone.h"

#include <QHash>
#include <QTransform>
#include <QWidget>

#include <memory>
#include <optional>

class Clock;
class Dispatcher;
class MapAnimator;
class MapGeometry;
class MapLoader;
struct MapViewState;

// The world map drawn behind the connect screen: frames the chosen country in the free part of
// the view, pins the location, colours the country by the connection tone and animates between
// states. Decoration only: it never takes mouse events. Main thread only.
class OstrelMapView : public QWidget
{
    Q_OBJECT
public:
    // Timers and the ready notice go through `clock` and `dispatcher`; the geometry comes from
    // `loader`. All three are required.
    OstrelMapView(Clock *clock, Dispatcher *dispatcher, MapLoader *loader, QWidget *parent = nullptr);
    ~OstrelMapView() override;

    // The location to show: a country code (any case, blank for none) and optionally a city name.
    void setCountryCode(const QString &code, const QString &city = QString());
    void setTone(Map::Tone tone);
    // Text beside the pin; a null or blank text shows none.
    void setLabel(const QString &text);
    // The free part of the view, in view coordinates, in which a chosen country is framed.
    void setFitRect(const QRectF &rect);
    // Where the focus sits vertically while no country is framed.
    void setAnchorY(double y);
    // Light or dark appearance; a change re-animates the tone to the new colours.
    void setDark(bool dark);
    bool isDark() const { return m_dark; }

    // The city a country is pinned at when no city is chosen.
    static const QHash<QString, QString> &anchorCities();

    // The map point of the current country and city; false when none is known.
    bool project(QPointF *point) const;
    // The framing of the current country around `point`: returns the scale, sets the focus.
    double frameFor(QPointF point, QPointF *focus) const;
    // The view point at which the focus is drawn.
    QPointF anchor() const;
    QColor toneColor(Map::Tone tone) const;
    QColor currentTone() const;

    // Read-only views of the camera, tone and running animations (tests and diagnostics).
    const MapViewState &state() const { return *m_state; }
    const MapAnimator &animator() const { return *m_animator; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::shared_ptr<const MapGeometry> geometry() const;
    bool geometryIsReady() const;
    void geometryReady();
    void snapTo(QPointF point);
    void popDot(QPointF point);
    void flyTo(QPointF point);
    void applyTone();
    void animateTone(const QColor &color, double highlight, double glow);
    void startRipple();
    void stopRipple();
    void pulseOnce();
    void viewDidChangeEffectiveAppearance();
    void drawRect(QPainter &painter);
    void drawMap(QPainter &painter, const MapGeometry &geometry, bool light);
    struct LayerCache;
    void renderLayer(LayerCache &layer, const MapGeometry &geometry, bool light, bool highlight,
                     const QColor &tone);
    void drawPin(QPainter &painter);
    void drawLabelAt(QPainter &painter, QPointF center);
    void drawScrim(QPainter &painter);
    static std::optional<QTransform> pixelTransform(const QPainter &painter, qreal dpr);
    bool paintsToWindow(const QPainter &painter) const;

    Dispatcher *m_dispatcher;
    MapLoader *m_loader;
    std::unique_ptr<MapViewState> m_state;
    std::unique_ptr<MapAnimator> m_animator;
    std::unique_ptr<LayerCache> m_layer;
    bool m_dark = false;
    bool m_firstWindowFrameDone = false;
};
