#pragma once

#include "pages/ostrelpageviewcontroller.h"

#include <functional>

class EmailVerificationController;
class OstrelLabel;
class OstrelLinkButton;
class OstrelPrimaryButton;
class QLineEdit;

// Confirms a new account's e-mail address with the 6-digit code the backend mailed (welcome
// style, 440 × 740). The code is submitted by itself once six digits are in; a new code can be
// asked for when the resend countdown (60 seconds from the moment the page is built) has run out.
class EmailVerificationViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit EmailVerificationViewController(SessionManager *session, QWidget *parent = nullptr);

    // The address being verified; set by the router before the page is shown.
    QString email() const { return m_email; }
    void setEmail(const QString &email) { m_email = email; }

    QLineEdit *codeField() const { return m_codeField; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *verify() const { return m_verify; }
    OstrelLinkButton *resend() const { return m_resend; }
    qint64 cooldown() const { return m_cooldown; }
    bool isBusy() const { return m_busy; }

    // The code field's text with everything but decimal digits removed.
    QString code() const;
    void setResendTitle(const QString &title, bool enabled);
    void startCooldown();
    void tick();

    void resendTapped();
    void verifyTapped();
    void backTapped();

signals:
    // After a successful verification: whether a resumable session now exists.
    void onVerified(bool signedIn);
    // onBack (from the base) is "Use a different email".

protected:
    void willBuildView() override;
    void buildContent() override;

private:
    void codeEdited();
    static QString digitsOnly(const QString &text, int limit = -1);

    QString m_email;
    QLineEdit *m_codeField = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_verify = nullptr;
    EmailVerificationController *m_controller = nullptr;
    OstrelLinkButton *m_resend = nullptr;
    qint64 m_cooldown = 0;
    bool m_busy = false;
    quint64 m_tickTimer = 0;
};
