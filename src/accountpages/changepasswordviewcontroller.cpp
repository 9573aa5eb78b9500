#include "accountpages/changepasswordviewcontroller.h"

#include "pages/inputrules.h"
#include "api/answers.h"
#include "api/endpoints.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "platform/httpclient.h"
#include "session/sessionmanager.h"
#include "theme/ostrellabel.h"

#include <QLineEdit>

namespace {
const QString kUpdatePassword = QStringLiteral("Update password");
}

ChangePasswordViewController::ChangePasswordViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("ChangePasswordViewController"));
    setShowsLogo(false);
    setPageTitle(QStringLiteral("Change password"));
    setPageSubtitle(QStringLiteral("You'll stay signed in on this Mac."));
    setPageSize(QSize(500, 560));
}

void ChangePasswordViewController::buildContent()
{
    m_currentField = addField(QStringLiteral("Current password"), QString(), true);
    m_currentField->setObjectName(QStringLiteral("currentField"));
    m_updatedField = addField(QStringLiteral("New password"), QStringLiteral("12 to 32 characters"), true);
    m_updatedField->setObjectName(QStringLiteral("updatedField"));
    QWidget *updatedBox = stack()->arrangedSubviews().last();
    m_hint = addNote(InputRules::passwordHint(QString()));
    m_hint->setObjectName(QStringLiteral("hint"));
    stack()->setCustomSpacing(6, updatedBox);
    connect(m_updatedField, &QLineEdit::textChanged, this,
            [this](const QString &text) { updatePasswordHint(m_hint, text); });
    m_confirmField = addField(QStringLiteral("Confirm new password"), QString(), true);
    m_confirmField->setObjectName(QStringLiteral("confirmField"));
    connect(m_confirmField, &QLineEdit::returnPressed, this, [this] { saveTapped(); });
    m_status = addStatus();
    m_save = addPrimary(kUpdatePassword, [this] { saveTapped(); });
    m_save->setObjectName(QStringLiteral("save"));
    setInitialFocus(m_currentField);
}

void ChangePasswordViewController::saveTapped()
{
    loadViewIfNeeded();
    if (!m_save->isEnabled())
        return;
    // Passwords go as typed: never trimmed.
    const QString current = m_currentField->text();
    const QString updated = m_updatedField->text();
    QString problem;
    if (current.isEmpty())
        problem = QStringLiteral("Enter your current password.");
    else if (!InputRules::passwordProblems(updated).isEmpty())
        problem = QStringLiteral("Your new password doesn't meet the requirements yet.");
    else if (m_confirmField->text() != updated)
        problem = QStringLiteral("The new passwords don't match.");
    else if (updated == current)
        problem = QStringLiteral("Choose a password you haven't used here.");
    if (!problem.isEmpty()) {
        setStatus(problem, true, m_status);
        return;
    }
    setStatus(QString(), true, m_status);
    setPrimary(m_save, QStringLiteral("Updating…"), false);
    sendAuthorized(Api::changePassword(current, updated), false,
                   [this, updated](const HttpResponse &response, bool) { finish(response, updated); });
}

void ChangePasswordViewController::finish(const HttpResponse &response, const QString &newPassword)
{
    setPrimary(m_save, kUpdatePassword, true);
    if (response.hasTransportError()) {
        setStatus(InputRules::transportErrorText(), true, m_status);
        return;
    }
    const bool refused = Api::successIn(response.body) == false;
    if (response.status == 200 && !refused) {
        const QString email = session()->getUserEmail();
        if (!email.isEmpty())
            session()->setRememberedPassword(newPassword, email);
        m_currentField->clear();
        m_updatedField->clear();
        m_confirmField->clear();
        setStatus(QStringLiteral("Password updated."), false, m_status);
        return;
    }
    // A blank message would hide the status line and make the failure look like nothing.
    setStatus(Api::messageIn(response.body)
                  .value_or(QStringLiteral("Couldn't update the password. Check your current password.")),
              true, m_status);
}
