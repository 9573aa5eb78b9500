#include "map/ostrelmapview.h"

#include "map/mapanimator.h"
#include "map/mapcamera.h"
#include "map/mapeasing.h"
#include "map/mapgeometry.h"
#include "map/maploader.h"
#include "map/mapprojection.h"
#include "map/maprasterizer.h"
#include "map/mapviewstate.h"
#include "map/omanimation.h"

#include <QBackingStore>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSemaphore>
#include <QThreadPool>

#include <array>
#include <cmath>
#include <numbers>

namespace {

struct Colors
{
    QColor background, graticule, land, border, labelText, pill;
};

const Colors &mapColors(bool dark)
{
    static const Colors light{QColor(0xDC, 0xDB, 0xD5), QColor(0xD1, 0xCF, 0xC6), QColor(0xC9, 0xC7, 0xBE),
                              QColor(0xB7, 0xB4, 0xA9), QColor(0x3A, 0x3A, 0x44), QColor(0xF2, 0xF2, 0xF7)};
    static const Colors darkColors{QColor(0x15, 0x15, 0x1A), QColor(0x1F, 0x1F, 0x29),
                                   QColor(0x20, 0x20, 0x2A), QColor(0x2C, 0x2C, 0x38),
                                   QColor(0xC9, 0xC9, 0xD4), QColor(0x13, 0x13, 0x17)};
    return dark ? darkColors : light;
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

// Appends the parts that reach into `visible` (map coordinates) to `path`, already in device
// coordinates, simplified to within `step` device pixels. Points closer than `step` to the
// previous one are skipped: the detail they add is below what the display shows. Runs of points
// beyond the same side of `bounds` (device coordinates) keep only their ends: the straight line
// between them stays beyond that side, so neither the fill nor the outline inside changes.
template <typename PartIndices>
void appendParts(MapOutlines &path, const MapGeometry &geometry, const PartIndices &indices,
                 const QRectF &visible, const QRectF &bounds, QPointF origin, double scale, double step)
{
    const double minStep2 = step * step;
    const MapGeometry::Detail &detail = geometry.detailFor(step / scale);
    const auto &points = detail.points;
    const auto &parts = geometry.parts();
    auto outside = [&bounds](QPointF p) {
        return (p.x() < bounds.left()    ? 1
                : p.x() > bounds.right() ? 2
                                         : 0) |
               (p.y() < bounds.top()      ? 4
                : p.y() > bounds.bottom() ? 8
                                          : 0);
    };
    for (int index : indices) {
        const MapGeometry::Part &part = parts[size_t(index)];
        const QRectF &b = part.box;
        if (b.right() < visible.left() || b.left() > visible.right() || b.bottom() < visible.top() ||
            b.top() > visible.bottom())
            continue;
        for (int ring = part.firstRing; ring < part.firstRing + part.ringCount; ++ring) {
            const int start = detail.ringStarts[size_t(ring)];
            const int end = detail.ringStarts[size_t(ring) + 1];
            if (end - start < 2)
                continue;
            QPointF latest(origin.x() + scale * points[size_t(start)].x(),
                           origin.y() + scale * points[size_t(start)].y());
            path.moveTo(latest);
            int side = outside(latest); // of the last point written
            bool pending = false;       // `latest` was skipped as part of a run outside
            for (int k = start + 1; k < end; ++k) {
                const QPointF q(origin.x() + scale * points[size_t(k)].x(),
                                origin.y() + scale * points[size_t(k)].y());
                const double dx = q.x() - latest.x();
                const double dy = q.y() - latest.y();
                if (dx * dx + dy * dy < minStep2)
                    continue;
                const int qSide = outside(q);
                if (qSide != 0 && qSide == side) {
                    latest = q;
                    pending = true;
                    continue;
                }
                if (pending)
                    path.lineTo(latest);
                path.lineTo(q);
                latest = q;
                side = qSide;
                pending = false;
            }
            if (pending)
                path.lineTo(latest);
            path.closeSubpath();
        }
    }
}

struct IndexRange
{
    int first, count;
    struct It
    {
        int v;
        int operator*() const { return v; }
        It &operator++()
        {
            ++v;
            return *this;
        }
        bool operator!=(const It &o) const { return v != o.v; }
    };
    It begin() const { return {first}; }
    It end() const { return {first + count}; }
};

} // namespace

// The static part of a frame (background, graticule, land, borders, the chosen country), kept
// as an image: a frame whose camera, country and tone are unchanged (a connecting ripple, a
// label change) only blits it.
struct OstrelMapView::LayerCache
{
    static constexpr int kDenseBands = 2;
    struct Key
    {
        QSize size;
        qreal dpr = 0;
        bool dark = false;
        QPointF focus;
        double scale = 0;
        QPointF anchor;
        QString code;
        QRgb tone = 0;
        double highlightAlpha = 0;
        const MapGeometry *geometry = nullptr;
        bool operator==(const Key &) const = default;
    };
    Key key;
    QImage image;
    MapRasterizer raster;
    MapOutlines land; // kept between frames for their storage
    MapOutlines country;
    // The other bands of a dense layer, drawn beside the first.
    struct Band
    {
        MapRasterizer raster;
        MapOutlines land, country;
    };
    std::array<Band, kDenseBands - 1> bands;
    // The pin's glow, kept while its colour stays: a radial gradient is costly per pixel.
    QImage glow;
    QRgb glowColor = 0;
};

OstrelMapView::OstrelMapView(Clock *clock, Dispatcher *dispatcher, MapLoader *loader, QWidget *parent)
    : QWidget(parent), m_dispatcher(dispatcher), m_loader(loader), m_state(std::make_unique<MapViewState>()),
      m_layer(std::make_unique<LayerCache>())
{
    Q_ASSERT(clock && dispatcher && loader);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_dark = palette().color(QPalette::Window).lightness() < 128;
    m_animator = std::make_unique<MapAnimator>(clock, dispatcher, this, [this] { update(); });
    m_loader->load(dispatcher, this, [this] { geometryReady(); });
}

OstrelMapView::~OstrelMapView() = default;

const QHash<QString, QString> &OstrelMapView::anchorCities()
{
    static const QHash<QString, QString> cities{
        {"AO", "Luanda"},
        {"AR", "Buenos Aires"},
        {"AU", "Sydney"},
        {"BO", "La Paz"},
        {"BR", "Sao Paulo"},
        {"CA", "Toronto"},
        {"CD", "Kinshasa"},
        {"CL", "Santiago"},
        {"CN", "Shanghai"},
        {"CO", "Bogota"},
        {"DE", "Frankfurt"},
        {"DZ", "Algiers"},
        {"EG", "Cairo"},
        {"ES", "Madrid"},
        {"ET", "Addis Ababa"},
        {"FI", "Helsinki"},
        {"FR", "Paris"},
        {"GB", "London"},
        {"GL", "Nuuk"},
        {"GR", "Athens"},
        {"ID", "Jakarta"},
        {"IE", "Dublin"},
        {"IN", "Mumbai"},
        {"IR", "Tehran"},
        {"IS", "Reykjavik"},
        {"IT", "Milan"},
        {"JP", "Tokyo"},
        {"KE", "Nairobi"},
        {"KZ", "Almaty"},
        {"LY", "Tripoli"},
        {"MA", "Casablanca"},
        {"ML", "Bamako"},
        {"MN", "Ulaanbaatar"},
        {"MR", "Nouakchott"},
        {"MX", "Mexico City"},
        {"MY", "Kuala Lumpur"},
        {"NE", "Niamey"},
        {"NG", "Lagos"},
        {"NL", "Amsterdam"},
        {"NO", "Oslo"},
        {"NZ", "Auckland"},
        {"PE", "Lima"},
        {"PH", "Manila"},
        {"PK", "Karachi"},
        {"PL", "Warsaw"},
        {"PT", "Lisbon"},
        {"RU", "Moscow"},
        {"SA", "Riyadh"},
        {"SD", "Khartoum"},
        {"SE", "Stockholm"},
        {"TD", "N'Djamena"},
        {"TH", "Bangkok"},
        {"TR", "Istanbul"},
        {"TZ", "Dar es Salaam"},
        {"UA", "Kyiv"},
        {"UK", "London"},
        {"US", "New York"},
        {"VE", "Caracas"},
        {"VN", "Ho Chi Minh City"},
        {"ZA", "Johannesburg"},
    };
    return cities;
}

std::shared_ptr<const MapGeometry> OstrelMapView::geometry() const
{
    return m_loader->geometry();
}

bool OstrelMapView::geometryIsReady() const
{
    const auto geo = geometry();
    return geo && geo->hasWorld();
}

// ---------- location and framing ----------

bool OstrelMapView::project(QPointF *point) const
{
    const MapViewState &st = *m_state;
    if (st.code.isEmpty())
        return false;
    const auto geo = geometry();
    if (!geo)
        return false;
    const QString name = !st.city.isEmpty() ? st.city : anchorCities().value(st.code);
    if (geo->hasCities() && !name.isEmpty()) {
        const QString form = MapProjection::searchForm(name);
        if (!form.isEmpty() && geo->hasCityIndex(st.code)) {
            if (auto found = geo->findCity(st.code, form)) {
                *point = *found;
                return true;
            }
        }
    }
    if (geo->hasWorld()) {
        if (const auto bounds = geo->countryBounds(st.code)) {
            *point = bounds->center();
            return true;
        }
    }
    return false;
}

double OstrelMapView::frameFor(QPointF point, QPointF *focus) const
{
    const auto geo = geometry();
    return MapCamera::frameFor(geo.get(), m_state->code, point, m_state->fitRect, m_state->mapScale, focus);
}

QPointF OstrelMapView::anchor() const
{
    return MapCamera::anchor(m_state->fitRect, !m_state->code.isEmpty(), width(), height(), m_state->anchorY);
}

void OstrelMapView::setCountryCode(const QString &code, const QString &city)
{
    MapViewState &st = *m_state;
    const QString newCode = code.trimmed().toUpper();
    const QString newCity = city.isEmpty() ? QString() : city;
    const bool changed = !(newCode == st.code && newCity.compare(st.city, Qt::CaseInsensitive) == 0);
    const bool ready = geometryIsReady();
    if (!changed && st.dotVisible && width() > 0 && ready)
        return;
    st.code = newCode.isEmpty() ? QString() : newCode;
    st.city = newCity;

    QPointF p;
    if (!project(&p)) {
        st.dotVisible = false;
        update();
        return;
    }
    if (width() != 0 && ready) {
        if (!st.dotVisible) {
            QPointF f;
            st.baseScale = frameFor(p, &f);
            st.focus = f;
            popDot(p);
        } else if (changed) {
            st.dot = p;
            flyTo(p);
        }
        update();
    } else {
        snapTo(p);
    }
}

void OstrelMapView::setFitRect(const QRectF &rect)
{
    if (rect == m_state->fitRect)
        return;
    m_state->fitRect = rect;
    QPointF p;
    if (geometryIsReady() && project(&p))
        snapTo(p);
    else
        update();
}

void OstrelMapView::setAnchorY(double y)
{
    if (std::abs(y - m_state->anchorY) < 0.5)
        return;
    m_state->anchorY = y;
    update();
}

void OstrelMapView::setLabel(const QString &text)
{
    if (text == m_state->label)
        return;
    m_state->label = text;
    update();
}

void OstrelMapView::geometryReady()
{
    QPointF p;
    if (project(&p))
        snapTo(p);
    else
        update();
}

// ---------- camera ----------

void OstrelMapView::snapTo(QPointF point)
{
    MapViewState &st = *m_state;
    QPointF f;
    st.baseScale = frameFor(point, &f);
    st.focus = f;
    st.dot = point;
    st.dotVisible = true;
    st.dotScale = 1;
    update();
}

void OstrelMapView::popDot(QPointF point)
{
    MapViewState &st = *m_state;
    st.dot = point;
    st.dotVisible = true;
    st.dotScale = 0;
    m_animator->run(0.45, [this](double p) {
        // From 0, overshooting to about 1.13 just past half-way, settling at 1.
        const double u = p - 1;
        m_state->dotScale = (3 * u + 2) * u * u + 1;
    });
}

void OstrelMapView::flyTo(QPointF point)
{
    MapViewState &st = *m_state;
    const QPointF f0 = st.focus;
    const double s0 = st.baseScale;
    QPointF f1;
    const double s1 = frameFor(point, &f1);
    if (auto running = st.camera.lock())
        m_animator->remove(running); // its end step never runs; the new flight starts from here
    st.camera = m_animator->run(
        0.6,
        [this, f0, s0, f1, s1](double p) {
            MapViewState &s = *m_state;
            const double e = MapEasing::fly(p);
            s.focus = f0 + (f1 - f0) * e;
            s.baseScale = s0 + (s1 - s0) * e;
            const double h = std::sin(std::numbers::pi * e);
            s.zoom = 1 - 0.12 * h;
            s.dotScale = 1 - 0.18 * h;
        },
        [this] {
            m_state->zoom = 1;
            m_state->dotScale = 1;
        });
}

// ---------- tone ----------

QColor OstrelMapView::toneColor(Map::Tone tone) const
{
    switch (tone) {
    case Map::Tone::Connecting:
        return QColor(0xFF, 0xB0, 0x20);
    case Map::Tone::Connected:
        return m_dark ? QColor(0x2F, 0xD0, 0x7A) : QColor(0x1C, 0x8C, 0x42);
    case Map::Tone::Failed:
        return m_dark ? QColor(0xFF, 0x54, 0x68) : QColor(0xE0, 0x30, 0x4A);
    default:
        return QColor(0xE8, 0x17, 0x2E);
    }
}

QColor OstrelMapView::currentTone() const
{
    const MapViewState &st = *m_state;
    if (st.toneProgress >= 1)
        return st.toneTo;
    const double t = st.toneProgress;
    auto mix = [t](float a, float b) { return float(a + (b - a) * t); };
    QColor c;
    c.setRgbF(mix(st.toneFrom.redF(), st.toneTo.redF()), mix(st.toneFrom.greenF(), st.toneTo.greenF()),
              mix(st.toneFrom.blueF(), st.toneTo.blueF()), mix(st.toneFrom.alphaF(), st.toneTo.alphaF()));
    return c;
}

void OstrelMapView::setTone(Map::Tone tone)
{
    if (tone == m_state->tone)
        return;
    m_state->tone = tone;
    applyTone();
}

void OstrelMapView::applyTone()
{
    const Map::Tone tone = m_state->tone;
    const double activeGlow = m_dark ? 0.5 : 0.34;
    switch (tone) {
    case Map::Tone::Connecting:
        animateTone(toneColor(tone), 0.18, activeGlow);
        startRipple();
        break;
    case Map::Tone::Connected:
        animateTone(toneColor(tone), 0.22, activeGlow);
        stopRipple();
        pulseOnce();
        break;
    case Map::Tone::Failed:
        animateTone(toneColor(tone), 0.18, activeGlow);
        stopRipple();
        break;
    default:
        animateTone(toneColor(tone), 0.14, 0.3);
        stopRipple();
        break;
    }
}

void OstrelMapView::animateTone(const QColor &color, double highlight, double glow)
{
    MapViewState &st = *m_state;
    st.toneFrom = currentTone();
    st.toneTo = color;
    st.toneProgress = 0;
    const double h0 = st.highlightAlpha;
    const double g0 = st.glowAlpha;
    m_animator->run(0.45, [this, h0, g0, highlight, glow](double p) {
        const double e = MapEasing::standard(p);
        m_state->toneProgress = e;
        m_state->highlightAlpha = h0 + (highlight - h0) * e;
        m_state->glowAlpha = g0 + (glow - g0) * e;
    });
}

void OstrelMapView::startRipple()
{
    MapViewState &st = *m_state;
    if (st.ripple)
        return;
    auto ripple = std::make_shared<OMAnimation>();
    ripple->start = m_animator->now();
    ripple->duration = 1.4;
    ripple->repeats = true;
    ripple->step = [this](double p) { m_state->pulse = p; };
    st.ripple = ripple;
    m_animator->add(ripple);
}

void OstrelMapView::stopRipple()
{
    MapViewState &st = *m_state;
    if (st.ripple)
        m_animator->remove(st.ripple);
    st.ripple.reset();
    st.pulse = 1;
    update();
}

void OstrelMapView::pulseOnce()
{
    m_animator->run(0.7, [this](double p) { m_state->pulse = MapEasing::standard(p); });
}

void OstrelMapView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    viewDidChangeEffectiveAppearance();
}

