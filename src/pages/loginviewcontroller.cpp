#include "pages/loginviewcontroller.h"

#include "pages/inputrules.h"
#include "pages/logincontroller.h"
#include "theme/ostrellabel.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"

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

    m_controller = new LoginController(session, this);
    connect(m_controller, &LoginController::started, this, [this] {
        setStatus(QString(), true, m_status);
        setPrimary(m_signIn, QStringLiteral("Signing in…"), false);
    });
    connect(m_controller, &LoginController::failed, this, &LoginViewController::showError);
    connect(m_controller, &LoginController::signedIn, this, [this] {
        setPrimary(m_signIn, kSignIn, true);
        emit onSuccess();
    });
}

void LoginViewController::buildContent()
{
    m_emailField = addField(QStringLiteral("Email"), InputRules::sampleEmail(), false);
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
    setPrimary(m_signIn, kSignIn, true);
    setStatus(text, true, m_status);
}

void LoginViewController::signInTapped()
{
    loadViewIfNeeded();
    if (!m_signIn->isEnabled())
        return;
    m_controller->signIn(m_emailField->text(), m_passwordField->text());
}
