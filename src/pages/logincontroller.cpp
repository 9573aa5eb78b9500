#include "pages/logincontroller.h"

#include "api/answers.h"
#include "api/endpoints.h"
#include "pages/inputrules.h"
#include "platform/httpclient.h"
#include "session/sessionmanager.h"

void LoginController::signIn(const QString &rawEmail, const QString &password)
{
    if (m_busy)
        return;
    const QString email = rawEmail.trimmed();
    if (email.isEmpty() || password.isEmpty()) {
        emit failed(QStringLiteral("Enter your email and password."));
        return;
    }
    if (!InputRules::isValidEmail(email)) {
        emit failed(QStringLiteral("That email address doesn't look right."));
        return;
    }
    m_busy = true;
    emit started();
    sendWithoutToken(Api::login(email, password),
                     [this, email, password](const HttpResponse &r) { finish(r, email, password); });
}

void LoginController::finish(const HttpResponse &response, const QString &email, const QString &password)
{
    m_busy = false;
    if (response.hasTransportError() || response.body.isEmpty()) {
        emit failed(InputRules::transportErrorText());
        return;
    }
    const Api::SignInAnswer answer = Api::signInAnswer(response.body);
    if (!answer.isObject) {
        emit failed(QStringLiteral("Something went wrong. Try again."));
        return;
    }

    bool refused = response.status != 200;
    if (answer.success == false)
        refused = true;
    // A refresh token or a user record alone is no session: signing in needs an access token.
    if (answer.session.accessToken.isEmpty())
        refused = true;
    if (refused) {
        emit failed(Api::messageIn(response.body).value_or(QStringLiteral("Incorrect email or password.")));
        return;
    }
    if (answer.requiresEmailVerification || answer.emailVerified == false) {
        emit failed(QStringLiteral("Verify your email first. Check your inbox for the code."));
        return;
    }

    SessionManager *store = session();
    store->saveLoginSession(answer.session);
    store->setRememberedPassword(password, email);
    // The VPN credentials arrive in the background; the page does not wait for them.
    store->refreshVpnCredentials([] {});
    emit signedIn();
}
