#include "pages/registerviewcontroller.h"

#include "pages/inputrules.h"
#include "pages/formcontrollers.h"
#include "pages/ostrelagreementtext.h"
#include "theme/ostrellabel.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "pages/ostrelprimarybutton.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"

#include <QCheckBox>
#include <QPainter>
#include <QHBoxLayout>
#include <QLineEdit>

namespace {
const QString kCreateAccount = QStringLiteral("Create account");
} // namespace

namespace {
// A check box drawn in the theme's colours, so it stays visible on the dark page.
class TermsCheckBox : public QCheckBox
{
public:
    TermsCheckBox()
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(OstrelTheme::brand().resolved());
            p.drawRoundedRect(box, 4, 4);
            QPen tick(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(tick);
            p.setBrush(Qt::NoBrush);
            const QPointF a(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
            const QPointF b(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
            const QPointF c(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
            p.drawPolyline(QPolygonF({a, b, c}));
        } else {
            p.setPen(QPen(OstrelTheme::muted().resolved(), 1.5));
            p.setBrush(OstrelTheme::cardFill().resolved());
            p.drawRoundedRect(box, 4, 4);
        }
        if (hasFocus()) {
            p.setPen(QPen(OstrelTheme::brand().resolved().lighter(110), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        }
    }
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};
} // namespace

RegisterViewController::RegisterViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("RegisterViewController"));
    setShowsLogo(true);
    setPageTitle(QStringLiteral("Create your account"));
    setPageSubtitle(QStringLiteral("Start with a free trial. No card needed."));
    setPageSize(QSize(440, 740));

    m_controller = new RegisterController(session, this);
    connect(m_controller, &RegisterController::started, this, [this] {
        setStatus(QString(), true, m_status);
        setPrimary(m_signUp, QStringLiteral("Creating account…"), false);
    });
    connect(m_controller, &RegisterController::failed, this, [this](const QString &message) {
        setPrimary(m_signUp, kCreateAccount, true);
        showError(message);
    });
    connect(m_controller, &RegisterController::created, this, [this](const QString &email) {
        setPrimary(m_signUp, kCreateAccount, true);
        // The backend sent the first code when it created the account; verification starts there.
        emit onVerifyEmail(email);
    });
}

void RegisterViewController::buildContent()
{
    m_usernameField = addField(QStringLiteral("Username"), QStringLiteral("Up to 8 characters"), false);
    m_usernameField->setObjectName(QStringLiteral("usernameField"));
    m_emailField = addField(QStringLiteral("Email"), InputRules::sampleEmail(), false);
    m_emailField->setObjectName(QStringLiteral("emailField"));
    m_emailField->setInputMethodHints(m_emailField->inputMethodHints() | Qt::ImhEmailCharactersOnly);
    m_passwordField = addField(QStringLiteral("Password"), QStringLiteral("12 to 32 characters"), true);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));

    m_passwordHint = addNote(QString());
    m_passwordHint->setObjectName(QStringLiteral("passwordHint"));
    const QList<QWidget *> items = stack()->arrangedSubviews();
    stack()->setCustomSpacing(6, items.at(items.size() - 2));
    updatePasswordHint(m_passwordHint, QString());
    connect(m_passwordField, &QLineEdit::textChanged, this,
            [this](const QString &text) { updatePasswordHint(m_passwordHint, text); });

    m_confirmField =
        addField(QStringLiteral("Confirm password"), QStringLiteral("Repeat your password"), true);
    m_confirmField->setObjectName(QStringLiteral("confirmField"));
    connect(m_confirmField, &QLineEdit::returnPressed, this, [this] { signUpTapped(); });

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("termsRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    m_terms = new TermsCheckBox;
    m_terms->setObjectName(QStringLiteral("terms"));
    m_terms->setChecked(false);
    m_agreement = new OstrelAgreementText;
    m_agreement->setObjectName(QStringLiteral("agreement"));
    m_agreement->addPiece(QStringLiteral("I agree to the "));
    m_agreement->addPiece(QStringLiteral("Terms of Service"), QStringLiteral("terms"));
    m_agreement->addPiece(QStringLiteral(" and "));
    m_agreement->addPiece(QStringLiteral("Privacy Policy"), QStringLiteral("privacy"));
    connect(m_agreement, &OstrelAgreementText::onClick, this, &RegisterViewController::agreeClicked);
    m_terms->setAccessibleName(m_agreement->plainText());
    m_agreement->setAccessibleName(m_agreement->plainText());
    rowLayout->addStretch(1);
    rowLayout->addWidget(m_terms, 0, Qt::AlignVCenter);
    rowLayout->addWidget(m_agreement, 0, Qt::AlignVCenter);
    rowLayout->addStretch(1);
    add(row, 18);

    m_status = addStatus();
    m_signUp = addPrimary(kCreateAccount, [this] { signUpTapped(); });
    m_signUp->setObjectName(QStringLiteral("signUp"));
    stack()->setCustomSpacing(18, m_signUp);
    addLink(QStringLiteral("Already have an account? Sign in"), [this] { backTapped(); });
    setInitialFocus(m_usernameField);
}

void RegisterViewController::backTapped()
{
    emit onBackToLogin();
}

void RegisterViewController::agreeClicked(const QString &target)
{
    if (target == QLatin1String("terms"))
        presentSheet(OstrelPolicyViewController::terms(session()));
    else if (target == QLatin1String("privacy"))
        presentSheet(OstrelPolicyViewController::privacy(session()));
    else
        m_terms->toggle();
}

void RegisterViewController::showError(const QString &text)
{
    setStatus(text, true, m_status);
}

void RegisterViewController::signUpTapped()
{
    loadViewIfNeeded();
    if (!m_signUp->isEnabled())
        return;
    m_controller->createAccount(m_usernameField->text(), m_emailField->text(), m_passwordField->text(),
                                m_confirmField->text(), m_terms->isChecked());
}
