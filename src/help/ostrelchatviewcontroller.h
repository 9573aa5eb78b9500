#pragma once

#include "platform/platform.h"
#include "platform/webview.h"
#include "theme/ostrelflippedview.h"

#include <QPointer>

#include <functional>

class OstrelLabel;
class OstrelSpinner;
class QToolButton;

// The service's live-chat page in a sheet: a spinner until the page has loaded, a message when it
// could not load, and the chat's own host kept inside the sheet while every other link (and every
// e-mail link) goes to the desktop. Built when made; the web view lives as long as the sheet.
class OstrelChatViewController : public OstrelFlippedView
{
    Q_OBJECT
public:
    // `makeWebView` replaces the engine's views (tests); empty: the engine's.
    explicit OstrelChatViewController(const Platform &platform, QWidget *parent = nullptr,
                                      WebViewMaker makeWebView = {});
    ~OstrelChatViewController() override;

    // What close() does when set; otherwise close() closes the window that holds the chat.
    std::function<void()> onBack;
    void close();

    // The content height of the main window it is shown over (0: none); sets the sheet's height.
    void setHostHeight(int height) { m_hostHeight = height; }
    QSize preferredSize() const;
    static int heightFor(int hostHeight);

    WebView *web() const { return m_web; }
    OstrelSpinner *spinner() const { return m_spinner; }
    OstrelLabel *status() const { return m_status; }
    QToolButton *closeButton() const { return m_close; }

    static QString failureText(const QString &supportEmailAddress);
    // Same host as the chat stays; other hosts and e-mail go to the desktop.
    static WebView::Decision decideNavigation(WebView::Navigation type, const QUrl &url,
                                              const QString &chatHost);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void layoutViews();
    void finished(bool ok);

    Platform m_platform;
    int m_hostHeight = 0;
    bool m_loadedOnce = false;
    OstrelLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    WebView *m_web = nullptr;
    QPointer<QWidget> m_webWidget;
    OstrelSpinner *m_spinner = nullptr;
    OstrelLabel *m_status = nullptr;
};
