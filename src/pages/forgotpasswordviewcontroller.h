#pragma once

#include "pages/ostrelpageviewcontroller.h"

class ForgotPasswordController;
class OstrelLabel;
class OstrelPrimaryButton;
class QLineEdit;

// Asks the backend to e-mail a password-reset link (welcome style, 440 × 740). After a request
// the send button counts down before it can be used again. onBack (from the base) is
// "Back to sign in".
class ForgotPasswordViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit ForgotPasswordViewController(SessionManager *session, QWidget *parent = nullptr);

    QLineEdit *emailField() const { return m_emailField; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *send() const { return m_send; }
    qint64 cooldown() const { return m_cooldown; }

    // Button, Return in the e-mail field. Does nothing while sending or counting down.
    void sendTapped();
    void backTapped();
    void tickCooldown();

protected:
    void buildContent() override;

private:

    QLineEdit *m_emailField = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_send = nullptr;
    ForgotPasswordController *m_controller = nullptr;
    qint64 m_cooldown = 0;
    quint64 m_tickTimer = 0;
};
