// The web engine module: WebView on QtWebEngine. Built as a module of its own and loaded by
// WebView::create the first time a web page opens, so the engine costs nothing before that.
#include "platform/webview.h"

#include <QChildEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

WebView::Navigation navigationFrom(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return WebView::Navigation::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped:
        return WebView::Navigation::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return WebView::Navigation::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return WebView::Navigation::BackForward;
    case QWebEnginePage::NavigationTypeReload:
        return WebView::Navigation::Reload;
    case QWebEnginePage::NavigationTypeRedirect:
        return WebView::Navigation::Redirect;
    default:
        return WebView::Navigation::Other;
    }
}

// Stands in for the window a link with a target of its own ("_blank") asks for: it takes the
// address and hands it on, loads nothing itself, and goes.
class NewWindowCatcher final : public QWebEnginePage
{
public:
    NewWindowCatcher(QWebEngineProfile *profile, std::function<void(const QUrl &)> route, QObject *parent)
        : QWebEnginePage(profile, parent), m_route(std::move(route))
    {
        // Some engine versions only report the address as the new page's first URL.
        connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) { take(url); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        take(url);
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    void take(const QUrl &url)
    {
        if (m_taken || url.isEmpty() || url == QUrl(QStringLiteral("about:blank")))
            return;
        m_taken = true;
        m_route(url);
        deleteLater();
    }

    std::function<void(const QUrl &)> m_route;
    bool m_taken = false;
};

class EnginePage final : public QWebEnginePage
{
public:
    EnginePage(QWebEngineProfile *profile, WebView *owner) : QWebEnginePage(profile), m_owner(owner)
    {
        connect(this, &QWebEnginePage::certificateError, this,
                [this](const QWebEngineCertificateError &error) {
                    QWebEngineCertificateError e = error;
                    if (chainsToTrusted(e.certificateChain()))
                        e.acceptCertificate();
                    else
                        e.rejectCertificate();
                });
        // Camera, microphone, location, notifications, screen sharing: never.
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl &origin, Feature feature) {
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
    }
    ~EnginePage() override
    {
        // A stand-in that never got its address goes before the profile, which is this page's child.
        for (const QPointer<QWebEnginePage> &catcher : std::as_const(m_catchers))
            delete catcher.data();
    }

    void setTrusted(QList<QSslCertificate> trusted) { m_trusted = std::move(trusted); }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (!m_owner->acceptNavigation)
            return true;
        return m_owner->acceptNavigation(url, navigationFrom(type), isMainFrame);
    }
    // Pages never open windows of their own: a link that asks for one is decided as a click on a
    // link here, so it goes to the desktop or loads in this view, never nowhere.
    QWebEnginePage *createWindow(WebWindowType) override
    {
        auto *catcher = new NewWindowCatcher(
            profile(), [this](const QUrl &url) { openAsClicked(url); }, this);
        m_catchers.removeIf([](const QPointer<QWebEnginePage> &p) { return p.isNull(); });
        m_catchers.append(catcher);
        return catcher;
    }

private:
    void openAsClicked(const QUrl &url)
    {
        if (!m_owner->acceptNavigation ||
            m_owner->acceptNavigation(url, WebView::Navigation::LinkClicked, true))
            load(url);
    }

    // Only a chain that ends in one of the configured certificates; everything else keeps the
    // engine's own verdict (rejected).
    bool chainsToTrusted(const QList<QSslCertificate> &chain) const
    {
        for (const QSslCertificate &c : chain)
            if (m_trusted.contains(c))
                return true;
        return false;
    }

    WebView *m_owner;
    QList<QSslCertificate> m_trusted;
    QList<QPointer<QWebEnginePage>> m_catchers;
};

