#include "pages/formcontrollers.h"

#include "api/answers.h"
#include "api/endpoints.h"
#include "pages/inputrules.h"
#include "platform/httpclient.h"
#include "session/sessionmanager.h"

namespace {
const QString kPurpose = QStringLiteral("email_verification");
}

void RegisterController::createAccount(const QString &rawUsername, const QString &rawEmail,
                                       const QString &password, const QString &confirmation,
                                       bool termsAccepted)
{
    const QString username = rawUsername.trimmed();
    const QString email = rawEmail.trimmed();
    QString problem;
    if (username.isEmpty())
        problem = QStringLiteral("Pick a username.");
    else if (username.size() > 8)
        problem = QStringLiteral("Usernames can be up to 8 characters.");
    else if (!InputRules::isValidEmail(email))
        problem = QStringLiteral("That email address doesn't look right.");
    else if (!InputRules::passwordProblems(password).isEmpty())
        problem = QStringLiteral("Your password doesn't meet the requirements yet.");
    else if (confirmation != password)
        problem = QStringLiteral("The passwords don't match.");
    else if (!termsAccepted)
        problem = QStringLiteral("Please agree to the Terms of Service and Privacy Policy.");
    if (!problem.isEmpty()) {
        emit failed(problem);
        return;
    }
    emit started();
    sendWithoutToken(Api::registerAccount(username, email, password),
                     [this, email, password](const HttpResponse &response) {
                         if (response.hasTransportError()) {
                             emit failed(InputRules::transportErrorText());
                             return;
                         }
                         const Api::RegisterAnswer answer = Api::registerAnswer(response.body);
                         if (response.status == 200 || response.status == 201) {
                             if (answer.session.carriesAccessToken())
                                 session()->saveLoginSession(answer.session);
                             session()->setRememberedPassword(password, email);
                             emit created(email);
                             return;
                         }
                         if (const auto message = Api::messageIn(response.body))
                             emit failed(*message);
                         else if (!answer.errorsText.trimmed().isEmpty())
                             emit failed(answer.errorsText);
                         else
                             emit failed(QStringLiteral("Couldn't create the account. Try again."));
                     });
}

void EmailVerificationController::verify(const QString &email, const QString &code)
{
    emit verifyStarted();
    sendWithoutToken(Api::verifyCode(email, code, kPurpose), [this](const HttpResponse &response) {
        if (response.hasTransportError()) {
            emit verifyFailed(InputRules::transportErrorText(), false);
            return;
        }
        if (response.status == 200) {
            if (const auto answer = Api::verifiedSession(response.body))
                session()->saveLoginSession(*answer);
            emit verified(session()->hasResumableSession());
            return;
        }
        emit verifyFailed(
            Api::messageIn(response.body).value_or(QStringLiteral("That code is wrong or has expired.")),
            true);
    });
}

void EmailVerificationController::resend(const QString &email)
{
    sendWithoutToken(Api::sendCode(email, kPurpose), [this](const HttpResponse &response) {
        if (response.status == 429)
            emit resendThrottled(Api::retryAfter(response).value_or(0));
        else if (!response.hasTransportError() && response.status >= 200 && response.status <= 299)
            emit resent();
        else
            emit resendFailed();
    });
}

void ForgotPasswordController::sendLink(const QString &rawEmail)
{
    const QString email = rawEmail.trimmed();
    if (!InputRules::isValidEmail(email)) {
        emit failed(QStringLiteral("Enter a valid email address."));
        return;
    }
    emit started();
    sendWithoutToken(Api::forgotPassword(email), [this](const HttpResponse &response) {
        if (response.hasTransportError()) {
            emit failed(InputRules::transportErrorText());
            return;
        }
        const auto message = Api::messageIn(response.body);
        if (response.status == 429) {
            emit throttled(message.value_or(QStringLiteral("Too many requests. Try again shortly.")),
                           Api::retryAfter(response).value_or(0));
            return;
        }
        if (response.status < 200 || response.status > 299) {
            emit failed(message.value_or(QStringLiteral("Couldn't send the reset link. Try again.")));
            return;
        }
        emit sent();
    });
}
