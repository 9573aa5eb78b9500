#include "app/statusmenu.h"

#include "connect/connectcontroller.h"
#include "connect/connectrules.h"
#include "platform/globalhotkey.h"
#include "platform/notifier.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "platform/userdefaults.h"
#include "vpn/vpnmanager.h"
#include "platform/settingskeys.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

const QString kAppName = QStringLiteral("Ostrel VPN");

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

StatusMenu::StatusMenu(const Platform &platform, VPNManager *vpn, SessionManager *session,
                       UserNotifier *notifier, GlobalHotKey *hotKey, Actions actions, QObject *parent)
    : QObject(parent), m_platform(platform), m_vpn(vpn), m_session(session), m_notifier(notifier),
      m_hotKey(hotKey), m_actions(std::move(actions))
{
}

StatusMenu::~StatusMenu()
{
    stopDurationTimer();
    if (m_hotKeyRegistered && m_hotKey)
        m_hotKey->unregisterHotKey();
    if (m_statusItem)
        m_statusItem->hide();
}

void StatusMenu::installMenuBarItem()
{
    if (m_menu)
        return;
    m_menu = std::make_unique<QMenu>();
    // The running time is only seen with the menu open: it is brought up to date when the menu
    // opens and ticks only until it closes, so a closed menu never wakes the app.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        m_menuOpen = true;
        durationTick();
        if (m_connectedSince)
            startDurationTimer();
    });
    connect(m_menu.get(), &QMenu::aboutToHide, this, [this] {
        m_menuOpen = false;
        stopDurationTimer();
    });
    m_statusLineItem = m_menu->addAction(QStringLiteral("Not Connected"));
    m_statusLineItem->setEnabled(false);
    m_menu->addSeparator();
    m_toggleItem = m_menu->addAction(QStringLiteral("Quick Connect"));
    connect(m_toggleItem, &QAction::triggered, this, &StatusMenu::menuBarToggle);
    m_killSwitchItem = m_menu->addAction(QStringLiteral("Turn Off Kill Switch"));
    m_killSwitchItem->setVisible(false);
    connect(m_killSwitchItem, &QAction::triggered, this, [this] {
        if (m_vpn)
            m_vpn->releaseKillSwitch();
    });
    QAction *open = m_menu->addAction(QStringLiteral("Open Ostrel VPN"));
    connect(open, &QAction::triggered, this, [this] {
        if (m_actions.openMainWindow)
            m_actions.openMainWindow();
    });
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit Ostrel VPN"));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });

    // The tray object is harmless where no tray is hosted: the menu still follows the state.
    m_statusItem = new QSystemTrayIcon(this);
    m_statusItem->setContextMenu(m_menu.get());
    m_statusItem->setToolTip(kAppName);
    // A click on the icon opens the same menu, as the menu-bar item does on the Mac.
    connect(m_statusItem, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && m_menu && !m_menu->isVisible())
                    m_menu->popup(QCursor::pos());
            });

    if (m_vpn) {
        connect(m_vpn, &VPNManager::statusChanged, this, &StatusMenu::vpnStatusChanged);
        connect(m_vpn, &VPNManager::killSwitchBlockingChanged, this,
                [this] { m_platform.dispatcher->post(this, [this] { refreshMenuBarState(); }); });
        connect(m_vpn, &VPNManager::connectionDetailsChanged, this,
                [this] { m_platform.dispatcher->post(this, [this] { refreshMenuBarState(); }); });
    }
    refreshMenuBarState();
    // On X11 Qt also picks up a tray that starts after the app (autostart before the panel);
    // elsewhere asking for a tray that is not there only earns a warning.
    if (QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() == QLatin1String("xcb"))
        m_statusItem->show();
}

void StatusMenu::refreshMenuBarState()
{
    if (!m_menu)
        return;
    const VPNManager::Status status = shownStatus(m_vpn ? m_vpn->getCurrentStatus() : VPNManager::Disconnected);
    const bool blocking = m_vpn && m_vpn->isKillSwitchBlocking();
    QString line, symbol, toggle;
    switch (status) {
    case VPNManager::Connecting:
        line = QStringLiteral("Connecting\u2026");
        symbol = QStringLiteral("shield.lefthalf.fill");
        toggle = QStringLiteral("Cancel");
        break;
    case VPNManager::Connected:
        line = connectedStatusLine();
        symbol = QStringLiteral("shield.fill");
        toggle = QStringLiteral("Disconnect");
        break;
    default:
        line = blocking ? QStringLiteral("Traffic Blocked by Kill Switch") : QStringLiteral("Not Connected");
        symbol = QStringLiteral("shield.slash");
        toggle = QStringLiteral("Quick Connect");
        break;
    }
    m_statusLineItem->setText(line);
    m_toggleItem->setText(toggle);
    m_killSwitchItem->setVisible(blocking && status != VPNManager::Connecting);
    m_statusItem->setToolTip(blocking && status != VPNManager::Connecting
                                 ? kAppName + QStringLiteral(": traffic blocked by the kill switch")
                                 : kAppName);
    if (symbol != m_iconSymbolName) {
        m_iconSymbolName = symbol;
        // The panel's colour is the desktop's, not the app's: an icon that reads on any panel.
        m_statusItem->setIcon(OstrelTheme::panelSymbolIcon(symbol));
    }
}

QString StatusMenu::locationName() const
{
    ConnectController *controller = m_actions.connectController ? m_actions.connectController() : nullptr;
    return controller ? controller->recentLocationName() : QString();
}

