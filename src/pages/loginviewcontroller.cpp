#include "pages/loginviewcontroller.h"

#include "api/answers.h"
#include "api/endpoints.h"
#include "theme/ostrellabel.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "session/sessionmanager.h"

#include <QLineEdit>

namespace {
const QString kSignIn = QStringLiteral("Sign in");
}

LoginViewController::LoginViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("LoginViewController"));
    setShowsLogo(true);
    setPageTitle(QStringLiteral("Welcome back"));
    setPageSubtitle(QStringLiteral("Sign in to your Ostrel VPN account."));
    setPageSize(QSize(440, 740));
}

void LoginViewController::buildContent()
{
    m_emailField = addField(QStringLiteral("Email"), sampleEmail(), false);
    m_emailField->setObjectName(QStringLiteral("emailField"));
    m_emailField->setInputMethodHints(m_emailField->inputMethodHints() | Qt::ImhEmailCharactersOnly);
    m_passwordField = addField(QStringLiteral("Password"), QStringLiteral("Your password"), true);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));

    OstrelLinkButton *forgot = addLink(QStringLiteral("Forgot password?"), [this] { forgotTapped(); });
    stack()->setItemAlignment(forgot, Qt::AlignRight);

    m_status = addStatus();
    m_signIn = addPrimary(kSignIn, [this] { signInTapped(); });
    m_signIn->setObjectName(QStringLiteral("signIn"));
    stack()->setCustomSpacing(18, m_signIn);
    addLink(QStringLiteral("New to Ostrel? Create an account"), [this] { registerTapped(); });

    // Return anywhere on the page, the password field included, runs the sign-in.
    setDefaultButton(m_signIn);
    setInitialFocus(m_emailField);
}

void LoginViewController::forgotTapped()
{
    emit onForgot();
}

void LoginViewController::registerTapped()
{
    emit onRegister();
}

void LoginViewController::showError(const QString &text)
{
    setStatus(text, true, m_status);
}

void LoginViewController::signInTapped()
{
    loadViewIfNeeded();
    if (!m_signIn->isEnabled())
        return;
    const QString email = m_emailField->text().trimmed();
    const QString password = m_passwordField->text();
    if (email.isEmpty() || password.isEmpty()) {
        showError(QStringLiteral("Enter your email and password."));
        return;
    }
    if (!isValidEmail(email)) {
        showError(QStringLiteral("That email address doesn't look right."));
        return;
    }
    setStatus(QString(), true, m_status);
    setPrimary(m_signIn, QStringLiteral("Signing in…"), false);
    sendWithoutToken(Api::login(email, password),
                     [this, email, password](const HttpResponse &r) { finishSignIn(r, email, password); });
}

void LoginViewController::finishSignIn(const HttpResponse &response, const QString &email,
                                       const QString &password)
{
    setPrimary(m_signIn, kSignIn, true);
    if (response.hasTransportError() || response.body.isEmpty()) {
        showError(transportErrorText());
        return;
    }
    const Api::SignInAnswer answer = Api::signInAnswer(response.body);
    if (!answer.isObject) {
        showError(QStringLiteral("Something went wrong. Try again."));
        return;
    }

    bool failed = response.status != 200;
    if (answer.success == false)
        failed = true;
    // A refresh token or a user record alone is no session: signing in needs an access token.
    if (answer.session.accessToken.isEmpty())
        failed = true;
    if (failed) {
        showError(Api::messageIn(response.body).value_or(QStringLiteral("Incorrect email or password.")));
        return;
    }

    const QString unverified = QStringLiteral("Verify your email first. Check your inbox for the code.");
    if (answer.requiresEmailVerification || answer.emailVerified == false) {
        showError(unverified);
        return;
    }

    SessionManager *store = session();
    store->saveLoginSession(answer.session);
    store->setRememberedPassword(password, email);
    // The VPN credentials arrive in the background; the page does not wait for them.
    store->refreshVpnCredentials([] {});
    emit onSuccess();
}
