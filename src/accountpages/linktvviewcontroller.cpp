#include "accountpages/linktvviewcontroller.h"

#include "accountpages/accountcontrollers.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "theme/ostrelflippedview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
const QString kLinkTv = QStringLiteral("Link TV");
constexpr int kCodeLength = LinkTvController::CodeLength;

QString onlyDigits(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.category() == QChar::Number_DecimalDigit)
            digits.append(c);
    }
    return digits;
}
} // namespace

LinkTVViewController::LinkTVViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("LinkTVViewController"));
    setShowsLogo(false);
    setPageTitle(QStringLiteral("Link a TV"));
    setPageSubtitle(QStringLiteral("Sign in on your Android TV or Fire TV without typing your password."));
    setPageSize(QSize(500, 560));

    m_controller = new LinkTvController(session, this);
    connect(m_controller, &LinkTvController::started, this,
            [this] { setPrimary(m_link, QStringLiteral("Linking…"), false); });
    connect(m_controller, &LinkTvController::failed, this, [this](const QString &message) {
        setPrimary(m_link, kLinkTv, true);
        setStatus(message, true, m_status);
    });
    connect(m_controller, &LinkTvController::linked, this, [this] {
        setPrimary(m_link, kLinkTv, true);
        m_codeField->clear();
        setStatus(QStringLiteral("Your TV is signed in. You can close this."), false, m_status);
    });
}

QStringList LinkTVViewController::steps()
{
    return {QStringLiteral("Open Ostrel VPN on your TV."), QStringLiteral("Choose Sign in with a code."),
            QStringLiteral("Type the 6-digit code it shows below.")};
}

void LinkTVViewController::buildContent()
{
    OstrelFlippedView *box = card();
    box->setObjectName(QStringLiteral("stepsCard"));
    auto *list = new QVBoxLayout(box);
    list->setContentsMargins(18, 16, 18, 16);
    list->setSpacing(10);
    const QStringList texts = steps();
    for (int i = 0; i < texts.size(); ++i) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(
            OstrelTheme::text(QString::number(i + 1), 12, OstrelTheme::Bold, OstrelTheme::redInk()));
        OstrelLabel *step = OstrelTheme::text(texts.at(i), 13, OstrelTheme::Regular, OstrelTheme::ink());
        step->setObjectName(QStringLiteral("step"));
        row->addWidget(step, 1);
        list->addLayout(row);
    }
    add(box);

    m_codeField = addField(QStringLiteral("TV code"), QStringLiteral("000000"), false);
    m_codeField->setObjectName(QStringLiteral("codeField"));
    stack()->setCustomSpacing(20, box);
    // The system face, where digits are all one width, so the code does not shift as it grows.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(22);
    font.setWeight(OstrelTheme::Semibold);
    m_codeField->setFont(font);
    m_codeField->setAlignment(Qt::AlignCenter);
    m_codeField->setInputMethodHints(m_codeField->inputMethodHints() | Qt::ImhDigitsOnly);
    connect(m_codeField, &QLineEdit::textChanged, this, [this] { codeEdited(); });

    m_status = addStatus();
    m_link = addPrimary(kLinkTv, [this] { linkTapped(); });
    m_link->setObjectName(QStringLiteral("link"));
    setDefaultButton(m_link);
    setInitialFocus(m_codeField);
}

QString LinkTVViewController::code() const
{
    return m_codeField ? onlyDigits(m_codeField->text()) : QString();
}

void LinkTVViewController::codeEdited()
{
    const QString digits = code().left(kCodeLength);
    if (digits != m_codeField->text()) {
        // Setting the text comes back here with the clean code, which then submits (once).
        m_codeField->setText(digits);
        return;
    }
    setStatus(QString(), true, m_status);
    if (digits.size() == kCodeLength)
        linkTapped();
}

void LinkTVViewController::linkTapped()
{
    loadViewIfNeeded();
    if (!m_link->isEnabled())
        return;
    m_controller->link(code());
}