class EngineView final : public QWebEngineView, public WebView
{
public:
    EngineView(QWidget *parent, const WebView::Options &options) : QWebEngineView(parent)
    {
        // In memory only, and gone with the view: the page is the view's child and the profile the
        // page's, so the page always goes first.
        m_profile = new QWebEngineProfile;
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_page = new EnginePage(m_profile, this);
        m_page->setParent(this);
        m_profile->setParent(m_page);

        QWebEngineSettings *s = m_page->settings();
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        // A failed load leaves the view empty; the app says what went wrong.
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        // Covers the engine's surface until a document has drawn over it: that surface starts
        // white, whatever the page's background, and flashed a white box in the dark.
        m_veil = new QWidget(this);
        m_veil->setAutoFillBackground(true);
        m_veil->setAttribute(Qt::WA_TransparentForMouseEvents);
        configure(options);
        setPage(m_page);
        setContextMenuPolicy(Qt::NoContextMenu);
        connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
            // A navigation not asked for here (the page's own) leaves no document of ours to replace.
            m_textAsked = m_textAsked && m_textLoadStarting;
            m_textLoadStarting = false;
            m_textShown = false;
        });
        connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] { m_textShown = false; });
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            m_textShown = ok && m_textAsked;
            // Only a document asked for since configure lifts the veil, not one still on its way.
            if (m_loadAsked)
                m_veil->hide();
            if (onLoadFinished)
                onLoadFinished(ok);
        });
    }

    QWidget *widget() override { return this; }
    void configure(const WebView::Options &options) override
    {
        QList<QSslCertificate> trusted;
        if (!options.trustedCaFile.isEmpty())
            trusted = QSslCertificate::fromPath(options.trustedCaFile);
        m_page->setTrusted(std::move(trusted));
        m_loadAsked = false;
        if (options.transparent) {
            m_page->setBackgroundColor(Qt::transparent);
            m_veil->hide();
            return;
        }
        const QColor background = options.background.isValid() ? options.background : QColor(Qt::white);
        m_page->setBackgroundColor(background);
        QPalette palette = m_veil->palette();
        palette.setColor(QPalette::Window, background);
        m_veil->setPalette(palette);
        m_veil->setGeometry(rect());
        m_veil->show();
        m_veil->raise();
    }
    void setHtml(const QString &html) override
    {
        m_loadAsked = true;
        ++m_generation;
        if (m_textShown) {
            replaceDocument(html);
            return;
        }
        m_textAsked = true;
        m_textLoadStarting = true;
        m_page->setHtml(html);
    }
    void load(const QUrl &url) override
    {
        m_loadAsked = true;
        m_textAsked = false;
        m_textLoadStarting = false;
        m_textShown = false;
        ++m_generation;
        m_page->load(url);
    }
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) override
    {
        m_page->runJavaScript(script, [done = std::move(done)](const QVariant &result) {
            if (done)
                done(result);
        });
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWebEngineView::resizeEvent(event);
        m_veil->setGeometry(rect());
    }
    // The engine adds its surface as a child when a page first shows something; the veil stays
    // above it.
    void childEvent(QChildEvent *event) override
    {
        QWebEngineView::childEvent(event);
        if (m_veil && event->type() == QEvent::ChildAdded && m_veil->isVisible())
            m_veil->raise();
    }

private:
    // A document given as text replaces the one shown, when that came as text too, inside the
    // same page: a navigation costs a second or more even in a running page process (a new
    // document and frame, committed across processes), rewriting the document takes a few frames. It
    // is written from a world of its own, where the old document's scripts cannot reach it; the
    // new document's scripts run as they would after a load.
    void replaceDocument(const QString &html)
    {
        const int generation = m_generation;
        const QString literal =
            QString::fromUtf8(QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact));
        const QString script = QStringLiteral(
                                   "document.open();document.write(%1[0]);document.close();"
                                   "window.ostrelDrawn=false;requestAnimationFrame(function(){"
                                   "requestAnimationFrame(function(){window.ostrelDrawn=true})});true")
                                   .arg(literal);
        m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                              [this, generation, html](const QVariant &written) {
                                  if (generation != m_generation)
                                      return;
                                  if (written.toBool()) {
                                      waitForDrawn(generation);
                                      return;
                                  }
                                  // The page could not take it (its process went): load it afresh.
                                  m_textShown = false;
                                  m_textAsked = true;
                                  m_textLoadStarting = true;
                                  m_page->setHtml(html);
                              });
    }
    // The veil lifts, and the load is reported, once the new document has been drawn: two frames
    // after the writing (the first one may still show the old document). A hidden page draws no
    // frames, so this waits until the view shows.
    void waitForDrawn(int generation)
    {
        m_page->runJavaScript(QStringLiteral("window.ostrelDrawn===true"), QWebEngineScript::ApplicationWorld,
                              [this, generation](const QVariant &drawn) {
                                  if (generation != m_generation)
                                      return;
                                  if (!drawn.toBool()) {
                                      QTimer::singleShot(16, this, [this, generation] { waitForDrawn(generation); });
                                      return;
                                  }
                                  if (m_loadAsked)
                                      m_veil->hide();
                                  if (onLoadFinished)
                                      onLoadFinished(true);
                              });
    }

    QWebEngineProfile *m_profile = nullptr;
    EnginePage *m_page = nullptr;
    QWidget *m_veil = nullptr;
    bool m_loadAsked = false;
    // The last document asked for was given as text; it has loaded and is shown.
    bool m_textAsked = false;
    bool m_textShown = false;
    bool m_textLoadStarting = false;
    // Counts the documents asked for; a replacement still on its way for an older one is dropped.
    int m_generation = 0;
};

} // namespace

extern "C" Q_DECL_EXPORT WebView *ostrel_create_web_view(QWidget *parent, const WebView::Options *options)
{
    static const bool graphicsChosen = [] {
        // Without a working GL context (no driver, offscreen) the engine draws in software, and the
        // Qt Quick scene that shows its frames has to as well, or the view stays blank.
        QOpenGLContext *shared = QOpenGLContext::globalShareContext();
        if (!shared || !shared->isValid())
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(graphicsChosen);
    return new EngineView(parent, options ? *options : WebView::Options{});
}