void OstrelMapView::viewDidChangeEffectiveAppearance()
{
    applyTone();
    update();
}

// ---------- platform events ----------

void OstrelMapView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSizeF size = this->size();
    if (size == m_state->laidOutSize)
        return;
    m_state->laidOutSize = size;
    QPointF p;
    if (geometryIsReady() && project(&p))
        snapTo(p);
    else
        update();
}

void OstrelMapView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animator->setInWindow(true);
}

void OstrelMapView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animator->setInWindow(false);
}

// ---------- drawing ----------

void OstrelMapView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The window's first frame with the map waits on nothing: the background and the fades come
    // now, the land on the next turn. A picture taken with render() or grab() is always complete.
    if (!m_firstWindowFrameDone && m_layer->image.isNull() && geometryIsReady() && width() > 0 &&
        paintsToWindow(painter)) {
        m_firstWindowFrameDone = true;
        painter.fillRect(rect(), mapColors(m_dark).background);
        drawScrim(painter);
        m_dispatcher->post(this, [this] { update(); });
        return;
    }
    drawRect(painter);
}

bool OstrelMapView::paintsToWindow(const QPainter &painter) const
{
    QBackingStore *store = backingStore();
    return store && painter.paintEngine() && painter.paintEngine()->paintDevice() == store->paintDevice();
}

