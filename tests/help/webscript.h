#pragma once

#include "platform/webview.h"

#include <QTest>
#include <QVariant>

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
