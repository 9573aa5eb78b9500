#include "pages/forgotpasswordviewcontroller.h"

#include "pages/inputrules.h"
#include "api/answers.h"
#include "api/endpoints.h"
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
    const QString email = m_emailField->text().trimmed();
    if (!InputRules::isValidEmail(email)) {
        setStatus(QStringLiteral("Enter a valid email address."), true, m_status);
        return;
    }
    setStatus(QString(), true, m_status);
    setPrimary(m_send, QStringLiteral("Sending…"), false);
    sendWithoutToken(Api::forgotPassword(email),
                     [this](const HttpResponse &r) { finishSend(r); });
}

void ForgotPasswordViewController::finishSend(const HttpResponse &response)
{
    if (response.hasTransportError()) {
        setPrimary(m_send, kSendResetLink, true);
        setStatus(InputRules::transportErrorText(), true, m_status);
        return;
    }
    const auto message = Api::messageIn(response.body);
    if (response.status == 429) {
        const qint64 retryAfter = Api::retryAfter(response).value_or(0);
        m_cooldown = retryAfter > 0 ? retryAfter : kCooldownSeconds;
        setStatus(message.value_or(QStringLiteral("Too many requests. Try again shortly.")), true, m_status);
        tickCooldown();
        return;
    }
    if (response.status < 200 || response.status > 299) {
        setPrimary(m_send, kSendResetLink, true);
        setStatus(message.value_or(QStringLiteral("Couldn't send the reset link. Try again.")), true,
                  m_status);
        return;
    }
    // The same words whether or not the address has an account.
    setStatus(QStringLiteral("If that email has an account, a reset link is on its way. Check your inbox."),
              false, m_status);
    m_cooldown = kCooldownSeconds;
    tickCooldown();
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
