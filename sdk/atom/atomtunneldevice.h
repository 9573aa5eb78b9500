#pragma once

// The network device the tunnel runs on. The SDK's configuration names it (so the app can tell
// its own tunnel from another VPN's) and the root helper creates it: both take it from here.
// Plain C++ on purpose: the helper includes it without linking the SDK.
namespace AtomTunnelDevice {

inline constexpr char interfaceName[] = "ostrel0";

} // namespace AtomTunnelDevice
