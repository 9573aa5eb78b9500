#pragma once

#include "pages/ostrelpageviewcontroller.h"
#include "platform/webview.h"

class OstrelLabel;

// A legal page (terms of service, privacy policy) shown as a sheet, 880 × 720: the service's HTML
// from the content API, dressed in the app's faces and colours, with a contents column that
// follows the reader. The last page received is kept in the user defaults and shown at once the
// next time; the web view is made only when the page is built.
//
// The HTML is content: it runs in a view without bridges or file access, and the links it
// activates open in the default browser (through the Workspace), never inside the sheet.
class OstrelPolicyViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit OstrelPolicyViewController(SessionManager *session, QWidget *parent = nullptr);
    ~OstrelPolicyViewController() override;

    static OstrelPolicyViewController *page(const QString &title, const QString &endpoint,
                                            SessionManager *session);
    static OstrelPolicyViewController *terms(SessionManager *session);
    static OstrelPolicyViewController *privacy(SessionManager *session);
    // Starts the web engine ahead of the first legal page, with this page's styles and faces
    // already read by the page process: the page then opens in about a second. Call after the
    // app's first frame; it keeps the engine's memory from then on (see WebView::warmUp).
    static void warmUp();

    QString endpoint() const { return m_endpoint; }
    void setEndpoint(const QString &endpoint) { m_endpoint = endpoint; }
    QString cacheKey() const { return QStringLiteral("OstrelPolicyCache-") + m_endpoint; }
    OstrelLabel *status() const { return m_status; }
    // The web view; null before the page is built or when the engine could not start.
    WebView *web() const { return m_web; }
    // Replaces the engine's views (tests give a recording fake). Set before the page is built.
    void setWebViewMaker(WebViewMaker maker) { m_makeWebView = std::move(maker); }

    // Fetches the page from the content API; the answer updates the cache and the view.
    void load();
    // Builds the whole document around `body` and loads it into the web view.
    void showHTML(const QString &body);

    // ---- the document, under the appearance the app shows now
    static QString css(const OstrelColor &color);
    // An @font-face rule with the face embedded; empty when the app has no such font file.
    static QString fontFace(const QString &name, int weight);
    static QString documentFor(const QString &body);
    // Fills a template's "%N$@" arguments; "%%" is a percent sign.
    static QString formatTemplate(const QString &format, const QStringList &arguments);

    // Where a navigation of the page goes: link activations with an address leave for the
    // browser; everything else (the document itself, script navigations) stays.
    static WebView::Decision decideNavigation(WebView::Navigation type, const QUrl &url);

protected:
    void buildContent() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeWeb();

    QString m_endpoint;
    OstrelLabel *m_status = nullptr;
    WebView *m_web = nullptr;
    QPointer<QWidget> m_webWidget;
    WebViewMaker m_makeWebView;
    QObject *m_stackWatch = nullptr;
};
