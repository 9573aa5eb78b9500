#pragma once

#include "theme/ostrelcolor.h"

#include <QLabel>

// The standard text label (OstrelTheme::text): plain text, not selectable, no frame or
// background, truncated with "…" at the end of the line when it does not fit. Its minimum width
// is that of the ellipsis, so layouts may squeeze it. With word wrap on it wraps instead.
class OstrelLabel : public QLabel
{
    Q_OBJECT
public:
    explicit OstrelLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // Binds a dynamic text colour (follows the appearance).
    void setTextColor(const OstrelColor &color);
    // The text as drawn at the current width.
    QString displayedText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
