#include "accountpages/deleteaccountviewcontroller.h"

#include "accountpages/accountcontrollers.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "platform/alertpresenter.h"
#include "platform/appconfig.h"
#include "session/sessionmanager.h"
#include "theme/ostrellabel.h"
#include "theme/ostrelpopups.h"
#include "theme/ostreltheme.h"

#include <QComboBox>
#include <QLineEdit>

namespace {
const QString kRequestDeletion = QStringLiteral("Request deletion");
}

DeleteAccountViewController::DeleteAccountViewController(SessionManager *session,
                                                         std::function<void()> signOut, QWidget *parent)
    : OstrelPageViewController(session, parent), m_signOut(std::move(signOut))
{
    setObjectName(QStringLiteral("DeleteAccountViewController"));
    setShowsLogo(false);
    setPageTitle(QStringLiteral("Delete your account"));
    setPageSubtitle(QStringLiteral("Every device is signed out and your subscription is cancelled without a "
                                   "refund. Your data is erased after a 30-day review period."));
    setPageSize(QSize(500, 500));

    m_controller = new DeleteAccountController(session, this);
    connect(m_controller, &DeleteAccountController::started, this, [this] {
        setStatus(QString(), true, m_status);
        setPrimary(m_submit, QStringLiteral("Requesting…"), false);
    });
    connect(m_controller, &DeleteAccountController::failed, this, [this](const QString &message) {
        setPrimary(m_submit, kRequestDeletion, true);
        setStatus(message, true, m_status);
    });
    connect(m_controller, &DeleteAccountController::accepted, this, [this] {
        setPrimary(m_submit, kRequestDeletion, true);
        finished();
    });
}

QList<QPair<QString, QString>> DeleteAccountViewController::reasons()
{
    return {
        {QStringLiteral("too_expensive"), QStringLiteral("It costs too much")},
        {QStringLiteral("not_using_it"), QStringLiteral("I don't use it enough")},
        {QStringLiteral("performance"), QStringLiteral("Connection or speed problems")},
        {QStringLiteral("missing_locations"), QStringLiteral("Missing servers or locations")},
        {QStringLiteral("usability"), QStringLiteral("The app is hard to use")},
        {QStringLiteral("switching_provider"), QStringLiteral("I'm switching to another VPN")},
        {QStringLiteral("privacy"), QStringLiteral("Privacy or trust concerns")},
        {QStringLiteral("other"), QStringLiteral("Something else")},
    };
}

void DeleteAccountViewController::buildContent()
{
    OstrelLabel *caption = OstrelTheme::text(QStringLiteral("Why are you leaving? (optional)"), 12,
                                             OstrelTheme::Semibold, OstrelTheme::muted());
    add(caption);
    m_reason = new QComboBox;
    m_reason->setObjectName(QStringLiteral("reason"));
    m_reason->setAccessibleName(QStringLiteral("Why are you leaving? (optional)"));
    OstrelPopups::styleComboBox(m_reason);
    m_reason->addItem(QStringLiteral("Choose a reason"));
    for (const auto &reason : reasons())
        m_reason->addItem(reason.second, reason.first);
    caption->setBuddy(m_reason);
    add(m_reason, -1);
    stack()->setCustomSpacing(6, caption);
    connect(m_reason, &QComboBox::currentIndexChanged, this, [this] { reasonChanged(); });

    m_detail = addField(QStringLiteral("Tell us more (optional)"),
                        QStringLiteral("Anything that would help us improve"), false);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detailBox = stack()->arrangedSubviews().last();
    m_detailBox->hide();

    m_password = addField(QStringLiteral("Password"), QStringLiteral("Your password"), true);
    m_password->setObjectName(QStringLiteral("password"));
    connect(m_password, &QLineEdit::returnPressed, this, [this] { submitTapped(); });
    m_status = addStatus();
    m_submit = addPrimary(kRequestDeletion, [this] { submitTapped(); });
    m_submit->setObjectName(QStringLiteral("submit"));
    addNote(QStringLiteral("Changed your mind? Contact %1 within 30 days to keep your account.")
                .arg(session()->platform().config->supportEmailAddress));
}

void DeleteAccountViewController::reasonChanged()
{
    // Hiding keeps what was typed.
    m_detailBox->setVisible(m_reason->currentText() == QLatin1String("Something else"));
}

std::optional<QString> DeleteAccountViewController::composedReason() const
{
    const int index = m_reason ? m_reason->currentIndex() : 0;
    const auto table = reasons();
    const QString key = index >= 1 && index <= table.size() ? table.at(index - 1).first : QString();
    const QString detail = m_detail ? m_detail->text().trimmed() : QString();
    if (key.isEmpty()) {
        if (detail.isEmpty())
            return std::nullopt;
        return detail;
    }
    if (key == QLatin1String("other") && !detail.isEmpty())
        return QStringLiteral("%1: %2").arg(key, detail);
    return key;
}

void DeleteAccountViewController::submitTapped()
{
    loadViewIfNeeded();
    if (!m_submit->isEnabled())
        return;
    m_controller->requestDeletion(m_password->text(), composedReason());
}

void DeleteAccountViewController::finished()
{
    AlertRequest alert;
    alert.title = QStringLiteral("Deletion requested");
    alert.text =
        QStringLiteral("Your account is scheduled for deletion and this Mac will now sign out. Store "
                       "subscriptions (App Store, Google Play) must be cancelled in that store.");
    alert.sheetParent = window();
    QPointer<DeleteAccountViewController> self(this);
    // The sign-out runs even when the page went away meanwhile: the deletion is accepted either way.
    std::function<void()> signOut = m_signOut;
    session()->platform().alerts->present(alert, [self, signOut](int) {
        if (self)
            self->close();
        if (signOut)
            signOut();
    });
}
