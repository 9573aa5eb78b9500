#pragma once

#include "pages/pagecontroller.h"

// Signing in: checks the inputs, posts them, reads the answer and stores the session it hands
// over (tokens, the remembered password, the VPN credentials fetched in the background).
class LoginController : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;

    bool isBusy() const { return m_busy; }
    // Emits failed for inputs the backend would refuse; otherwise started, then exactly one of
    // failed or signedIn. Ignored while a sign-in runs.
    void signIn(const QString &email, const QString &password);

signals:
    void started();
    void failed(const QString &message);
    void signedIn();

private:
    void finish(const HttpResponse &response, const QString &email, const QString &password);

    bool m_busy = false;
};
