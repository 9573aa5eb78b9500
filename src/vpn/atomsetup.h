#pragma once

#include <QString>

class AtomConfiguration;
class AtomManager;
struct AppConfig;

// The SDK set-up the app makes once at launch, from its build settings.
namespace AtomSetup {

// "<bundle id>.PacketTunnelProvider": the tunnel provider, also the system extension's name.
QString tunnelBundleId(const QString &bundleIdentifier);
// "group.<bundle id>"
QString appGroupIdentifier(const QString &bundleIdentifier);

// Secret key, the tunnel device's interface name, tunnel provider, no WireGuard provider, app group, and
// where the SDK finds its service (the SDK API base URL and the extra trusted CA of the build).
AtomConfiguration configuration(const AppConfig &config, const QString &bundleIdentifier);

// Creates the shared SDK manager from the configuration, installs an on-demand configuration with
// rules and always-on off, and stops any tunnel left from an earlier run. Main thread, at launch.
AtomManager *initializeAtomSDK(const AtomConfiguration &configuration);
// The launch steps after creation: on-demand rules and always-on off, and no leftover tunnel.
void prepareForLaunch(AtomManager *atom);

} // namespace AtomSetup
