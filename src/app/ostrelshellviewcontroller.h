#pragma once

#include "account/accountpages.h"
#include "platform/platform.h"
#include "platform/section.h"
#include "theme/ostrelflippedview.h"

#include <QList>
#include <QPointer>
#include <array>

class AppActions;
class MainViewController;
class MapLoader;
class OstrelClickView;
class OstrelLabel;
class OstrelTheme;
class OstrelUpdater;
class OstrelNavItem;
class SessionManager;
class SubscriptionService;
class VPNManager;

// The signed-in window content: a fixed sidebar (logo, five sections, account card) and one
// section screen at a time. Section screens are made on first show and kept while the shell lives.
class OstrelShellViewController : public OstrelFlippedView
{
    Q_OBJECT
public:
    struct Services
    {
        SessionManager *session = nullptr;
        SubscriptionService *subscriptions = nullptr;
        VPNManager *vpn = nullptr;
        AppActions *app = nullptr; // what the connect screen asks of the application (sections, upgrade)
        OstrelUpdater *updater = nullptr; // gates connecting on a required update; none: no gate
        AccountPageFactory accountPages;  // the Account pane's pages; empty: title-only stand-ins
        MapLoader *maps = nullptr;        // required by the connect screen
        OstrelTheme *theme = nullptr;     // required by the connect screen
    };
    OstrelShellViewController(const Platform &platform, const Services &services, QWidget *parent = nullptr);
    ~OstrelShellViewController() override;

    void showSection(Section section);
    // The section's screen, made when missing.
    QWidget *controllerFor(Section section);
    void refreshAccount();
    void accountCardTapped() { showSection(Section::Account); }

    MainViewController *connectScreen() const { return m_connect; }
    QWidget *current() const { return m_current; }
    const QList<OstrelNavItem *> &navItems() const { return m_navItems; }
    OstrelLabel *accountName() const { return m_accountName; }
    OstrelLabel *accountPlan() const { return m_accountPlan; }
    OstrelLabel *avatarInitials() const { return m_avatar; }
    OstrelClickView *accountCard() const { return m_accountCard; }
    // How many section screens have been made (for the build-once rule).
    int sectionsBuilt() const { return m_sectionsBuilt; }

    static QString sectionTitle(Section section);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeSection(Section section);
    void layoutSidebar();

    Platform m_platform;
    Services m_services;
    OstrelFlippedView *m_sidebar = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_logo = nullptr;
    OstrelLabel *m_logoName = nullptr;
    QList<OstrelNavItem *> m_navItems;
    OstrelClickView *m_accountCard = nullptr;
    OstrelFlippedView *m_avatarCircle = nullptr;
    OstrelLabel *m_avatar = nullptr;
    OstrelLabel *m_accountName = nullptr;
    OstrelLabel *m_accountPlan = nullptr;
    QWidget *m_content = nullptr;
    MainViewController *m_connect = nullptr;
    std::array<QPointer<QWidget>, 5> m_sections;
    QPointer<QWidget> m_current;
    int m_sectionsBuilt = 0;
};
