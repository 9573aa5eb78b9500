#include "platform/webview.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QPointer>
#include <QStringList>
#include <QWidget>

// QtGui's process-wide context that the engine's views share (exported, not in a public header;
// the engine declares it the same way).
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

OstrelCreateWebViewFn g_create = nullptr;
// Kept for the process: the engine cannot be started twice. Read by engineLoaded(), so the
// pointer stays in memory and leak checkers see the library as held.
QLibrary *g_library = nullptr;
// The view warmUp made, until create hands it out; the pointer goes with the widget.
WebView *g_spare = nullptr;
QPointer<QWidget> g_spareWidget;

// The bundle keeps the module in Contents/PlugIns beside Contents/MacOS; programs outside the
// bundle (tests, tools) use the one the build made.
QStringList modulePaths()
{
    QStringList paths;
    if (QCoreApplication::instance())
        paths << QCoreApplication::applicationDirPath() +
                     QStringLiteral("/../PlugIns/libostrel_webengine.so");
#ifdef OSTREL_WEBENGINE_MODULE
    paths << QStringLiteral(OSTREL_WEBENGINE_MODULE);
#endif
    return paths;
}

// The engine expects a shared context made before the application, which it sets up itself when
// it is loaded with the program. Loaded later, it finds none and stops. Making that context now,
// just before the engine loads, gives it what it expects without start-up paying for it (there
// are no other contexts yet to share with).
void prepareSharedContext()
{
    if (qt_gl_global_share_context() || !QCoreApplication::instance())
        return;
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Without a usable GL (offscreen, no driver) the engine draws in software; the context
    // still has to exist.
    context->create();
    qt_gl_set_global_share_context(context);
}

bool loadModule(QString *error)
{
    if (!g_create) {
        prepareSharedContext();
        QString reason = QStringLiteral("The web engine module is missing.");
        for (const QString &path : modulePaths()) {
            if (!QFileInfo::exists(path))
                continue;
            // Never unloaded: the engine cannot be started twice in one process.
            auto *library = new QLibrary(path);
            if (!library->load()) {
                reason = library->errorString();
                delete library;
                continue;
            }
            g_create = reinterpret_cast<OstrelCreateWebViewFn>(library->resolve("ostrel_create_web_view"));
            if (g_create) {
                g_library = library;
                break;
            }
            reason = library->errorString();
        }
        if (!g_create) {
            if (error)
                *error = reason;
            return false;
        }
    }
    return true;
}

} // namespace

bool WebView::engineLoaded()
{
    return g_library != nullptr;
}

bool WebView::isWarm()
{
    return !g_spareWidget.isNull();
}

void WebView::warmUp(const QString &html)
{
    if (isWarm() || !loadModule(nullptr))
        return;
    g_spare = g_create(nullptr, nullptr);
    g_spareWidget = g_spare->widget();
    // Any document starts the page's process.
    g_spare->setHtml(html);
}

WebView *WebView::create(QWidget *parent, const Options &options, QString *error)
{
    if (!loadModule(error))
        return nullptr;
    if (isWarm()) {
        WebView *view = g_spare;
        g_spare = nullptr;
        g_spareWidget->setParent(parent);
        g_spareWidget = nullptr;
        view->configure(options);
        return view;
    }
    return g_create(parent, &options);
}
