/*
 * Answers page lookups and the chat page from HTML compiled into the program. page() turns the
 * slug in the call into one of two documents and wraps it in a JSON envelope, while chat() fills
 * in a response by hand and sends its HTML bare.
 */
#include "sandbox/contentapi.h"

#include <QJsonObject>

QString ContentApi::termsHtml()
{
    return QStringLiteral(
        "<h1>Terms of Service</h1>"
        "<p class='meta'>Last updated 1 March 2026. Sandbox copy for development.</p>"
        "<h2>1. Who we are</h2>"
        "<p>Ostrel VPN is run by the Ostrel team. These terms cover the apps and the website at "
        "<a href='https://ostrel.test/'>ostrel.test</a>.</p>"
        "<h2>2. Your account</h2>"
        "<p>Keep your password to yourself. One account covers ten devices at the same time.</p>"
        "<ul><li>You must be old enough to agree to these terms.</li><li>Tell us at once if someone else "
        "uses your account.</li></ul>"
        "<h2>3. Acceptable use</h2>"
        "<p>Do not use the service to break the law or to harm other people's networks.</p>"
        "<h3>3.1 Fair use</h3><p>Trial accounts include a data allowance.</p>"
        "<h2>4. Payment and refunds</h2>"
        "<table><tr><th>Plan</th><th>Refund window</th></tr><tr><td>Monthly</td><td>7 days</td></tr>"
        "<tr><td>Yearly</td><td>30 days</td></tr></table>"
        "<h2>5. Contact</h2>"
        "<p>Questions? Write to <a href='mailto:support@ostrel.test'>support@ostrel.test</a>.</p>");
}

QString ContentApi::privacyHtml()
{
    return QStringLiteral(
        "<h1>Privacy Policy</h1>"
        "<p class='meta'>Last updated 1 March 2026. Sandbox copy for development.</p>"
        "<h2>What we keep</h2>"
        "<p>We keep your e-mail address, your plan and the devices you signed in on. We do not keep a "
        "record of the sites you visit or the traffic that passes through the VPN.</p>"
        "<p>Read more on <a href='https://ostrel.test/privacy'>ostrel.test</a>.</p>");
}

// The slug must match exactly, case included: "terms-condition" finds its page, while
// "Terms-Condition" or an empty slug falls through to the 404.
SandboxResponse ContentApi::page(const SandboxCall &call)
{
    QString html;
    if (call.pathParam == QLatin1String("terms-condition"))
        html = termsHtml();
    else if (call.pathParam == QLatin1String("privacy-policy"))
        html = privacyHtml();
    else
        return SandboxResponse::message(404, QStringLiteral("No such page."));
    // The slug sent back is one of the two matched above, since any other has already returned.
    // Despite its name, htmlMarkdown carries plain HTML.
    return SandboxResponse::json(
        200, QJsonObject{{"success", true},
                         {"data", QJsonObject{{"slug", call.pathParam}, {"htmlMarkdown", html}}}});
}

// The parameter is unnamed because nothing in the call is used: a call for /chat?topic=billing
// gets the same page as one for /chat.
SandboxResponse ContentApi::chat(const SandboxCall &)
{
    SandboxResponse r;
    r.status = 200;
    // The response is built field by field here, so the type has to be set by hand; without it a
    // client would have to guess that the bytes are UTF-8 HTML.
    r.headers.emplaceBack("Content-Type", "text/html; charset=utf-8");
    r.body = QByteArrayLiteral(
        "<!doctype html><html><head><meta charset='utf-8'><title>Ostrel chat</title>"
        "<style>body{font:14px sans-serif;margin:24px;color:#888}a{display:block;margin:10px 0}"
        ".bubble{background:rgba(128,128,128,.15);border-radius:12px;padding:10px 14px;margin:0 0 "
        "16px}</style>"
        "</head><body>"
        "<div class='bubble' id='greeting'>Hi! This is the sandbox chat. Ask us anything.</div>"
        "<a id='inhost' href='/chat?topic=billing'>Billing questions</a>"
        "<a id='external' href='https://ostrel.test/help/connection'>Help article: connection problems</a>"
        "<a id='mail' href='mailto:support@ostrel.test?subject=Chat'>Email us instead</a>"
        "</body></html>");
    return r;
}
