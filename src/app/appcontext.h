#pragma once

#include "app/appdelegate.h"

#include <memory>

class AtomSharedInstance;
class ExtensionManager;
class MapLoader;
class OstrelTheme;
class OstrelUpdater;
class SessionManager;
class SubscriptionService;
class VPNManager;
struct Platform;

// The application's long-lived services, made in dependency order over one platform and
// destroyed in reverse: the SDK's shared manager and extension manager, the theme, the map
// geometry, the session, subscriptions, the VPN and the updater. main() keeps one for the whole
// run (after the application object, before the delegate) and hands each object what it uses.
// Main thread only.
class AppContext
{
public:
    explicit AppContext(const Platform &platform);
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    SessionManager &session() const { return *m_session; }
    SubscriptionService &subscriptions() const { return *m_subscriptions; }
    VPNManager &vpn() const { return *m_vpn; }
    OstrelUpdater &updater() const { return *m_updater; }
    OstrelTheme &theme() const { return *m_theme; }
    MapLoader &maps() const { return *m_maps; }
    ExtensionManager &extensions() const { return *m_extensions; }

    // What the application delegate is handed; its SDK manager is made at launch, as the shared one.
    AppDelegate::Services delegateServices() const;

private:
    std::unique_ptr<AtomSharedInstance> m_atom;
    std::unique_ptr<ExtensionManager> m_extensions;
    std::unique_ptr<OstrelTheme> m_theme;
    std::unique_ptr<MapLoader> m_maps;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<SubscriptionService> m_subscriptions;
    std::unique_ptr<VPNManager> m_vpn;
    std::unique_ptr<OstrelUpdater> m_updater;
};
