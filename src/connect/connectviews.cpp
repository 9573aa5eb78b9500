#include "connect/connectviews.h"

#include "platform/clock.h"
#include "connect/connectanimations.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

const QString kPulse = QStringLiteral("pulse");
const QString kSpin = QStringLiteral("spin");
constexpr std::int64_t kPulseMs = 600;
constexpr std::int64_t kSpinMs = 1100;

QColor withAlphaF(QColor c, double alpha)
{
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

} // namespace

// --- status dot ----------------------------------------------------------------------------

ConnectStatusDot::ConnectStatusDot(Clock *clock, Dispatcher *dispatcher, QWidget *parent)
    : QWidget(parent), m_animations(new ConnectAnimations(clock, dispatcher, this))
{
    setFixedSize(8, 8);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ConnectStatusDot::setColor(const std::optional<OstrelColor> &color)
{
    m_color = color;
    setVisible(color.has_value());
    update();
}

void ConnectStatusDot::setPulsing(bool pulsing)
{
    if (pulsing)
        m_animations->add(kPulse, kPulseMs, true);
    else
        m_animations->remove(kPulse);
}

double ConnectStatusDot::currentOpacity() const
{
    const std::optional<double> p = m_animations->progress(kPulse);
    return p ? 1.0 - 0.65 * *p : 1.0;
}

void ConnectStatusDot::paintEvent(QPaintEvent *)
{
    if (!m_color)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(currentOpacity());
    painter.setBrush(m_color->resolved());
    painter.drawEllipse(QRectF(rect()));
}

// --- glow and orbit ------------------------------------------------------------------------

ConnectGlowView::ConnectGlowView(Clock *clock, Dispatcher *dispatcher, QWidget *parent)
    : QWidget(parent), m_animations(new ConnectAnimations(clock, dispatcher, this))
{
    setFixedSize(150, 150);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ConnectGlowView::setGlow(const OstrelColor &glow)
{
    m_glow = glow;
    update();
}

void ConnectGlowView::setOrbit(const std::optional<OstrelColor> &orbit)
{
    m_orbit = orbit;
    if (orbit)
        m_animations->add(kSpin, kSpinMs, false);
    else
        m_animations->remove(kSpin);
    update();
}

std::pair<double, double> ConnectGlowView::orbitStroke() const
{
    // Start runs 0 → 0.78 while the end runs 0.22 → 1: the arc keeps its length and goes round once.
    const std::optional<double> p = m_animations->progress(kSpin);
    if (!p)
        return {0.0, 0.22};
    return {0.78 * *p, 0.22 + 0.78 * *p};
}

void ConnectGlowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor glow = m_glow.resolved();
    QRadialGradient gradient(QPointF(width() / 2.0, height() / 2.0), width() / 2.0);
    gradient.setColorAt(0, glow);
    gradient.setColorAt(1, withAlphaF(glow, 0));
    painter.fillRect(rect(), gradient);

    if (!m_orbit)
        return;
    // The orbit layer sits at (19, 19, 112, 112); its outline is a rounded square inset by half
    // the line width.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(19 + 1.5, 19 + 1.5, 109, 109), 34, 34);
    const auto [from, to] = orbitStroke();
    QPainterPath arc;
    constexpr int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        const double t = std::clamp(from + (to - from) * i / steps, 0.0, 1.0);
        const QPointF point = outline.pointAtPercent(t);
        if (i == 0)
            arc.moveTo(point);
        else
            arc.lineTo(point);
    }
    QPen pen(m_orbit->resolved(), 3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arc);
}

// --- location card -------------------------------------------------------------------------

ConnectLocationCard::ConnectLocationCard(QWidget *parent) : OstrelClickView(parent)
{
    setFixedHeight(72);
    setCornerRadius(20);
    setBorderWidth(1);
    m_flag = new OstrelImageView(this);
    m_flag->setObjectName(QStringLiteral("flag"));
    m_flag->setFixedSize(40, 40);
    m_flag->setCornerRadius(20);
    m_eyebrow = OstrelTheme::text(QString(), 10, OstrelTheme::Semibold, OstrelTheme::faint());
    m_eyebrow->setParent(this);
    m_eyebrow->setObjectName(QStringLiteral("locationEyebrow"));
    m_value = OstrelTheme::text(QString(), 17, OstrelTheme::Bold, OstrelTheme::ink());
    m_value->setParent(this);
    m_value->setObjectName(QStringLiteral("locationValue"));
    m_action = OstrelTheme::text(QString(), 14, OstrelTheme::Bold, OstrelTheme::redInk());
    m_action->setParent(this);
    m_action->setObjectName(QStringLiteral("locationAction"));
}

void ConnectLocationCard::resizeEvent(QResizeEvent *event)
{
    OstrelClickView::resizeEvent(event);
    layoutContent();
}

void ConnectLocationCard::layoutContent()
{
    const int centre = height() / 2;
    m_flag->move(16, centre - 20);

    const QSize actionSize = m_action->sizeHint();
    const int actionWidth = m_action->text().isEmpty() ? 0 : actionSize.width();
    const int actionLeft = width() - 20 - actionWidth;
    m_action->setGeometry(actionLeft, centre - actionSize.height() / 2, actionWidth, actionSize.height());

    const int left = 16 + 40 + 14;
    const int eyebrowHeight = m_eyebrow->sizeHint().height();
    m_eyebrow->setGeometry(left, centre - 1 - eyebrowHeight, std::max(0, actionLeft - 12 - left),
                           eyebrowHeight);
    const int valueHeight = m_value->sizeHint().height();
    m_value->setGeometry(left, centre - 1, std::max(0, actionLeft - 12 - left), valueHeight);
}

// --- chip ----------------------------------------------------------------------------------

ConnectChip::ConnectChip(const QString &title, QWidget *parent) : OstrelClickView(parent)
{
    setFixedHeight(48);
    setCornerRadius(14);
    setBorderWidth(1);
    OstrelTheme::setLayerBackground(OstrelTheme::cardFill(), this);
    OstrelTheme::setLayerBorder(OstrelTheme::hairline(), this);
    setAccessibleName(title);
    m_title = OstrelTheme::text(title, 14, OstrelTheme::Semibold, OstrelTheme::ink());
    m_title->setParent(this);
    m_title->setAlignment(Qt::AlignCenter);
}

void ConnectChip::resizeEvent(QResizeEvent *event)
{
    OstrelClickView::resizeEvent(event);
    m_title->setGeometry(rect().adjusted(8, 0, -8, 0));
}

QString fitConnectHeadline(const QString &headline, const QString &place, const QFontMetrics &metrics,
                           int width)
{
    // Two pixels of slack, so the last glyph is never clipped.
    const int room = width - 2;
    if (metrics.horizontalAdvance(headline) <= room || place.isEmpty() || !headline.startsWith(place))
        return headline;
    const QString placeLine = metrics.elidedText(place, Qt::ElideRight, room);
    const QString rest = headline.mid(place.size()).trimmed();
    return rest.isEmpty() ? placeLine : placeLine + QLatin1Char('\n') + rest;
}
