#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWidget;

// An embedded browser view for pages that need a real web engine (legal pages, the live chat).
//
// The engine lives in a module of its own that is loaded the first time a view is made
// (WebView::create), so nothing of it is loaded or started before a web page opens. The interface
// is header-only and has no signals, so the module needs nothing of the app beyond this file.
//
// Pages run with a page's rights only: no objects bridged into the page, no access to local
// files, no pop-up windows (a link that asks for a new window goes through acceptNavigation as a
// clicked link, and loads in the view when allowed), an in-memory profile. Main thread only; every
// callback runs on it.
class WebView
{
public:
    enum class Navigation
    {
        LinkClicked,
        Typed,
        FormSubmitted,
        BackForward,
        Reload,
        Redirect,
        Other,
    };

    // What a page does with a navigation it is asked about.
    enum class Decision
    {
        Allow,          // loads in the view
        OpenExternally, // cancelled here and handed to the desktop (browser, mail program)
        Cancel,         // cancelled and dropped
    };
    // Addresses the desktop may be handed from page content: web pages and e-mail. Anything else
    // (local files, other programs' schemes) never leaves the view.
    static bool isExternalScheme(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        return scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
               scheme == QLatin1String("mailto");
    }

    // Carries out a page's decision about a navigation: true when it loads in the view;
    // OpenExternally hands the address to `open`.
    static bool carryOut(Decision decision, const QUrl &url, const std::function<void(const QUrl &)> &open)
    {
        if (decision == Decision::OpenExternally && open)
            open(url);
        return decision == Decision::Allow;
    }

    struct Options
    {
        // Certificates of this PEM file are trusted beside the system store (the local sandbox's
        // CA in development builds); empty in release builds.
        QString trustedCaFile;
        // Draws no background of its own before the page paints.
        bool transparent = false;
        QColor background;
    };

    virtual ~WebView() = default;

    // The view to place in a layout; owned by its Qt parent. The WebView lives as long as it does.
    virtual QWidget *widget() = 0;
    // Takes `options` as if the view had been made with them. Until the next document given to it
    // has loaded, the view shows nothing but the background (the engine's first frames are white).
    virtual void configure(const Options &options) = 0;
    // Loads a document given as text, without a base address. One given while another given as
    // text is shown replaces that one in the same page, in a few frames instead of a navigation's
    // second or more; onLoadFinished(true) then follows once it has been drawn.
    virtual void setHtml(const QString &html) = 0;
    virtual void load(const QUrl &url) = 0;
    // Runs a script in the page; `done` gets its result (invalid when the script failed).
    virtual void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) = 0;

    // Asked before every navigation; false cancels it. Unset: every navigation is allowed.
    std::function<bool(const QUrl &url, Navigation type, bool mainFrame)> acceptNavigation;
    // A load started and finished (ok: the page arrived; false: it failed before any content).
    std::function<void(bool ok)> onLoadFinished;

    // Makes a view with the engine module, loading the module on first use. Null (and a reason in
    // `error`) when the module or its engine is missing. Hands out the view warmUp made, if any.
    static WebView *create(QWidget *parent, const Options &options, QString *error = nullptr);
    // Starts the engine and a hidden view with its page process, for the next create() to hand
    // out: a first page then opens in about a second instead of several. Costs the engine's
    // memory from now on, so call it once the app is up (after its first frame), not before.
    // `html` is a document like the ones the next page will show (its styles and faces), which the
    // page process then has at hand. Does nothing when a view is already waiting or the engine is
    // missing.
    static void warmUp(const QString &html = QString());
    // Whether a view made by warmUp is waiting to be handed out.
    static bool isWarm();
    // Whether the engine module has been loaded in this process.
    static bool engineLoaded();
};

// Makes web views; pages take one so tests can give them a recording fake.
using WebViewMaker = std::function<WebView *(QWidget *parent, const WebView::Options &options)>;

// The module's entry point, "ostrel_create_web_view" with C linkage.
using OstrelCreateWebViewFn = WebView *(*)(QWidget *parent, const WebView::Options *options);
