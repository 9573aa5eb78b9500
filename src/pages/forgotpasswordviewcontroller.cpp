#include "pages/forgotpasswordviewcontroller.h"

#include "pages/inputrules.h"
#include "pages/formcontrollers.h"
#include "platform/clock.h"
#include "theme/ostrellabel.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "session/sessionmanager.h"

#include <QLineEdit>

namespace {
const QString kSendResetLink = QStringLiteral("Send reset link");
constexpr qint64 kCooldownSeconds = 60;
} // namespace

ForgotPasswordViewController::ForgotPasswordViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("ForgotPasswordViewController"));
    setShowsLogo(true);
    setPageTitle(QStringLiteral("Reset your password"));
    setPageSubtitle(QStringLiteral("Enter your account email and we'll send you a reset link."));
    setPageSize(QSize(440, 740));

    m_controller = new ForgotPasswordController(session, this);
    connect(m_controller, &ForgotPasswordController::started, this, [this] {
        setStatus(QString(), true, m_status);
        setPrimary(m_send, QStringLiteral("Sending…"), false);
    });
    connect(m_controller, &ForgotPasswordController::failed, this, [this](const QString &message) {
        setPrimary(m_send, kSendResetLink, true);
        setStatus(message, true, m_status);
    });
    connect(m_controller, &ForgotPasswordController::throttled, this,
            [this](const QString &message, qint64 retryAfter) {
                m_cooldown = retryAfter > 0 ? retryAfter : kCooldownSeconds;
                setStatus(message, true, m_status);
                tickCooldown();
            });
    connect(m_controller, &ForgotPasswordController::sent, this, [this] {
        // The same words whether or not the address has an account.
        setStatus(QStringLiteral("If that email has an account, a reset link is on its way. Check your inbox."),
                  false, m_status);
        m_cooldown = kCooldownSeconds;
        tickCooldown();
    });
}

void ForgotPasswordViewController::buildContent()
{
    m_emailField = addField(QStringLiteral("Email"), InputRules::sampleEmail(), false);
    m_emailField->setObjectName(QStringLiteral("emailField"));
    m_emailField->setInputMethodHints(m_emailField->inputMethodHints() | Qt::ImhEmailCharactersOnly);
    connect(m_emailField, &QLineEdit::returnPressed, this, [this] { sendTapped(); });
    m_status = addStatus();
    m_send = addPrimary(kSendResetLink, [this] { sendTapped(); });
    m_send->setObjectName(QStringLiteral("send"));
    stack()->setCustomSpacing(18, m_send);
    addLink(QStringLiteral("Back to sign in"), [this] { backTapped(); });
    setInitialFocus(m_emailField);
}

void ForgotPasswordViewController::backTapped()
{
    emit onBack();
}

void ForgotPasswordViewController::sendTapped()
{
    loadViewIfNeeded();
    if (!m_send->isEnabled())
        return;
    m_controller->sendLink(m_emailField->text());
}

void ForgotPasswordViewController::tickCooldown()
{
    Dispatcher *dispatcher = session()->platform().dispatcher;
    dispatcher->cancel(m_tickTimer);
    m_tickTimer = 0;
    if (m_cooldown < 1) {
        setPrimary(m_send, kSendResetLink, true);
        return;
    }
    setPrimary(m_send, QStringLiteral("Send again in %1s").arg(m_cooldown), false);
    --m_cooldown;
    m_tickTimer = dispatcher->after(1000, this, [this] { tickCooldown(); });
}
