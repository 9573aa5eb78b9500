#pragma once

#include "platform/clock.h"
#include "platform/platform.h"
#include "vpn/vpnmanager.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ConnectController;
class GlobalHotKey;
class QAction;
class QMenu;
class QSystemTrayIcon;
class SessionManager;
class UserNotifier;

// The menu-bar (tray) item with its status line and one toggle, the global shortcut that runs the
// same toggle, and the connection notifications. Owned by the application delegate for the whole
// process. Main thread only; it follows the VPN through VPNManager::statusChanged.
class StatusMenu : public QObject
{
    Q_OBJECT
public:
    // What the item asks of the application delegate.
    struct Actions
    {
        // Signed in and no tunnel: make sure the shell exists (showHome when it does not), then the
        // connect screen's quickConnect. Must not bring the window forward.
        std::function<void()> quickConnect;
        std::function<void()> openMainWindow;
        // The normal, orderly quit of the application.
        std::function<void()> quit;
        // The connect screen's controller, which knows the chosen location; null while there is none.
        std::function<ConnectController *()> connectController;
    };

    static constexpr std::int64_t kDurationTickMs = 1000;
    // A drop followed at once by the automatic redial is not worth announcing.
    static constexpr std::int64_t kDisconnectedNoticeDelayMs = 2500;

    // `notifier` and `hotKey` may be null (no notifications, no shortcut). Nothing is shown until
    // installMenuBarItem.
    StatusMenu(const Platform &platform, VPNManager *vpn, SessionManager *session, UserNotifier *notifier,
               GlobalHotKey *hotKey, Actions actions, QObject *parent = nullptr);
    ~StatusMenu() override;

    // Builds the item and its menu, starts listening to the VPN and shows the current state. Where
    // the desktop hosts no tray the menu still follows the state, and nothing else changes.
    void installMenuBarItem();
    // Status line, icon and toggle title from the VPN's current status.
    void refreshMenuBarState();
    // The location last chosen on the connect screen, "" when none (or no connect screen).
    QString locationName() const;
    // "Connected", the last chosen location, the protocol the SDK says it dialled (when it has said)
    // and the running time.
    QString connectedStatusLine() const;
    // Cancel a dial, disconnect a tunnel, or connect: quietly when signed in, otherwise by
    // opening the main window.
    void menuBarToggle();
    // Registers or releases the shortcut after "OstrelGlobalShortcut"; any earlier registration is
    // released first. A refused registration is not reported.
    void applyGlobalShortcut();

    // A new VPN status; handled on a later turn of the main queue, as every VPN event is.
    void vpnStatusChanged(VPNManager::Status status);

    // The parts, for the delegate and for tests. Null before installMenuBarItem.
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QMenu *menu() const { return m_menu.get(); }
    QAction *statusLineItem() const { return m_statusLineItem; }
    QAction *toggleItem() const { return m_toggleItem; }
    // Shown only while the kill switch holds traffic with no tunnel: lifts it.
    QAction *killSwitchItem() const { return m_killSwitchItem; }
    // The symbol the icon shows ("shield.fill", "shield.lefthalf.fill", "shield.slash").
    QString iconSymbolName() const { return m_iconSymbolName; }
    std::optional<QDateTime> connectedSince() const { return m_connectedSince; }
    // Runs only while connected and the menu is open.
    bool isDurationTimerRunning() const;
    bool hasHotKey() const { return m_hotKeyRegistered; }

private:
    void handleStatusChange(VPNManager::Status status);
    // The status as the user should see it: a location switch in progress counts as connecting.
    VPNManager::Status shownStatus(VPNManager::Status status) const;
    void startDurationTimer();
    void stopDurationTimer();
    void durationTick();
    void postConnectionNotificationForState(VPNManager::Status status);
    void deliverNotification(const QString &body);

    Platform m_platform;
    VPNManager *m_vpn;
    SessionManager *m_session;
    UserNotifier *m_notifier;
    QPointer<GlobalHotKey> m_hotKey;
    Actions m_actions;

    QSystemTrayIcon *m_statusItem = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_statusLineItem = nullptr;
    QAction *m_toggleItem = nullptr;
    QAction *m_killSwitchItem = nullptr;
    QString m_iconSymbolName;
    std::optional<QDateTime> m_connectedSince;
    TimerId m_durationTimer = 0;
    bool m_menuOpen = false;
    bool m_hotKeyRegistered = false;
    bool m_hotKeyHandlerInstalled = false;
    bool m_disconnectNoticed = false; // a "VPN disconnected" notice is pending or was shown
};
