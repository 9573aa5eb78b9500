#pragma once

#include <QAbstractButton>

// The primary button of a form page: a brand-red rounded bar, 46 high, with its title in
// semibold 15 white. Disabled it is drawn at 0.55 opacity.
class OstrelPrimaryButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit OstrelPrimaryButton(const QString &title = QString(), QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // 1.0 enabled, 0.55 disabled.
    qreal drawnOpacity() const { return isEnabled() ? 1.0 : 0.55; }

protected:
    void paintEvent(QPaintEvent *event) override;
};
