#include "accountpages/changepasswordviewcontroller.h"

#include "pages/inputrules.h"
#include "accountpages/accountcontrollers.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "platform/httpclient.h"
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

    m_controller = new ChangePasswordController(session, this);
    connect(m_controller, &ChangePasswordController::started, this, [this] {
        setStatus(QString(), true, m_status);
        setPrimary(m_save, QStringLiteral("Updating…"), false);
    });
    connect(m_controller, &ChangePasswordController::failed, this, [this](const QString &message) {
        setPrimary(m_save, kUpdatePassword, true);
        setStatus(message, true, m_status);
    });
    connect(m_controller, &ChangePasswordController::changed, this, [this] {
        setPrimary(m_save, kUpdatePassword, true);
        m_currentField->clear();
        m_updatedField->clear();
        m_confirmField->clear();
        setStatus(QStringLiteral("Password updated."), false, m_status);
    });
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
    m_controller->change(m_currentField->text(), m_updatedField->text(), m_confirmField->text());
}
