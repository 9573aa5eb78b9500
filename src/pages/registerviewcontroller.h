#pragma once

#include "pages/ostrelpageviewcontroller.h"

#include <functional>

class RegisterController;
class OstrelAgreementText;
class OstrelLabel;
class OstrelPrimaryButton;
class QCheckBox;
class QLineEdit;

// The create-account page (welcome style, 440 × 740): username, e-mail, password with its live
// hint, confirmation and the agreement to the terms; asks the backend for a trial account and
// hands the e-mail address on to verification through onVerifyEmail.
class RegisterViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit RegisterViewController(SessionManager *session, QWidget *parent = nullptr);

    QLineEdit *usernameField() const { return m_usernameField; }
    QLineEdit *emailField() const { return m_emailField; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QLineEdit *confirmField() const { return m_confirmField; }
    OstrelLabel *passwordHint() const { return m_passwordHint; }
    QCheckBox *terms() const { return m_terms; }
    OstrelAgreementText *agreement() const { return m_agreement; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *signUp() const { return m_signUp; }

    // The create action (button, Return in the confirmation field). Does nothing while a request runs.
    void signUpTapped();
    void backTapped();
    // A click on the agreement text: a link piece opens that legal page, anything else toggles the box.
    void agreeClicked(const QString &target);

signals:
    // Connected by the router before the page is shown.
    void onVerifyEmail(const QString &email);
    void onBackToLogin();

protected:
    void buildContent() override;

private:
    void showError(const QString &text);

    QLineEdit *m_usernameField = nullptr;
    QLineEdit *m_emailField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLineEdit *m_confirmField = nullptr;
    OstrelLabel *m_passwordHint = nullptr;
    QCheckBox *m_terms = nullptr;
    OstrelAgreementText *m_agreement = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_signUp = nullptr;
    RegisterController *m_controller = nullptr;
};
