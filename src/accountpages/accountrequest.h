#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class OstrelPageViewController;
class SessionManager;
struct HttpResponse;

// One backend request of a signed-in account page, sent through the session's authorised sender
// with the user's bearer token. `done` runs on the main thread, once, and only while `page`
// lives. `refreshOnRefusal`: a refused token is refreshed once and the request retried; without it
// a 401 comes back as any other answer.
struct AccountRequest
{
    QByteArray method = "GET";
    QString path;
    std::optional<QJsonObject> body;
    int timeoutMs = 30000;
    bool refreshOnRefusal = false;

    // refreshFailed: the token was refused and could not be refreshed.
    using Done = std::function<void(const HttpResponse &response, bool refreshFailed)>;
    void send(SessionManager *session, OstrelPageViewController *page, Done done) const;
};

namespace AccountText {
// `text` percent-encoded for one URL path segment: everything but the unreserved characters.
QByteArray pathSegment(const QString &text);
} // namespace AccountText
