#include "pages/emailverificationviewcontroller.h"

#include "pages/inputrules.h"
#include "platform/clock.h"
#include "theme/ostrellabel.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "api/answers.h"
#include "api/endpoints.h"

#include <QFontDatabase>
#include <QLineEdit>

namespace {
const QString kVerifyEmail = QStringLiteral("Verify email");
const QString kResendCode = QStringLiteral("Resend code");
const QString kPurpose = QStringLiteral("email_verification");
constexpr int kCodeLength = 6;
constexpr qint64 kCooldownSeconds = 60;
} // namespace

EmailVerificationViewController::EmailVerificationViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("EmailVerificationViewController"));
    setShowsLogo(true);
    setPageTitle(QStringLiteral("Check your email"));
    setPageSize(QSize(440, 740));
}

void EmailVerificationViewController::willBuildView()
{
    setPageSubtitle(QStringLiteral("Enter the 6-digit code we sent to %1.")
                        .arg(m_email.isEmpty() ? QStringLiteral("your email") : m_email));
}

void EmailVerificationViewController::buildContent()
{
    m_codeField = addField(QStringLiteral("Verification code"), QStringLiteral("123456"), false);
    m_codeField->setObjectName(QStringLiteral("codeField"));
    // Fixed-width digits, so the code does not shift as it is typed.
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    codeFont.setPixelSize(22);
    codeFont.setWeight(OstrelTheme::Semibold);
    m_codeField->setFont(codeFont);
    m_codeField->setAlignment(Qt::AlignCenter);
    m_codeField->setInputMethodHints(m_codeField->inputMethodHints() | Qt::ImhDigitsOnly);
    connect(m_codeField, &QLineEdit::textEdited, this, [this] { codeEdited(); });

    m_status = addStatus();
    m_verify = addPrimary(kVerifyEmail, [this] { verifyTapped(); });
    m_verify->setObjectName(QStringLiteral("verify"));
    stack()->setCustomSpacing(18, m_verify);
    m_resend = addLink(kResendCode, [this] { resendTapped(); });
    m_resend->setObjectName(QStringLiteral("resend"));
    addLink(QStringLiteral("Use a different email"), [this] { backTapped(); });

    setDefaultButton(m_verify);
    setInitialFocus(m_codeField);
    startCooldown();
}

QString EmailVerificationViewController::digitsOnly(const QString &text, int limit)
{
    QString digits;
    int count = 0;
    for (const char32_t ch : text.toUcs4()) {
        if (limit >= 0 && count >= limit)
            break;
        if (QChar::category(ch) == QChar::Number_DecimalDigit) {
            digits += QString::fromUcs4(&ch, 1);
            ++count;
        }
    }
    return digits;
}

QString EmailVerificationViewController::code() const
{
    return m_codeField ? digitsOnly(m_codeField->text()) : QString();
}

void EmailVerificationViewController::codeEdited()
{
    const QString digits = digitsOnly(m_codeField->text(), kCodeLength);
    if (digits != m_codeField->text())
        m_codeField->setText(digits);
    setStatus(QString(), true, m_status);
    if (digits.toUcs4().size() == kCodeLength)
        verifyTapped();
}

void EmailVerificationViewController::setResendTitle(const QString &title, bool enabled)
{
    if (!m_resend)
        return;
    m_resend->setText(title);
    m_resend->setEnabled(enabled);
    m_resend->setTitleColor(enabled ? OstrelTheme::redInk() : OstrelTheme::faint());
}

void EmailVerificationViewController::startCooldown()
{
    m_cooldown = kCooldownSeconds;
    tick();
}

void EmailVerificationViewController::tick()
{
    Dispatcher *dispatcher = session()->platform().dispatcher;
    // A new countdown replaces any step still pending from an earlier one.
    dispatcher->cancel(m_tickTimer);
    m_tickTimer = 0;
    if (m_cooldown < 1) {
        setResendTitle(kResendCode, true);
        return;
    }
    setResendTitle(QStringLiteral("Resend code in %1s").arg(m_cooldown), false);
    --m_cooldown;
    m_tickTimer = dispatcher->after(1000, this, [this] { tick(); });
}

void EmailVerificationViewController::resendTapped()
{
    if (!m_resend->isEnabled() || m_email.isEmpty())
        return;
    setResendTitle(QStringLiteral("Sending…"), false);
    sendWithoutToken(Api::sendCode(m_email, kPurpose),
                     [this](const HttpResponse &r) { finishResend(r); });
}

void EmailVerificationViewController::finishResend(const HttpResponse &response)
{
    if (response.status == 429) {
        const qint64 retryAfter = Api::retryAfter(response).value_or(0);
        m_cooldown = retryAfter > 0 ? retryAfter : kCooldownSeconds;
        setStatus(QStringLiteral("Please wait before asking for another code."), true, m_status);
        tick();
        return;
    }
    if (!response.hasTransportError() && response.status >= 200 && response.status <= 299) {
        setStatus(QStringLiteral("A new code is on its way."), false, m_status);
        startCooldown();
        return;
    }
    setStatus(QStringLiteral("Couldn't send a new code. Try again."), true, m_status);
    setResendTitle(kResendCode, true);
}

void EmailVerificationViewController::verifyTapped()
{
    loadViewIfNeeded();
    if (m_busy)
        return;
    const QString digits = code();
    if (digits.toUcs4().size() != kCodeLength) {
        setStatus(QStringLiteral("Enter the 6-digit code from the email."), true, m_status);
        return;
    }
    m_busy = true;
    setPrimary(m_verify, QStringLiteral("Verifying…"), false);
    sendWithoutToken(Api::verifyCode(m_email, digits, kPurpose),
                     [this](const HttpResponse &r) { finishVerify(r); });
}

void EmailVerificationViewController::finishVerify(const HttpResponse &response)
{
    m_busy = false;
    setPrimary(m_verify, kVerifyEmail, true);
    if (response.hasTransportError()) {
        setStatus(InputRules::transportErrorText(), true, m_status);
        return;
    }
    if (response.status == 200) {
        if (const auto answer = Api::verifiedSession(response.body))
            session()->saveLoginSession(*answer);
        emit onVerified(session()->hasResumableSession());
        return;
    }
    // Emptied first: the field's edit handler would otherwise clear the message again.
    m_codeField->clear();
    setStatus(Api::messageIn(response.body).value_or(QStringLiteral("That code is wrong or has expired.")), true,
              m_status);
}

void EmailVerificationViewController::backTapped()
{
    emit onBack();
}
