#include "app/ostrelshellviewcontroller.h"

#include "account/accountpaneviewcontroller.h"
#include "help/helppaneviewcontroller.h"
#include "locations/locationspaneviewcontroller.h"
#include "connect/mainviewcontroller.h"
#include "map/maploader.h"
#include "pages/ostrelvpnpermissionviewcontroller.h"
#include "plans/upgradeviewcontroller.h"
#include "theme/ostrelclickview.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "app/ostrelnavitem.h"
#include "theme/ostreltheme.h"
#include "session/ostrelmessages.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "update/ostrelupdater.h"

#include <QApplication>
#include <QResizeEvent>

namespace {
constexpr int kSidebarWidth = 228;

struct SectionInfo
{
    const char *title;
    const char *symbol;
};
constexpr SectionInfo kSections[5] = {
    {"Connect", "power"},
    {"Locations", "globe"},
    {"Subscription", "star"},
    {"Account", "person.crop.circle"},
    {"Help", "questionmark.circle"},
};

// Stands in for a section whose screen is not part of the app yet.
class SectionPlaceholder : public OstrelFlippedView
{
public:
    explicit SectionPlaceholder(const QString &title)
    {
        setBackground(OstrelTheme::screen());
        m_label = OstrelTheme::text(title, 22, OstrelTheme::Semibold, OstrelTheme::ink());
        m_label->setParent(this);
        m_label->setAlignment(Qt::AlignCenter);
    }

protected:
    void resizeEvent(QResizeEvent *) override { m_label->setGeometry(0, 40, width(), 34); }

private:
    OstrelLabel *m_label;
};
} // namespace

QString OstrelShellViewController::sectionTitle(Section section)
{
    const int index = int(section);
    return (index >= 0 && index < Sections::kSectionCount) ? QString::fromLatin1(kSections[index].title)
                                                           : QString();
}

OstrelShellViewController::OstrelShellViewController(const Platform &platform, const Services &services,
                                                     QWidget *parent)
    : OstrelFlippedView(parent), m_platform(platform), m_services(services)
{
    resize(1040, 680);
    setBackground(OstrelTheme::screen());

    m_sidebar = new OstrelFlippedView(this);
    m_sidebar->setBackground(OstrelTheme::sidebar());
    // Tells the section buttons apart from controls of the same name in a section ("Connect").
    m_sidebar->setAccessibleName(QStringLiteral("Sidebar"));
    m_divider = new OstrelFlippedView(this);
    static_cast<OstrelFlippedView *>(m_divider)->setBackground(OstrelTheme::hairline());

    auto *logo = new OstrelImageView(m_sidebar);
    logo->setImage(OstrelTheme::imageNamed(QStringLiteral("smallLogo")));
    logo->setAccessibleName(QStringLiteral("Ostrel VPN"));
    m_logo = logo;
    m_logoName = OstrelTheme::text(QStringLiteral("Ostrel VPN"), 16, OstrelTheme::Semibold, OstrelTheme::ink());
    m_logoName->setParent(m_sidebar);

    QPointer<OstrelShellViewController> self(this);
    for (int i = 0; i < Sections::kSectionCount; ++i) {
        const Section section = Section(i);
        auto *item =
            new OstrelNavItem(sectionTitle(section), QString::fromLatin1(kSections[i].symbol), m_sidebar);
        item->setOnClick([self, section] {
            if (self)
                self->showSection(section);
        });
        m_navItems.append(item);
    }

    m_accountCard = new OstrelClickView(m_sidebar);
    m_accountCard->setCornerRadius(12);
    m_accountCard->setBackground(OstrelTheme::cardFill());
    m_accountCard->setBorder(OstrelTheme::hairline(), 1);
    m_accountCard->setOnClick([self] {
        if (self)
            self->accountCardTapped();
    });
    m_avatarCircle = new OstrelFlippedView(m_accountCard);
    m_avatarCircle->setCornerRadius(17);
    m_avatarCircle->setBackground(OstrelTheme::dyn(QColor(0, 0, 0, 15), QColor(255, 255, 255, 31)));
    m_avatar = OstrelTheme::text(QString(), 13, OstrelTheme::Semibold, OstrelTheme::ink());
    m_avatar->setParent(m_avatarCircle);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_accountName = OstrelTheme::text(QString(), 13, OstrelTheme::Semibold, OstrelTheme::ink());
    m_accountName->setParent(m_accountCard);
    m_accountPlan = OstrelTheme::text(QString(), 12, OstrelTheme::Regular, OstrelTheme::faint());
    m_accountPlan->setParent(m_accountCard);

    m_content = new QWidget(this);

    layoutSidebar();
    controllerFor(Section::Connect);
    showSection(Section::Connect);
    refreshAccount();

    // Any fetch that brings a record redraws the card, whoever asked for it.
    connect(m_services.subscriptions, &SubscriptionService::subscriptionUpdated, this,
            &OstrelShellViewController::refreshAccount);
    m_services.subscriptions->fetchCurrent();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refreshAccount();
        });
    }
}

