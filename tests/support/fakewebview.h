#pragma once

#include "platform/webview.h"

#include <QStringList>
#include <QWidget>

// A web view that records what it is asked to show, for screens whose logic is tested without the
// engine. navigate() asks the screen's policy the way the engine would.
class FakeWebView final : public QWidget, public WebView
{
public:
    explicit FakeWebView(QWidget *parent, const WebView::Options &options = {})
        : QWidget(parent), options(options)
    {
    }
    QWidget *widget() override { return this; }
    void configure(const WebView::Options &o) override { options = o; }
    void setHtml(const QString &html) override { documents.append(html); }
    void load(const QUrl &url) override { loads.append(url); }
    void runJavaScript(const QString &, std::function<void(const QVariant &)> done) override
    {
        if (done)
            done(QVariant());
    }
    // True when the policy lets the navigation load here.
    bool navigate(const QUrl &url, Navigation type, bool mainFrame = true)
    {
        return acceptNavigation ? acceptNavigation(url, type, mainFrame) : true;
    }
    void finish(bool ok)
    {
        if (onLoadFinished)
            onLoadFinished(ok);
    }

    WebView::Options options;
    QStringList documents;
    QList<QUrl> loads;
};

// A maker for screens that take one; the last view made is kept in *made.
inline WebViewMaker fakeWebViewMaker(FakeWebView **made)
{
    return [made](QWidget *parent, const WebView::Options &options) {
        auto *view = new FakeWebView(parent, options);
        *made = view;
        return static_cast<WebView *>(view);
    };
}
