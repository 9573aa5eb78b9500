#include "pages/pagecontroller.h"

#include "platform/httpclient.h"
#include "session/sessionmanager.h"

#include <QPointer>

PageController::PageController(SessionManager *session, QObject *parent) : QObject(parent), m_session(session)
{
    Q_ASSERT(m_session);
}

void PageController::sendWithoutToken(const ApiCall &call, std::function<void(const HttpResponse &)> done)
{
    QPointer<PageController> guard(this);
    m_session->sendWithoutToken(call, [guard, done](const HttpResponse &response) {
        if (guard && done)
            done(response);
    });
}

void PageController::sendAuthorized(const ApiCall &call, bool refreshOnRefusal,
                                    std::function<void(const HttpResponse &, bool)> done)
{
    SessionManager::AuthorizedOptions options;
    options.allowRefresh = refreshOnRefusal;
    QPointer<PageController> guard(this);
    m_session->sendAuthorized(call, options, [guard, done](const HttpResponse &response, bool refreshFailed) {
        if (guard && done)
            done(response, refreshFailed);
    });
}
