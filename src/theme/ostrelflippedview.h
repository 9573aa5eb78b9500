#pragma once

#include "theme/ostrelcolor.h"

#include <QColor>
#include <QWidget>

class QPainterPath;

// The container of every hand-laid screen, card, row and tile. Widgets are already laid out from
// the top-left, so children placed at y = 0 sit at the top edge. It paints its layer: a
// background and a border inside a rounded rectangle. The layer holds resolved colours; give it
// dynamic ones through OstrelTheme::setLayerBackground / setLayerBorder (or the shorthands below)
// so that it follows the appearance.
class OstrelFlippedView : public QWidget
{
    Q_OBJECT
public:
    explicit OstrelFlippedView(QWidget *parent = nullptr);

    // Shorthands for OstrelTheme::setLayerBackground / setLayerBorder on this view.
    void setBackground(const OstrelColor &color);
    void setBorder(const OstrelColor &color, qreal width = 1);

    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width);

    // The layer's resolved colours (invalid until set).
    QColor layerBackgroundColor() const { return m_background; }
    QColor layerBorderColor() const { return m_border; }
    void setLayerBackgroundColor(const QColor &color);
    void setLayerBorderColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    // The rounded rectangle of the layer, for subclasses that clip their content to it.
    QPainterPath layerPath() const;

private:
    QColor m_background;
    QColor m_border;
    qreal m_cornerRadius = 0;
    qreal m_borderWidth = 0;
};
