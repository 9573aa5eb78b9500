#include "vpn/atomsetup.h"

#include "atom/atomconfiguration.h"
#include "atom/atommanager.h"
#include "atom/atomtunneldevice.h"
#include "atom/atomondemandconfiguration.h"
#include "platform/appconfig.h"

namespace AtomSetup {

QString tunnelBundleId(const QString &bundleIdentifier)
{
    return QStringLiteral("%1.PacketTunnelProvider").arg(bundleIdentifier);
}

QString appGroupIdentifier(const QString &bundleIdentifier)
{
    return QStringLiteral("group.%1").arg(bundleIdentifier);
}

AtomConfiguration configuration(const AppConfig &config, const QString &bundleIdentifier)
{
    AtomConfiguration c;
    c.setSecretKey(config.sdkSecretKey);
    c.setVpnInterfaceName(QLatin1String(AtomTunnelDevice::interfaceName));
    c.setTunnelProviderBundleIdentifier(tunnelBundleId(bundleIdentifier));
    c.setWireGuardTunnelProviderBundleIdentifier(QString());
    c.setAppGroupIdentifier(appGroupIdentifier(bundleIdentifier));
    c.setApiBaseUrl(config.sdkApiBaseURL);
    c.setTrustedCaFile(config.trustedCaFile);
    c.setHelperSocketPath(QStringLiteral(OSTREL_HELPER_SOCKET));
    c.setSimulatedEngineAllowed(OSTREL_SIMULATED_ENGINE != 0);
    return c;
}

AtomManager *initializeAtomSDK(const AtomConfiguration &configuration)
{
    AtomManager *atom = AtomManager::sharedInstanceWithAtomConfiguration(configuration);
    prepareForLaunch(atom);
    return atom;
}

void prepareForLaunch(AtomManager *atom)
{
    AtomOnDemandConfiguration onDemand;
    onDemand.setOnDemandRulesEnabled(false);
    onDemand.setAlwaysOnEnable(false);
    atom->setOnDemandConfiguration(onDemand);
    atom->disconnectVPN();
}

} // namespace AtomSetup
