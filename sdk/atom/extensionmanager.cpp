#include "atom/extensionmanager.h"

#include "atom/atomworker.h"

#include <QCoreApplication>
#include <mutex>

#include <optional>

namespace {

std::mutex s_sharedMutex;
ExtensionManager *s_shared = nullptr;

void destroyShared()
{
    ExtensionManager *shared = nullptr;
    {
        std::lock_guard lock(s_sharedMutex);
        std::swap(shared, s_shared);
    }
    delete shared;
}

} // namespace

struct ExtensionManager::Private
{
    std::mutex delegateMutex; // held while the delegate is called
    ExtensionManagerDelegate *delegate = nullptr;
    std::mutex stateMutex;
    bool approvalNeeded = true;
    bool activatedBefore = false;
    std::optional<AtomError> nextFailure;
    std::unique_ptr<AtomWorker> worker;
};

ExtensionManager::ExtensionManager() : d(std::make_unique<Private>())
{
    d->worker = std::make_unique<AtomWorker>(QStringLiteral("AtomSDK.extension"));
}

ExtensionManager::~ExtensionManager()
{
    d->worker.reset();
}

ExtensionManager *ExtensionManager::shared()
{
    std::lock_guard lock(s_sharedMutex);
    if (!s_shared) {
        s_shared = new ExtensionManager;
        qAddPostRoutine(destroyShared);
    }
    return s_shared;
}

void ExtensionManager::setDelegate(ExtensionManagerDelegate *delegate)
{
    std::lock_guard lock(d->delegateMutex);
    d->delegate = delegate;
}

ExtensionManagerDelegate *ExtensionManager::delegate() const
{
    std::lock_guard lock(d->delegateMutex);
    return d->delegate;
}

void ExtensionManager::setApprovalNeededOnFirstActivation(bool needed)
{
    std::lock_guard lock(d->stateMutex);
    d->approvalNeeded = needed;
}

void ExtensionManager::failNextActivation(const AtomError &error)
{
    std::lock_guard lock(d->stateMutex);
    d->nextFailure = error;
}

void ExtensionManager::activateWithSystemExtensionName(const QString &name)
{
    d->worker->post([d = d.get(), name] {
        std::optional<AtomError> failure;
        bool needsApproval = false;
        {
            std::lock_guard lock(d->stateMutex);
            failure = std::exchange(d->nextFailure, std::nullopt);
            needsApproval = !failure && !d->activatedBefore && d->approvalNeeded;
            if (!failure)
                d->activatedBefore = true;
        }
        std::lock_guard lock(d->delegateMutex);
        if (!d->delegate)
            return;
        if (failure)
            d->delegate->requestFailedWithBundleId(name, *failure);
        else if (needsApproval)
            d->delegate->requestNeedsUserApprovalWithBundleId(name);
        else
            d->delegate->requestCompletedWithBundleId(name, RequestCompleted);
    });
}

void ExtensionManager::waitUntilIdle()
{
    d->worker->runAndWait([] {});
}
