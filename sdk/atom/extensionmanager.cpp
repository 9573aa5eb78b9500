#include "atom/extensionmanager.h"

#include "atom/atomconfiguration.h"
#include "atom/atomworker.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <mutex>

#include <optional>

namespace {

constexpr int kProbeTimeoutMs = 500;

// Says hello to the helper and reads its first answer. A helper that turns the user away answers
// "forbidden"; the socket itself refuses a user outside its group before that.
ExtensionManager::HelperProblem probeHelper(const QString &socketPath)
{
    using Problem = ExtensionManager::HelperProblem;
    if (socketPath.isEmpty())
        return Problem::NotRunning;
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (!probe.waitForConnected(kProbeTimeoutMs))
        return probe.error() == QLocalSocket::SocketAccessError ? Problem::NoAccess : Problem::NotRunning;
    probe.write("{\"v\":1,\"type\":\"hello\"}\n");
    while (probe.waitForReadyRead(kProbeTimeoutMs)) {
        if (!probe.canReadLine())
            continue;
        const QJsonObject answer = QJsonDocument::fromJson(probe.readLine()).object();
        const QString type = answer.value(QLatin1String("type")).toString();
        if (type == QLatin1String("error") &&
            answer.value(QLatin1String("code")).toString() == QLatin1String("forbidden"))
            return Problem::NoAccess;
        // Any other answer (hello, or too many connections just now) comes from a helper that
        // serves this user.
        return type.isEmpty() ? Problem::NotRunning : Problem::None;
    }
    return Problem::NotRunning;
}

} // namespace

struct ExtensionManager::Private
{
    std::mutex delegateMutex; // held while the delegate is called
    ExtensionManagerDelegate *delegate = nullptr;
    std::mutex stateMutex;
    bool configured = false;
    QString socketPath;
    bool simulatedAllowed = false;
    HelperProblem problem = HelperProblem::None;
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

void ExtensionManager::setConfiguration(const AtomConfiguration &configuration)
{
    std::lock_guard lock(d->stateMutex);
    d->configured = true;
    d->socketPath = configuration.helperSocketPath();
    d->simulatedAllowed = configuration.simulatedEngineAllowed();
}

ExtensionManager::HelperProblem ExtensionManager::helperProblem() const
{
    std::lock_guard lock(d->stateMutex);
    return d->problem;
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
        bool configured = false;
        bool simulatedAllowed = false;
        QString socketPath;
        {
            std::lock_guard lock(d->stateMutex);
            failure = std::exchange(d->nextFailure, std::nullopt);
            configured = d->configured;
            simulatedAllowed = d->simulatedAllowed;
            socketPath = d->socketPath;
        }
        HelperProblem problem = HelperProblem::None;
        if (!failure && configured) {
            problem = probeHelper(socketPath);
            // A development build runs the simulated tunnel when no helper is there to use.
            if (problem != HelperProblem::None && simulatedAllowed)
                problem = HelperProblem::None;
        }
        {
            std::lock_guard lock(d->stateMutex);
            d->problem = problem;
        }
        const bool needsApproval = problem != HelperProblem::None;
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