QString StatusMenu::connectedStatusLine() const
{
    QString line = QStringLiteral("Connected");
    const QString location = locationName();
    if (!location.isEmpty())
        line += QStringLiteral(" \u2014 ") + location;
    const auto details = m_vpn ? m_vpn->connectionDetails() : std::nullopt;
    const QString protocol = ConnectRules::dialledProtocolText(details ? details->protocol() : QString());
    if (!protocol.isEmpty())
        line += (location.isEmpty() ? QStringLiteral(" \u2014 ") : QStringLiteral(" \u00B7 ")) + protocol;
    if (m_connectedSince) {
        // Truncated toward zero, so a clock a fraction of a second behind still reads 00:00:00.
        const qint64 elapsed = m_connectedSince->msecsTo(m_platform.clock->now()) / 1000;
        if (elapsed >= 0) {
            line += QStringLiteral(" \u00B7 ") + twoDigits(elapsed / 3600) + QLatin1Char(':') +
                    twoDigits(elapsed / 60 % 60) + QLatin1Char(':') + twoDigits(elapsed % 60);
        }
    }
    return line;
}

void StatusMenu::startDurationTimer()
{
    if (isDurationTimerRunning())
        return;
    m_durationTimer = m_platform.dispatcher->every(kDurationTickMs, this, [this] { durationTick(); });
}

void StatusMenu::stopDurationTimer()
{
    if (m_durationTimer)
        m_platform.dispatcher->cancel(m_durationTimer);
    m_durationTimer = 0;
}

bool StatusMenu::isDurationTimerRunning() const
{
    return m_durationTimer && m_platform.dispatcher->isActive(m_durationTimer);
}

void StatusMenu::durationTick()
{
    if (m_statusLineItem && m_vpn && m_vpn->getCurrentStatus() == VPNManager::Connected)
        m_statusLineItem->setText(connectedStatusLine());
}

void StatusMenu::vpnStatusChanged(VPNManager::Status status)
{
    m_platform.dispatcher->post(this, [this, status] { handleStatusChange(status); });
}

VPNManager::Status StatusMenu::shownStatus(VPNManager::Status status) const
{
    // While the connect screen switches location the old tunnel goes down before the new one is
    // dialled: to the user that is still connecting, not a disconnect.
    ConnectController *controller = m_actions.connectController ? m_actions.connectController() : nullptr;
    if (controller && controller->isSwitchingLocation() &&
        (status == VPNManager::Disconnected || status == VPNManager::Disconnecting))
        return VPNManager::Connecting;
    return status;
}

void StatusMenu::handleStatusChange(VPNManager::Status reported)
{
    const VPNManager::Status status = shownStatus(reported);
    if (status == VPNManager::Connected) {
        // A repeated connected event keeps the first time.
        if (!m_connectedSince)
            m_connectedSince = m_platform.clock->now();
        if (m_menuOpen)
            startDurationTimer();
    } else {
        m_connectedSince.reset();
        stopDurationTimer();
    }
    refreshMenuBarState();
    postConnectionNotificationForState(status);
}

void StatusMenu::menuBarToggle()
{
    const VPNManager::Status status = m_vpn ? m_vpn->getCurrentStatus() : VPNManager::Disconnected;
    if (status == VPNManager::Connecting) {
        m_vpn->cancel();
    } else if (status == VPNManager::Connected) {
        m_vpn->disconnect();
    } else if (m_session && m_session->hasResumableSession()) {
        if (m_actions.quickConnect)
            m_actions.quickConnect();
    } else if (m_actions.openMainWindow) {
        m_actions.openMainWindow();
    }
}

void StatusMenu::applyGlobalShortcut()
{
    if (m_hotKeyRegistered) {
        if (m_hotKey)
            m_hotKey->unregisterHotKey();
        m_hotKeyRegistered = false;
    }
    if (!m_platform.defaults->boolForKey(SettingsKeys::GlobalShortcut) || !m_hotKey)
        return;
    if (!m_hotKeyHandlerInstalled) {
        connect(m_hotKey, &GlobalHotKey::pressed, this,
                [this] { m_platform.dispatcher->post(this, [this] { menuBarToggle(); }); });
        m_hotKeyHandlerInstalled = true;
    }
    m_hotKeyRegistered = m_hotKey->registerHotKey();
}

void StatusMenu::postConnectionNotificationForState(VPNManager::Status status)
{
    if (!m_platform.defaults->boolForKey(SettingsKeys::AllowNotifications))
        return;
    if (status == VPNManager::Connected) {
        m_disconnectNoticed = false;
        const QString location = locationName();
        deliverNotification(location.isEmpty() ? QStringLiteral("VPN connected")
                                               : QStringLiteral("Connected to ") + location);
    } else if (status == VPNManager::Connecting) {
        m_disconnectNoticed = false;
    } else if (status == VPNManager::Disconnected && !m_disconnectNoticed) {
        // One notice for one disconnect, however many times the tunnel reports it is down.
        m_disconnectNoticed = true;
        m_platform.dispatcher->after(kDisconnectedNoticeDelayMs, this, [this] {
            if (m_vpn && shownStatus(m_vpn->getCurrentStatus()) == VPNManager::Disconnected)
                deliverNotification(QStringLiteral("VPN disconnected"));
            else
                m_disconnectNoticed = false;
        });
    }
}

void StatusMenu::deliverNotification(const QString &body)
{
    if (m_notifier)
        m_notifier->post(kAppName, body);
}
