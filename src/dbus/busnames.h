#pragma once

// Names the running app answers to on the user's session bus, shared by the service and the
// command line.
namespace OstrelBus {
inline constexpr char kService[] = "com.ostrel.vpn";
inline constexpr char kPath[] = "/";
inline constexpr char kInterface[] = "com.ostrel.vpn.Client";

// Errors the methods answer with.
inline constexpr char kErrorSignedOut[] = "com.ostrel.vpn.Error.SignedOut";
inline constexpr char kErrorUpdateRequired[] = "com.ostrel.vpn.Error.UpdateRequired";
inline constexpr char kErrorNeedsUser[] = "com.ostrel.vpn.Error.NeedsUser";
inline constexpr char kErrorUnknownLocation[] = "com.ostrel.vpn.Error.UnknownLocation";
inline constexpr char kErrorNotReady[] = "com.ostrel.vpn.Error.NotReady";
} // namespace OstrelBus
