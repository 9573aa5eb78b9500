#pragma once

#include "pages/ostrelpageviewcontroller.h"

#include <functional>

class LoginController;
class OstrelLabel;
class OstrelPrimaryButton;
class QLineEdit;

// The sign-in page (welcome style, 440 × 740): e-mail and password; its LoginController checks,
// sends and stores them, and a stored session is reported through onSuccess.
class LoginViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit LoginViewController(SessionManager *session, QWidget *parent = nullptr);

    QLineEdit *emailField() const { return m_emailField; }
    QLineEdit *passwordField() const { return m_passwordField; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *signIn() const { return m_signIn; }

    // Button, Return key. Does nothing while a request runs.
    void signInTapped();
    void forgotTapped();
    void registerTapped();

signals:
    // Connected by the router before the page is shown.
    void onSuccess();
    void onRegister();
    void onForgot();

protected:
    void buildContent() override;

private:
    void showError(const QString &text);

    QLineEdit *m_emailField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_signIn = nullptr;
    LoginController *m_controller = nullptr;
};