OstrelShellViewController::~OstrelShellViewController() = default;

void OstrelShellViewController::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
    layoutSidebar();
}

void OstrelShellViewController::layoutSidebar()
{
    const int h = height();
    m_sidebar->setGeometry(0, 0, kSidebarWidth, h);
    m_divider->setGeometry(kSidebarWidth, 0, 1, h);
    m_logo->setGeometry(20, 52, 30, 30);
    const int nameH = m_logoName->sizeHint().height();
    m_logoName->setGeometry(20 + 30 + 10, 52 + (30 - nameH) / 2, kSidebarWidth - 60 - 12, nameH);
    int y = 52 + 30 + 28;
    for (OstrelNavItem *item : std::as_const(m_navItems)) {
        item->setGeometry(12, y, kSidebarWidth - 24, 40);
        y += 40 + 4;
    }
    const int cardW = kSidebarWidth - 24;
    m_accountCard->setGeometry(12, h - 16 - 58, cardW, 58);
    m_avatarCircle->setGeometry(12, (58 - 34) / 2, 34, 34);
    m_avatar->setGeometry(0, 0, 34, 34);
    const int textX = 12 + 34 + 10;
    const int textW = std::max(0, cardW - textX - 10);
    const int nameLineH = m_accountName->sizeHint().height();
    const int planLineH = m_accountPlan->sizeHint().height();
    m_accountName->setGeometry(textX, 29 - 1 - nameLineH, textW, nameLineH);
    m_accountPlan->setGeometry(textX, 29 + 1, textW, planLineH);
    m_content->setGeometry(kSidebarWidth + 1, 0, std::max(0, width() - kSidebarWidth - 1), h);
    if (m_current)
        m_current->setGeometry(m_content->rect());
}

