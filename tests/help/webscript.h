#pragma once

#include "platform/webview.h"

#include <QTest>
#include <QVariant>
#include <QWidget>

// Runs a script in the page and waits for its result.
inline QVariant evaluate(WebView *web, const QString &script)
{
    bool done = false;
    QVariant result;
    web->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        return QStringLiteral("<no result>");
    return result;
}

// Clicks an element as a person would: a script's click() carries no user gesture, and without
// one the engine launches no e-mail link and opens no new window.
inline void clickElement(WebView *web, const QString &id)
{
    const QVariantList r =
        evaluate(web,
                 QStringLiteral(
                     "(function(){var e=document.getElementById('%1');e.scrollIntoView({block:'nearest'});"
                     "var b=e.getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2]})()")
                     .arg(id))
            .toList();
    QWidget *target = web->widget()->focusProxy() ? web->widget()->focusProxy() : web->widget();
    const QPoint at(int(r.value(0).toDouble()), int(r.value(1).toDouble()));
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

// Adds a link at the top of the page, drawn over everything else, so that it can be clicked.
inline void addLink(WebView *web, const QString &id, const QString &href, const QString &target)
{
    evaluate(web,
             QStringLiteral("(function(){var a=document.createElement('a');a.id='%1';a.href='%2';"
                            "if('%3')a.target='%3';a.textContent='link';"
                            "a.style.cssText='position:fixed;left:20px;top:20px;z-index:99;font-size:24px';"
                            "document.body.appendChild(a);return 1})()")
                 .arg(id, href, target));
}
