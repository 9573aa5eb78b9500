#pragma once

#include "theme/ostrelflippedview.h"

class OstrelLabel;

// A small bordered card with a key over a value ("PROTOCOL" / "IKEv2"). Callers set the value's
// text, colour and font through valueLabel(); a value in another font keeps the same baseline,
// so tiles side by side read on one line.
class OstrelFactTile : public OstrelFlippedView
{
    Q_OBJECT
public:
    explicit OstrelFactTile(const QString &key, QWidget *parent = nullptr);

    OstrelLabel *keyLabel() const { return m_keyLabel; }
    OstrelLabel *valueLabel() const { return m_valueLabel; }
    QSize sizeHint() const override { return {210, 64}; }

    // Where the value's baseline sits, from the tile's top, whatever the value's font.
    int valueBaseline() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutLabels();

    OstrelLabel *m_keyLabel;
    OstrelLabel *m_valueLabel;
    int m_standardAscent = 0; // of the value's own font, which places the baseline
};