QWidget *OstrelShellViewController::makeSection(Section section)
{
    ++m_sectionsBuilt;
    switch (section) {
    case Section::Connect: {
        MainViewController::Dependencies deps;
        deps.connect.session = m_services.session;
        deps.connect.vpn = m_services.vpn;
        deps.connect.app = m_services.app;
        SessionManager *messagesSession = m_services.session;
        deps.connect.reportMessage = [messagesSession](const QJsonValue &id, const QString &action) {
            OstrelMessages::report(messagesSession, id.toString(), action);
        };
        if (OstrelUpdater *updater = m_services.updater) {
            deps.connect.updateRequired = [updater] { return updater->updateRequired(); };
            deps.connect.promptUpdate = [updater] { updater->promptIfReady(); };
        }
        deps.maps = m_services.maps;
        deps.theme = m_services.theme;
        SessionManager *session = m_services.session;
        deps.permissionPrimer = [session](QWidget *screen, std::function<void()> onContinue) {
            return OstrelVpnPermissionViewController::presentAsSheet(session, screen, std::move(onContinue));
        };
        m_connect = new MainViewController(m_platform, deps);
        return m_connect;
    }
    case Section::Locations: {
        // The pane reads the connect screen's choice and countries, so that screen comes first.
        if (!m_connect)
            controllerFor(Section::Connect);
        QPointer<OstrelShellViewController> self(this);
        return new LocationsPaneViewController(m_platform, m_connect->controller(), [self](Section s) {
            if (self)
                self->showSection(s);
        });
    }
    case Section::Upgrade:
        return new UpgradeViewController(m_services.session, m_services.subscriptions);
    case Section::Account: {
        AccountPaneViewController::Dependencies deps;
        deps.session = m_services.session;
        deps.subscriptions = m_services.subscriptions;
        deps.app = m_services.app;
        deps.pages = m_services.accountPages;
        if (OstrelUpdater *updater = m_services.updater)
            deps.checkForUpdates = [updater](std::function<void(const QString &)> done) {
                updater->checkNow(std::move(done));
            };
        auto *pane = new AccountPaneViewController(m_platform, deps);
        connect(pane, &AccountPaneViewController::sectionRequested, this,
                &OstrelShellViewController::showSection);
        connect(pane, &AccountPaneViewController::accountRefreshed, this,
                &OstrelShellViewController::refreshAccount);
        if (VPNManager *vpn = m_services.vpn)
            connect(pane, &AccountPaneViewController::killSwitchTurnedOff, vpn, [vpn] {
                if (vpn->isKillSwitchBlocking())
                    vpn->releaseKillSwitch();
            });
        return pane;
    }
    case Section::Help:
        return new HelpPaneViewController(m_services.session);
    }
    return new SectionPlaceholder(sectionTitle(section));
}

QWidget *OstrelShellViewController::controllerFor(Section section)
{
    int slot = int(section);
    if (slot < 0 || slot >= Sections::kSectionCount)
        slot = 0;
    if (!m_sections[slot])
        m_sections[slot] = makeSection(Section(slot));
    return m_sections[slot];
}

void OstrelShellViewController::showSection(Section section)
{
    for (int i = 0; i < m_navItems.size(); ++i)
        m_navItems[i]->setSelected(i == int(section));
    QWidget *next = controllerFor(section);
    if (next == m_current)
        return;
    if (m_current) {
        // Focus inside the screen that goes is dropped here: hiding it would let Qt pass the
        // focus on as if Tab had been pressed, and a sidebar item would show a keyboard ring.
        if (QWidget *focused = QApplication::focusWidget(); focused && m_current->isAncestorOf(focused))
            focused->clearFocus();
        m_current->hide();
        m_current->setParent(nullptr);
        // Detached screens keep their state; they are owned by the shell until it goes.
        m_current->setParent(this);
        m_current->hide();
    }
    next->setParent(m_content);
    next->setGeometry(m_content->rect());
    next->show();
    m_current = next;
    if (section == Section::Upgrade || section == Section::Account)
        refreshAccount();
}

void OstrelShellViewController::refreshAccount()
{
    SessionManager *session = m_services.session;
    m_accountName->setText(OstrelTheme::displayNameForUser(*session));
    m_avatar->setText(OstrelTheme::initialsForUser(*session));

    const auto sub = m_services.subscriptions->cached();
    if (!sub) {
        // No record is a plan not known yet (offline, or not answered), never a plan that ended.
        m_accountPlan->setText(QStringLiteral("Checking plan…"));
    } else if (sub->daysLeft <= 0) {
        m_accountPlan->setText(QStringLiteral("No active plan"));
        m_accountPlan->setTextColor(OstrelTheme::redInk());
    } else {
        const QString plan = sub->isTrial ? QStringLiteral("Trial")
                             : sub->planName.isEmpty() ? QStringLiteral("Premium")
                                                       : sub->planName;
        // One multi-argument call: a plan name from the backend may itself contain "%1".
        m_accountPlan->setText(QStringLiteral("%1 · %2 day%3 left")
                                   .arg(plan, QString::number(sub->daysLeft),
                                        sub->daysLeft == 1 ? QString() : QStringLiteral("s")));
        m_accountPlan->setTextColor(OstrelTheme::faint());
    }
    // A screen reader hears whose account the card opens, not the initials drawn in it.
    m_accountCard->setAccessibleName(m_accountName->text() + QStringLiteral(", ") + m_accountPlan->text());
}
