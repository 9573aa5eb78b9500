#pragma once

#include "theme/ostrelcolor.h"

#include <QAbstractButton>

// A text link of a form page (object name "link"): a borderless button whose title is drawn in
// semibold 13, red ink by default. It keeps its natural width.
class OstrelLinkButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit OstrelLinkButton(const QString &title = QString(), QWidget *parent = nullptr);

    OstrelColor titleColor() const { return m_color; }
    void setTitleColor(const OstrelColor &color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    OstrelColor m_color;
};
