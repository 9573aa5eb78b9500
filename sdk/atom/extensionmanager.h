#pragma once

#include "atom/atomerror.h"

#include <QString>

#include <memory>

class AtomConfiguration;

// Hears how the activation of the packet-tunnel system extension went. Called on the SDK thread.
class ExtensionManagerDelegate
{
public:
    virtual ~ExtensionManagerDelegate() = default;
    virtual void requestNeedsUserApprovalWithBundleId(const QString &bundleId) = 0;
    virtual void requestCompletedWithBundleId(const QString &bundleId, int result) = 0;
    virtual void requestFailedWithBundleId(const QString &bundleId, const AtomError &error) = 0;
};

// Activates the packet tunnel. Here the tunnels run in ostrel-helper, so an activation asks the
// helper's socket: when the helper answers (or the simulated tunnel may stand in for a missing one)
// it completes with result 0; otherwise the user has to set something up first, the delegate hears
// requestNeedsUserApprovalWithBundleId and helperProblem() says what. Calls return at once; the
// delegate is called on the SDK's own thread.
class ExtensionManager
{
public:
    static constexpr int RequestCompleted = 0;

    enum class HelperProblem
    {
        None,
        NotRunning, // nothing answers on the socket: not started, or not installed
        NoAccess,   // the helper turns this user away: not in its group (or not since the last login)
    };

    ExtensionManager(); // one per application, made by its owner
    ~ExtensionManager();
    ExtensionManager(const ExtensionManager &) = delete;
    ExtensionManager &operator=(const ExtensionManager &) = delete;

    // Not owned. Clearing it (nullptr) waits for a delegate call in progress, so a delegate can be
    // destroyed safely right after.
    void setDelegate(ExtensionManagerDelegate *delegate);
    ExtensionManagerDelegate *delegate() const;
    // The helper's socket and whether the simulated tunnel may stand in for it. Without one, every
    // activation completes.
    void setConfiguration(const AtomConfiguration &configuration);
    void activateWithSystemExtensionName(const QString &name);
    // What the last activation found; any thread.
    HelperProblem helperProblem() const;

    // A failure for the next activation; for tests and demos.
    void failNextActivation(const AtomError &error);
    void waitUntilIdle();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