void OstrelMapView::drawRect(QPainter &painter)
{
    const auto geo = geometry();
    if (!geo || !geo->hasWorld() || width() == 0) {
        painter.fillRect(rect(), mapColors(m_dark).background);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    drawMap(painter, *geo, !m_dark);
    drawPin(painter);
    drawScrim(painter);
}

void OstrelMapView::drawMap(QPainter &painter, const MapGeometry &geo, bool light)
{
    const MapViewState &st = *m_state;
    const double s = st.baseScale * st.zoom;
    const QPointF a = anchor();
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const bool highlight = !st.code.isEmpty() && geo.hasCountry(st.code) && st.highlightAlpha > 0.01;
    const QColor tone = currentTone();

    LayerCache::Key key{size(),
                        dpr,
                        !light,
                        st.focus,
                        s,
                        a,
                        highlight ? st.code : QString(),
                        highlight ? tone.rgba() : 0,
                        highlight ? st.highlightAlpha : 0,
                        &geo};
    LayerCache &layer = *m_layer;
    // Where the painter maps the view one to one onto device pixels (at any ratio), the layer is
    // copied row by row; otherwise the painter scales it, which is quick only for premultiplied
    // images.
    const std::optional<QTransform> toDevice = pixelTransform(painter, dpr);
    const bool direct = toDevice.has_value();
    const QImage::Format format = direct ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (!(key == layer.key) || layer.image.isNull() || layer.image.format() != format) {
        layer.key = key;
        const QSize device = (QSizeF(size()) * dpr).toSize();
        if (layer.image.size() != device || layer.image.format() != format)
            layer.image = QImage(device, format);
        layer.image.setDevicePixelRatio(dpr);
        renderLayer(layer, geo, light, highlight, tone);
    }
    // The layer is opaque and starts with the background: only a sliver its rounded device size
    // leaves uncovered needs the background drawn first.
    const QSizeF covered = layer.image.deviceIndependentSize();
    if (covered.width() < width() || covered.height() < height())
        painter.fillRect(rect(), mapColors(!light).background);
    if (direct) {
        painter.save();
        painter.setWorldTransform(*toDevice);
        painter.drawImage(QRectF(layer.image.rect()), layer.image, QRectF(layer.image.rect()));
        painter.restore();
    } else {
        painter.drawImage(QPointF(0, 0), layer.image);
    }
}

// A world transform under which the painter draws in this view's device pixels, when the device
// only scales the view by `dpr` and moves it by whole pixels; none otherwise, and callers draw in
// view coordinates.
std::optional<QTransform> OstrelMapView::pixelTransform(const QPainter &painter, qreal dpr)
{
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale || device.m11() != dpr || device.m22() != dpr ||
        device.dx() != std::round(device.dx()) || device.dy() != std::round(device.dy()))
        return std::nullopt;
    return QTransform::fromTranslate(device.dx(), device.dy()) * device.inverted() * painter.worldTransform();
}

