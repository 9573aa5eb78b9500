#include "accountpages/accountcontrollers.h"

#include "api/answers.h"
#include "api/endpoints.h"
#include "pages/inputrules.h"
#include "platform/httpclient.h"
#include "session/sessionmanager.h"

void ChangePasswordController::change(const QString &current, const QString &updated,
                                      const QString &confirmation)
{
    QString problem;
    if (current.isEmpty())
        problem = QStringLiteral("Enter your current password.");
    else if (!InputRules::passwordProblems(updated).isEmpty())
        problem = QStringLiteral("Your new password doesn't meet the requirements yet.");
    else if (confirmation != updated)
        problem = QStringLiteral("The new passwords don't match.");
    else if (updated == current)
        problem = QStringLiteral("Choose a password you haven't used here.");
    if (!problem.isEmpty()) {
        emit failed(problem);
        return;
    }
    emit started();
    sendAuthorized(
        Api::changePassword(current, updated), false, [this, updated](const HttpResponse &response, bool) {
            if (response.hasTransportError()) {
                emit failed(InputRules::transportErrorText());
                return;
            }
            const bool refused = Api::successIn(response.body) == false;
            if (response.status == 200 && !refused) {
                const QString email = session()->getUserEmail();
                if (!email.isEmpty())
                    session()->setRememberedPassword(updated, email);
                emit changed();
                return;
            }
            // A blank message would hide the status line and make the failure look like nothing.
            emit failed(
                Api::messageIn(response.body)
                    .value_or(QStringLiteral("Couldn't update the password. Check your current password.")));
        });
}

void LinkTvController::link(const QString &digits)
{
    if (digits.size() != CodeLength) {
        emit failed(QStringLiteral("Enter the 6-digit code from your TV."));
        return;
    }
    QString ascii;
    for (const QChar c : digits)
        ascii.append(QChar(u'0' + c.digitValue()));
    emit started();
    sendAuthorized(Api::linkTv(ascii), false, [this](const HttpResponse &response, bool) {
        if (response.hasTransportError()) {
            emit failed(InputRules::transportErrorText());
            return;
        }
        if (response.status == 429) {
            emit failed(QStringLiteral("Too many tries. Wait a minute, then try again."));
            return;
        }
        if (response.status == 200) {
            emit linked();
            return;
        }
        emit failed(
            Api::messageIn(response.body)
                .value_or(QStringLiteral("That code didn't work. Check the code on your TV and try again.")));
    });
}

void DeleteAccountController::requestDeletion(const QString &password, const std::optional<QString> &reason)
{
    if (password.isEmpty()) {
        emit failed(QStringLiteral("Enter your password to confirm."));
        return;
    }
    const ApiCall call = Api::requestDeletion(password, reason);
    emit started();
    sendAuthorized(call, false, [this](const HttpResponse &response, bool) {
        const int status = response.status;
        // Already scheduled counts as done: the account is on its way out either way.
        if ((status >= 200 && status <= 299) || status == 409) {
            emit accepted();
            return;
        }
        QString error;
        if (response.hasTransportError())
            error = QStringLiteral("Network error. Please check your connection and try again.");
        else if (status == 401)
            error = QStringLiteral("That password is not correct. Please try again.");
        else if (status == 403)
            error = QStringLiteral("Contact support to close this account.");
        else if (status == 429)
            error = QStringLiteral("Too many attempts, try again later.");
        else
            error = Api::messageIn(response.body)
                        .value_or(QStringLiteral("Could not delete the account. Please try again."));
        emit failed(error);
    });
}
