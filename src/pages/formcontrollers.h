#pragma once

#include "pages/pagecontroller.h"

// The signed-out form pages' backend work, one controller per page. Each sends its call without a
// token, reads the answer, stores what it hands over and reports `started` then one outcome;
// inputs it would not send are reported as `failed` alone.

// Creating an account.
class RegisterController : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
    // Username and e-mail are trimmed; passwords go as typed. termsAccepted: the user agreed to
    // the terms and the privacy policy.
    void createAccount(const QString &username, const QString &email, const QString &password,
                       const QString &confirmation, bool termsAccepted);

signals:
    void started();
    void failed(const QString &message);
    // The account exists and the backend mailed its first code; any session it handed over and
    // the password are stored.
    void created(const QString &email);
};

// Confirming an e-mail address with a mailed code, and asking for a new code.
class EmailVerificationController : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
    void verify(const QString &email, const QString &code);
    void resend(const QString &email);

signals:
    void verifyStarted();
    // codeRefused: the backend answered and did not take the code (not a transport failure).
    void verifyFailed(const QString &message, bool codeRefused);
    // Any session the answer handed over is stored; signedIn: a resumable session now exists.
    void verified(bool signedIn);
    void resent();
    // Asked too often: retryAfterSeconds is the backend's wait, 0 when it named none.
    void resendThrottled(qint64 retryAfterSeconds);
    void resendFailed();
};

// Asking for a password reset link.
class ForgotPasswordController : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
    void sendLink(const QString &email);

signals:
    void started();
    void failed(const QString &message);
    void throttled(const QString &message, qint64 retryAfterSeconds);
    void sent();
};