namespace {

// What a band of the layer's rows needs to draw itself; the outlines are in the band's own rows.
struct LayerBand
{
    QImage image; // shares the layer's pixels
    double top = 0; // the band's first row in the layer
    MapRasterizer *raster = nullptr;
    const MapOutlines *land = nullptr;
    const MapOutlines *country = nullptr; // null without a chosen country
};

struct LayerStyle
{
    const QPainterPath *grid;
    QPointF origin;
    double scale, dpr;
    QColor background, graticule, land, border, fill, edge;
};

void drawBand(LayerBand &band, const LayerStyle &style)
{
    QImage &image = band.image;
    MapRasterizer &raster = *band.raster;
    const QPointF shift(0, band.top);
    image.fill(style.background);

    // 1. Graticule.
    const QPainterPath &grid = *style.grid;
    const double s = style.scale;
    for (int i = 0; i + 1 < grid.elementCount(); i += 2) {
        const QPointF a = style.origin + s * QPointF(grid.elementAt(i).x, grid.elementAt(i).y);
        const QPointF b = style.origin + s * QPointF(grid.elementAt(i + 1).x, grid.elementAt(i + 1).y);
        MapRasterizer::drawGridLine(image, a - shift, b - shift, style.dpr, style.graticule);
    }

    // 2. Land, then the borders.
    raster.reset(image.width(), image.height());
    raster.addPath(*band.land);
    raster.fill(image, style.land);
    // Borders one point wide straight into the image: on tens of thousands of short segments this
    // is more than twice as quick as the painter's cosmetic pen, and several times quicker than
    // bands of coverage, and it looks the same.
    if (style.dpr < 1.25)
        MapRasterizer::drawHairlines(image, *band.land, style.border);
    else
        MapRasterizer::drawLines(image, *band.land, style.dpr, style.border);

    // 3. The chosen country in the tone.
    if (band.country) {
        raster.addPath(*band.country);
        raster.fill(image, style.fill);
        // Through the painter's general stroker a 1.4-point outline of a large country costs more
        // than the rest of the frame; as bands of coverage it costs about as much as its fill.
        raster.addStroke(*band.country, 1.4 * style.dpr, MapRasterizer::Join::Round);
        raster.fill(image, style.edge);
    }
}

// `from` with every point moved up by `dy` whole rows (exact: only the row changes).
void shiftUp(const MapOutlines &from, double dy, MapOutlines &to)
{
    to = from;
    for (QPointF &p : to.points)
        p.ry() -= dy;
}

} // namespace

