#include "pages/ostrelvpnpermissionviewcontroller.h"

#include "theme/ostrelflippedview.h"
#include "pages/ostrelpagestack.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "pages/ostrelprimarybutton.h"
#include "pages/ostrelsheet.h"
#include "theme/ostreltheme.h"
#include "platform/platform.h"
#include "session/sessionmanager.h"
#include "platform/userdefaults.h"
#include "platform/settingskeys.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

OstrelVpnPermissionViewController::OstrelVpnPermissionViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setShowsLogo(false);
    setPageTitle(QStringLiteral("macOS will ask before we connect"));
    setPageSubtitle(QStringLiteral("The next dialog is Apple's own. It is how macOS lets an app carry "
                                   "traffic through a secure tunnel."));
    setPageSize(QSize(500, 520));
}

bool OstrelVpnPermissionViewController::hasBeenShown(const UserDefaults &defaults)
{
    return defaults.boolForKey(SettingsKeys::VpnPermissionShown);
}

void OstrelVpnPermissionViewController::continueTapped()
{
    UserDefaults *defaults = session()->platform().defaults;
    defaults->setValue(SettingsKeys::VpnPermissionShown, true);
    defaults->synchronize();
    emit onContinue();
}

void OstrelVpnPermissionViewController::addItemsAboveTitle()
{
    auto *eyebrow = OstrelTheme::text(QStringLiteral("ONE PERMISSION"), 11, OstrelTheme::Semibold, OstrelTheme::redInk());
    QFont f = eyebrow->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    eyebrow->setFont(f);
    eyebrow->setObjectName(QStringLiteral("eyebrow"));
    stack()->addArrangedSubview(eyebrow);
    stack()->setCustomSpacing(8, eyebrow);
}

void OstrelVpnPermissionViewController::buildContent()
{
    struct Point
    {
        const char *heading;
        const char *text;
    };
    static const Point points[] = {
        {"Network traffic only", "No access to files, photos or messages."},
        {"A shield in the menu bar", "Ostrel shows it the whole time the tunnel is up."},
        {"No activity logs", "Browsing, streaming and downloads are not recorded."},
    };
    OstrelFlippedView *card = this->card();
    auto *list = new QVBoxLayout(card);
    list->setContentsMargins(18, 18, 18, 18);
    list->setSpacing(14);
    for (const Point &p : points) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        row->setAlignment(Qt::AlignTop);
        auto *mark = new OstrelImageView;
        mark->setSymbol(QStringLiteral("checkmark.circle.fill"), 16, OstrelTheme::Regular);
        mark->setTint(OstrelTheme::green());
        mark->setFixedSize(OstrelTheme::symbolSide(16), OstrelTheme::symbolSide(16));
        row->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(
            OstrelTheme::text(QString::fromUtf8(p.heading), 14, OstrelTheme::Semibold, OstrelTheme::ink()));
        auto *body =
            OstrelTheme::text(QString::fromUtf8(p.text), 12, OstrelTheme::Regular, OstrelTheme::muted());
        body->setWordWrap(true);
        texts->addWidget(body);
        row->addLayout(texts, 1);
        list->addLayout(row);
    }
    add(card);
    auto *primary = addPrimary(QStringLiteral("Continue"), [this] { continueTapped(); });
    setDefaultButton(primary);
    addNote(QStringLiteral("You can remove it any time in System Settings › VPN."));
}

QWidget *OstrelVpnPermissionViewController::presentAsSheet(SessionManager *session, QWidget *over,
                                                          std::function<void()> onContinue)
{
    auto *page = new OstrelVpnPermissionViewController(session);
    page->setHostWindow(over ? over->window() : nullptr);
    if (onContinue)
        connect(page, &OstrelVpnPermissionViewController::onContinue, page, std::move(onContinue));
    page->loadViewIfNeeded();
    OstrelSheet *dialog = OstrelSheet::present(over, page, page->sizeHint(), page->pageTitle());
    connect(page, &OstrelPageViewController::onBack, dialog, &QDialog::close);
    return dialog;
}
