#pragma once

#include "api/backendcall.h"

#include <QObject>

#include <functional>

class SessionManager;
struct HttpResponse;

// The base of a page's controller: the one place a page's backend calls go out and their answers
// are read. An answer arrives on the main thread, once, and only while the controller lives (a
// page owns its controller, so an answer to a closed page is dropped). Main thread only.
class PageController : public QObject
{
    Q_OBJECT
public:
    // `session` gives the backend sender and the stored session; required, outlives this.
    explicit PageController(SessionManager *session, QObject *parent = nullptr);

    SessionManager *session() const { return m_session; }

protected:
    // Without a token: this device's headers only (sign-in, account creation, codes).
    void sendWithoutToken(const ApiCall &call, std::function<void(const HttpResponse &)> done);
    // With the user's bearer token, through the session's authorised sender. refreshOnRefusal: a
    // refused token is refreshed once and the call retried; without it a 401 comes back as any
    // other answer. refreshFailed: the token was refused and could not be refreshed.
    void sendAuthorized(const ApiCall &call, bool refreshOnRefusal,
                        std::function<void(const HttpResponse &response, bool refreshFailed)> done);

private:
    SessionManager *m_session;
};