void OstrelMapView::renderLayer(LayerCache &layer, const MapGeometry &geo, bool light, bool highlight,
                                const QColor &tone)
{
    QImage &image = layer.image;
    // Drawn in device pixels: view = origin + s * map. Grid lines and borders are one view point
    // wide, so as many device pixels as the display has per point.
    const MapViewState &st = *m_state;
    const Colors &colors = mapColors(!light);
    const qreal dpr = image.devicePixelRatio();
    image.setDevicePixelRatio(1);
    const double s = st.baseScale * st.zoom * dpr;
    const QPointF origin = anchor() * dpr - s * st.focus;
    const double w = image.width();
    const double h = image.height();
    const double margin = 2.0 / s;
    const QRectF visible(QPointF(-origin.x() / s - margin, -origin.y() / s - margin),
                         QPointF((w - origin.x()) / s + margin, (h - origin.y()) / s + margin));

    MapOutlines &land = layer.land;
    land.clear();
    const QRectF bounds(-2, -2, w + 4, h + 4);
    // Half a device pixel on a standard display; on a denser one half a point, as there: finer
    // steps than that cost time in proportion and change nothing a person can see.
    const double step = dpr < 1.25 ? 0.5 : 0.5 * dpr;
    appendParts(land, geo, geo.landParts(), visible, bounds, origin, s, step);
    MapOutlines &country = layer.country;
    country.clear();
    if (highlight) {
        const auto [first, count] = geo.countryParts(st.code);
        appendParts(country, geo, IndexRange{first, count}, visible, bounds, origin, s, step);
    }

    QColor edge = tone;
    if (!light) {
        edge.setRgbF(edge.redF() + (1 - edge.redF()) * 0.35f, edge.greenF() + (1 - edge.greenF()) * 0.35f,
                     edge.blueF() + (1 - edge.blueF()) * 0.35f);
    }
    edge.setAlphaF(1);
    const LayerStyle style{&geo.graticule(),
                           origin,
                           s,
                           dpr,
                           colors.background,
                           colors.graticule,
                           colors.land,
                           colors.border,
                           withAlpha(tone, st.highlightAlpha * tone.alphaF()),
                           edge};

    // On a dense display the layer has four times the pixels: bands of its rows are drawn on
    // other threads while this one draws the top band. A standard display keeps one pass.
    const int rows = image.height();
    const int count = dpr >= 1.25 && rows >= 256 ? LayerCache::kDenseBands : 1;
    const qsizetype bpl = image.bytesPerLine();
    auto bandAt = [&](int k, MapRasterizer *raster, const MapOutlines *bandLand, const MapOutlines *bandCountry) {
        const int top = rows * k / count;
        const int bottom = rows * (k + 1) / count;
        return LayerBand{QImage(image.bits() + top * bpl, image.width(), bottom - top, bpl, image.format()),
                         double(top), raster, bandLand, highlight ? bandCountry : nullptr};
    };
    std::vector<LayerBand> others;
    for (int k = 1; k < count; ++k) {
        LayerCache::Band &store = layer.bands[size_t(k - 1)];
        const double top = double(rows * k / count);
        shiftUp(land, top, store.land);
        if (highlight)
            shiftUp(country, top, store.country);
        others.push_back(bandAt(k, &store.raster, &store.land, &store.country));
    }
    QSemaphore done;
    for (LayerBand &band : others) {
        auto draw = [&band, &style, &done] {
            drawBand(band, style);
            done.release();
        };
        if (!QThreadPool::globalInstance()->tryStart(draw))
            draw();
    }
    LayerBand first = bandAt(0, &layer.raster, &land, &country);
    drawBand(first, style);
    done.acquire(int(others.size()));
    image.setDevicePixelRatio(dpr);
}

