#pragma once

#include "atom/atomconnectiondetails.h"

#include <QString>

#include <memory>
#include <optional>

struct OstrelError;

// Hears every change of the VPN. Each operation is optional (does nothing unless overridden).
// VPNManager calls listeners on the main thread, in the order the tunnel reported its events, and
// holds them weakly: a listener that is destroyed is simply no longer called.
class VPNStateListener
{
public:
    using Details = std::optional<AtomConnectionDetails>;

    VPNStateListener();
    // A copy is a listener of its own (not registered); assigning keeps the registration.
    VPNStateListener(const VPNStateListener &other);
    VPNStateListener &operator=(const VPNStateListener &) { return *this; }
    virtual ~VPNStateListener();

    virtual void onConnecting() {}
    virtual void onConnectedWithConnectionDetails(const Details &details) {}
    virtual void onDisconnecting(const Details &details) {}
    virtual void onDisconnectedWithConnectionDetails(const Details &details) {}
    virtual void onRedialingWithError(const OstrelError &error, const Details &details) {} // never sent
    virtual void onDialErrorWithError(const OstrelError &error, const Details &details) {}
    virtual void onStateChange(const QString &statusName) {}

    // Expires when the listener is destroyed; what the manager keeps instead of a strong reference.
    std::weak_ptr<void> lifetime() const { return m_lifetime; }

private:
    std::shared_ptr<void> m_lifetime;
};
