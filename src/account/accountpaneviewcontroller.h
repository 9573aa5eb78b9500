#pragma once

#include "account/accountpages.h"
#include "platform/platform.h"
#include "platform/section.h"
#include "theme/ostrelflippedview.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class AppActions;
class LoginItem;
class OstrelAccountRow;
class OstrelLabel;
class OstrelPageViewController;
class OstrelSwitch;
class QAbstractButton;
class QComboBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SessionManager;
class SubscriptionService;

// The shell's Account section: who is signed in and on which plan, every user setting, the way
// to the account pages, the legal pages, help, the update check and sign-out. Built once; showing
// it again only refreshes the two top cards. Settings are written to the user defaults the moment
// a control changes. Main thread only; completions hold the pane weakly.
class AccountPaneViewController : public OstrelFlippedView
{
    Q_OBJECT
public:
    using UpdateCheck = std::function<void(std::function<void(const QString &message)> completion)>;

    struct Dependencies
    {
        SessionManager *session = nullptr;            // required
        SubscriptionService *subscriptions = nullptr; // required
        // Sign-out and the global shortcut. Null: those actions do nothing.
        AppActions *app = nullptr;
        // Makes the account pages. Empty: a page that shows only its title.
        AccountPageFactory pages;
        // Runs one update check. Empty: the app has no updater and the command does nothing.
        UpdateCheck checkForUpdates;
        // The login-item registration. Null: the XDG autostart entry of the running bundle.
        LoginItem *loginItem = nullptr;
        // Tells the backend the marketing choice. Empty: OstrelMessages::registerDevice.
        std::function<void()> registerDevice;
    };

    AccountPaneViewController(const Platform &platform, const Dependencies &dependencies,
                              QWidget *parent = nullptr);
    ~AccountPaneViewController() override;

    void refresh();
    void present(OstrelPageViewController *page);
    void showSection(Section section);

    // Row, button and control actions.
    void editProfile();
    void showSubscription() { showSection(Section::Upgrade); }
    void checkForUpdates();
    void signOut();
    void protocolChanged();
    void toggleChanged(OstrelSwitch *control);
    void killSwitchChanged(OstrelSwitch *control);
    void adBlockChanged(OstrelSwitch *control);
    void darkModeChanged(OstrelSwitch *control);
    void offersChanged(OstrelSwitch *control);
    void shortcutChanged(OstrelSwitch *control);
    void openAtLoginChanged(OstrelSwitch *control);

    QString versionLabel() const;
    // The page a factory-less pane shows for `page`, and each page's title.
    static QString pageTitle(AccountPage page);
    // Protocol popup: the stored value for a title, and the title for a stored value.
    static QString storedProtocol(const QString &title);
    static QString protocolTitle(const QString &stored);

    // ---- views, for tests and the tour
    OstrelLabel *avatar() const { return m_avatar; }
    OstrelLabel *nameLabel() const { return m_name; }
    OstrelLabel *emailLabel() const { return m_email; }
    OstrelLabel *planTitle() const { return m_planTitle; }
    OstrelLabel *planDetail() const { return m_planDetail; }
    QComboBox *protocolPopup() const { return m_protocol; }
    QScrollArea *scrollArea() const { return m_scroll; }
    OstrelAccountRow *rowTitled(const QString &title) const;
    OstrelSwitch *switchFor(const QString &key) const;
    const QList<OstrelAccountRow *> &rows() const { return m_rows; }
    OstrelPageViewController *presentedPage() const;

signals:
    // Asks the shell around the pane for one of its sections.
    void sectionRequested(Section section);
    // The pane's two top cards were redrawn from the session; the shell's account card follows.
    void accountRefreshed();
    // The user switched the kill switch off: a block that holds traffic right now may end.
    void killSwitchTurnedOff();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void add(QWidget *view, int spacingBefore);
    OstrelFlippedView *card();
    OstrelLabel *sectionTitle(const QString &text);
    OstrelAccountRow *row(const QString &title, const QString &value = QString(),
                          QWidget *accessory = nullptr, const OstrelColor *color = nullptr,
                          std::function<void()> action = {});
    OstrelFlippedView *group(const QList<OstrelAccountRow *> &rows);
    OstrelSwitch *makeSwitch(const QString &key, bool defaultOn,
                             void (AccountPaneViewController::*action)(OstrelSwitch *));
    void presentPage(AccountPage page);
    void layoutCards();

    Platform m_platform;
    Dependencies m_deps;
    LoginItem *m_loginItem = nullptr;
    std::unique_ptr<LoginItem> m_ownLoginItem;

    QScrollArea *m_scroll = nullptr;
    OstrelFlippedView *m_document = nullptr;
    QVBoxLayout *m_stack = nullptr;
    OstrelFlippedView *m_profileCard = nullptr;
    OstrelFlippedView *m_avatarCircle = nullptr;
    OstrelLabel *m_avatar = nullptr;
    OstrelLabel *m_name = nullptr;
    OstrelLabel *m_email = nullptr;
    QPushButton *m_editProfile = nullptr;
    OstrelFlippedView *m_planCard = nullptr;
    OstrelLabel *m_planTitle = nullptr;
    OstrelLabel *m_planDetail = nullptr;
    QPushButton *m_manage = nullptr;
    QComboBox *m_protocol = nullptr;
    QList<OstrelAccountRow *> m_rows;
    QList<OstrelSwitch *> m_switches;
    QPointer<OstrelPageViewController> m_presented;
};