void OstrelMapView::drawPin(QPainter &painter)
{
    const MapViewState &st = *m_state;
    if (!st.dotVisible || st.dotScale <= 0.01)
        return;
    const QPointF c = MapCamera::toView(st.dot, anchor(), st.baseScale * st.zoom, st.focus);
    const QColor tone = currentTone();
    painter.save();

    if (st.glowAlpha > 0.01) {
        constexpr double radius = 123;
        const QColor inner = withAlpha(tone, st.glowAlpha * tone.alphaF());
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        LayerCache &cache = *m_layer;
        if (cache.glow.isNull() || cache.glowColor != inner.rgba() || cache.glow.devicePixelRatio() != dpr) {
            const int side = int(std::ceil(2 * radius * dpr));
            cache.glow = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
            cache.glow.setDevicePixelRatio(dpr);
            cache.glow.fill(Qt::transparent);
            cache.glowColor = inner.rgba();
            QPainter g(&cache.glow);
            g.setRenderHint(QPainter::Antialiasing);
            QRadialGradient gradient(QPointF(radius, radius), radius);
            gradient.setColorAt(0, inner);
            gradient.setColorAt(1, withAlpha(tone, 0));
            g.setPen(Qt::NoPen);
            g.setBrush(gradient);
            g.drawEllipse(QPointF(radius, radius), radius, radius);
        }
        painter.drawImage(QPointF(c.x() - radius, c.y() - radius), cache.glow);
    }

    const double ring = 10 * st.dotScale;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(tone, 0.45 * tone.alphaF()), 6));
    painter.drawEllipse(c, ring, ring);

    const double dot = 7 * st.dotScale;
    painter.setPen(Qt::NoPen);
    painter.setBrush(tone);
    painter.drawEllipse(c, dot, dot);

    if (st.pulse < 1) {
        const double r = 12 + 26 * st.pulse;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(tone, (1 - st.pulse) * 2.0 / 3.0 * tone.alphaF()), 2));
        painter.drawEllipse(c, r, r);
    }
    painter.restore();

    drawLabelAt(painter, c);
}

