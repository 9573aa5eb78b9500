#pragma once

#include <QColor>
#include <QMetaType>

// A colour with a light and a dark value, resolved each time it is drawn against the appearance
// in effect then. A colour that is the same in both appearances simply has two equal values.
struct OstrelColor
{
    QColor light;
    QColor dark;

    OstrelColor() = default;
    OstrelColor(const QColor &both) : light(both), dark(both) {} // NOLINT: a fixed colour is a dynamic one
    OstrelColor(const QColor &lightValue, const QColor &darkValue) : light(lightValue), dark(darkValue) {}

    // The value for the current appearance of the shared theme.
    QColor resolved() const;
    QColor resolved(bool darkAppearance) const { return darkAppearance ? dark : light; }

    // Both values with their alpha replaced, e.g. brand at 18 %.
    OstrelColor withAlpha(qreal alpha) const;
    static OstrelColor clear() { return OstrelColor(QColor(0, 0, 0, 0)); }

    bool operator==(const OstrelColor &o) const { return light == o.light && dark == o.dark; }
};

Q_DECLARE_METATYPE(OstrelColor)
