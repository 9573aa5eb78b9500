#include "app/appcontext.h"

#include "atom/atommanager.h"
#include "atom/extensionmanager.h"
#include "map/maploader.h"
#include "platform/bundleinfo.h"
#include "platform/platform.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "theme/ostreltheme.h"
#include "update/ostrelupdater.h"
#include "vpn/vpnmanager.h"

AppContext::AppContext(const Platform &platform)
    : m_atom(std::make_unique<AtomSharedInstance>()),
      m_extensions(std::make_unique<ExtensionManager>()),
      m_theme(std::make_unique<OstrelTheme>(platform.defaults, platform.bundle->resourcesPath)),
      m_maps(std::make_unique<MapLoader>(MapLoader::defaultResourceDirectory())),
      m_session(std::make_unique<SessionManager>(platform)),
      m_subscriptions(std::make_unique<SubscriptionService>(m_session.get())),
      // The SDK manager is made later, at launch, once its engine is known.
      m_vpn(std::make_unique<VPNManager>(platform, m_session.get(), m_subscriptions.get(),
                                         [] { return AtomManager::sharedInstance(); })),
      m_updater(std::make_unique<OstrelUpdater>(platform, m_session.get(), m_vpn.get()))
{
}

AppContext::~AppContext() = default;

AppDelegate::Services AppContext::delegateServices() const
{
    AppDelegate::Services services;
    services.session = m_session.get();
    services.subscriptions = m_subscriptions.get();
    services.vpn = m_vpn.get();
    services.updater = m_updater.get();
    services.extensions = m_extensions.get();
    services.maps = m_maps.get();
    services.theme = m_theme.get();
    return services;
}