void OstrelMapView::drawLabelAt(QPainter &painter, QPointF c)
{
    const QString text = m_state->label.trimmed();
    if (text.isEmpty())
        return;
    const Colors &colors = mapColors(m_dark);
    QFont font = this->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text);
    const double h = metrics.height();

    const double pillW = w + 18;
    const double pillH = 22;
    const double top = c.y() - 29;
    double left = c.x() + 16;
    if (width() - 8 < left + pillW)
        left = c.x() - 16 - pillW;
    left = std::max(left, 8.0);

    painter.save();
    const QRectF pill(left, top, pillW, pillH);
    painter.setPen(QPen(m_dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26), 1));
    painter.setBrush(withAlpha(colors.pill, 0.85));
    painter.drawRoundedRect(pill, 11, 11);

    painter.setFont(font);
    painter.setPen(colors.labelText);
    const double y = pill.center().y() - h / 2;
    painter.drawText(QPointF(left + 9, y + metrics.ascent()), text);
    painter.restore();
}

void OstrelMapView::drawScrim(QPainter &painter)
{
    const QColor base = mapColors(m_dark).pill;
    const double h = height();
    QLinearGradient scrim(0, 0, 0, h);
    scrim.setColorAt(0, withAlpha(base, 0.55));
    scrim.setColorAt(0.14, withAlpha(base, 0));
    scrim.setColorAt(0.45, withAlpha(base, 0));
    scrim.setColorAt(0.7, withAlpha(base, 0.75));
    scrim.setColorAt(1.0, withAlpha(base, 1));
    // Between 14 % and 45 % of the height it is fully clear: only the two bands are painted.
    painter.fillRect(QRectF(0, 0, width(), 0.14 * h), scrim);
    painter.fillRect(QRectF(0, 0.45 * h, width(), h - 0.45 * h), scrim);
}
