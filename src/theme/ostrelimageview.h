#pragma once

#include "theme/ostrelflippedview.h"

#include <QFont>
#include <QIcon>

// An image view: a symbol drawn at its point size in a tint that follows the appearance, or an
// image (flag, logo) scaled proportionally into the view. Content is clipped to the layer's
// rounded rectangle, so a 40 × 40 view with corner radius 20 shows a round flag.
class OstrelImageView : public OstrelFlippedView
{
    Q_OBJECT
public:
    enum class Scaling
    {
        Proportional,
        None
    };

    explicit OstrelImageView(QWidget *parent = nullptr);

    void setSymbol(const QString &name, qreal pointSize, QFont::Weight weight);
    void setTint(const OstrelColor &tint);
    // An image with no tint; Proportional fits it into the view keeping its aspect ratio, None
    // draws it at `naturalSize` centred.
    void setImage(const QIcon &image, Scaling scaling = Scaling::Proportional, QSize naturalSize = QSize());
    void clear();

    QString symbolName() const { return m_symbol; }
    OstrelColor tint() const { return m_tint; }
    bool hasImage() const { return !m_image.isNull(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_pointSize = 0;
    QFont::Weight m_weight = QFont::Normal;
    OstrelColor m_tint;
    QIcon m_image;
    Scaling m_scaling = Scaling::Proportional;
    QSize m_naturalSize;
};
