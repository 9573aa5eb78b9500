#pragma once

#include "theme/ostrelflippedview.h"

class OstrelLabel;

// A small bordered card with a key over a value ("PROTOCOL" / "IKEv2"). Callers set the value's
// text, colour and font through valueLabel().
class OstrelFactTile : public OstrelFlippedView
{
    Q_OBJECT
public:
    explicit OstrelFactTile(const QString &key, QWidget *parent = nullptr);

    OstrelLabel *keyLabel() const { return m_keyLabel; }
    OstrelLabel *valueLabel() const { return m_valueLabel; }
    QSize sizeHint() const override { return {210, 64}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    OstrelLabel *m_keyLabel;
    OstrelLabel *m_valueLabel;
};
