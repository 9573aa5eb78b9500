#pragma once

#include <QProxyStyle>

// The application's style with the menu bar's extension arrows made on first paint. The stock
// arrows are PNG files, and reading the first PNG of a process loads every image-format plugin
// with its libraries, which costs the first frame more than the window itself. Everything else
// is the platform's own style, unchanged.
class LazyIconStyle : public QProxyStyle
{
public:
    LazyIconStyle();
    QIcon standardIcon(StandardPixmap which, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
