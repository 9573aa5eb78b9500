#include "accountpages/accountrequest.h"

#include "pages/ostrelpageviewcontroller.h"
#include "platform/httpclient.h"
#include "session/sessionmanager.h"

#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

void AccountRequest::send(SessionManager *session, OstrelPageViewController *page, Done done) const
{
    HttpRequest request;
    request.url = session->backendUrl(path);
    request.method = method;
    request.timeoutMs = timeoutMs;
    if (body)
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    SessionManager::AuthorizedOptions options;
    options.allowRefresh = refreshOnRefusal;
    QPointer<OstrelPageViewController> guard(page);
    session->sendAuthorized(request, options,
                            [guard, done](const HttpResponse &response, bool refreshFailed) {
                                if (guard && done)
                                    done(response, refreshFailed);
                            });
}

QByteArray AccountText::pathSegment(const QString &text)
{
    // A "/" or "?" in an identifier must not add a path segment or start a query.
    return QUrl::toPercentEncoding(text);
}
