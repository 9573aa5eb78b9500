#include "pages/emailverificationviewcontroller.h"

#include "pages/formcontrollers.h"
#include "platform/clock.h"
#include "theme/ostrellabel.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"

#include <QFontDatabase>
#include <QLineEdit>

namespace {
const QString kVerifyEmail = QStringLiteral("Verify email");
const QString kResendCode = QStringLiteral("Resend code");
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

    m_controller = new EmailVerificationController(session, this);
    connect(m_controller, &EmailVerificationController::verifyStarted, this, [this] {
        m_busy = true;
        setPrimary(m_verify, QStringLiteral("Verifying…"), false);
    });
    connect(m_controller, &EmailVerificationController::verifyFailed, this,
            [this](const QString &message, bool codeRefused) {
        m_busy = false;
        setPrimary(m_verify, kVerifyEmail, true);
        // Emptied first: the field's edit handler would otherwise clear the message again.
        if (codeRefused)
            m_codeField->clear();
        setStatus(message, true, m_status);
    });
    connect(m_controller, &EmailVerificationController::verified, this, [this](bool signedIn) {
        m_busy = false;
        setPrimary(m_verify, kVerifyEmail, true);
        emit onVerified(signedIn);
    });
    connect(m_controller, &EmailVerificationController::resendThrottled, this, [this](qint64 retryAfter) {
        m_cooldown = retryAfter > 0 ? retryAfter : kCooldownSeconds;
        setStatus(QStringLiteral("Please wait before asking for another code."), true, m_status);
        tick();
    });
    connect(m_controller, &EmailVerificationController::resent, this, [this] {
        setStatus(QStringLiteral("A new code is on its way."), false, m_status);
        startCooldown();
    });
    connect(m_controller, &EmailVerificationController::resendFailed, this, [this] {
        setStatus(QStringLiteral("Couldn't send a new code. Try again."), true, m_status);
        setResendTitle(kResendCode, true);
    });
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
    m_controller->resend(m_email);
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
    m_controller->verify(m_email, digits);
}

void EmailVerificationViewController::backTapped()
{
    emit onBack();
}
