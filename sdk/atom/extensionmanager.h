#pragma once

#include "atom/atomerror.h"

#include <QString>

#include <memory>

// Hears how the activation of the packet-tunnel system extension went. Called on the SDK thread.
class ExtensionManagerDelegate
{
public:
    virtual ~ExtensionManagerDelegate() = default;
    virtual void requestNeedsUserApprovalWithBundleId(const QString &bundleId) = 0;
    virtual void requestCompletedWithBundleId(const QString &bundleId, int result) = 0;
    virtual void requestFailedWithBundleId(const QString &bundleId, const AtomError &error) = 0;
};

// Installs the packet-tunnel system extension. The first activation in a process needs the
// user's approval (the delegate hears requestNeedsUserApprovalWithBundleId); later ones complete
// with result 0. Calls return at once; the delegate is called on the SDK's own thread.
class ExtensionManager
{
public:
    static constexpr int RequestCompleted = 0;

    ExtensionManager(); // for tests; the app uses shared()
    ~ExtensionManager();
    ExtensionManager(const ExtensionManager &) = delete;
    ExtensionManager &operator=(const ExtensionManager &) = delete;

    static ExtensionManager *shared();

    // Not owned. Clearing it (nullptr) waits for a delegate call in progress, so a delegate can be
    // destroyed safely right after.
    void setDelegate(ExtensionManagerDelegate *delegate);
    ExtensionManagerDelegate *delegate() const;
    void activateWithSystemExtensionName(const QString &name);

    // Whether the first activation asks for approval (default true), and a failure for the next
    // activation; for tests and demos.
    void setApprovalNeededOnFirstActivation(bool needed);
    void failNextActivation(const AtomError &error);
    void waitUntilIdle();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
