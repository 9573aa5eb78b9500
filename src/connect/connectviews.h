#pragma once

#include "theme/ostrelclickview.h"
#include "theme/ostrelcolor.h"
#include "theme/ostrelflippedview.h"

#include <optional>

class Clock;
class ConnectAnimations;
class Dispatcher;
class OstrelImageView;
class OstrelLabel;
class QFontMetrics;

// The connect screen's headline for a column `width` wide: the sentence on one line when it fits;
// otherwise the place on a line of its own, elided when it alone is too wide, above the rest of the
// sentence (the verb), which is never cut. A headline that does not start with the place stays as it is.
QString fitConnectHeadline(const QString &headline, const QString &place, const QFontMetrics &metrics,
                           int width);

// The coloured dot of the connect screen's status line (8 × 8, round). Its "pulse" runs its
// opacity from 1 to 0.35 and back, 0.6 s each way, for as long as it pulses.
class ConnectStatusDot : public QWidget
{
    Q_OBJECT
public:
    ConnectStatusDot(Clock *clock, Dispatcher *dispatcher, QWidget *parent = nullptr);

    // None hides the dot.
    void setColor(const std::optional<OstrelColor> &color);
    std::optional<OstrelColor> color() const { return m_color; }
    void setPulsing(bool pulsing);
    ConnectAnimations *animations() const { return m_animations; }
    // 1 at rest; between 0.35 and 1 while pulsing.
    double currentOpacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<OstrelColor> m_color;
    ConnectAnimations *m_animations;
};

// The halo behind the power button (150 × 150): a radial gradient from the glow colour at the
// centre to transparent at the edge, and the orbit, a short arc on a rounded square round the
// button that runs once round per 1.1 s while it spins.
class ConnectGlowView : public QWidget
{
    Q_OBJECT
public:
    ConnectGlowView(Clock *clock, Dispatcher *dispatcher, QWidget *parent = nullptr);

    void setGlow(const OstrelColor &glow);
    OstrelColor glow() const { return m_glow; }
    // None hides the orbit and stops its spin; a colour shows it and starts the spin once.
    void setOrbit(const std::optional<OstrelColor> &orbit);
    std::optional<OstrelColor> orbit() const { return m_orbit; }
    ConnectAnimations *animations() const { return m_animations; }
    // The visible part of the orbit's outline, as fractions 0 to 1 (stroke start, stroke end).
    std::pair<double, double> orbitStroke() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    OstrelColor m_glow;
    std::optional<OstrelColor> m_orbit;
    ConnectAnimations *m_animations;
};

// The location card: flag (or bolt), eyebrow over the place, and the action on the right.
class ConnectLocationCard : public OstrelClickView
{
    Q_OBJECT
public:
    explicit ConnectLocationCard(QWidget *parent = nullptr);

    OstrelImageView *flag() const { return m_flag; }
    OstrelLabel *eyebrow() const { return m_eyebrow; }
    OstrelLabel *value() const { return m_value; }
    OstrelLabel *action() const { return m_action; }
    // Places the parts again; after a change of the action's text.
    void layoutContent();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    OstrelImageView *m_flag;
    OstrelLabel *m_eyebrow;
    OstrelLabel *m_value;
    OstrelLabel *m_action;
};

// A bordered button with a centred title, used for the failure chips.
class ConnectChip : public OstrelClickView
{
    Q_OBJECT
public:
    explicit ConnectChip(const QString &title, QWidget *parent = nullptr);
    OstrelLabel *title() const { return m_title; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    OstrelLabel *m_title;
};
