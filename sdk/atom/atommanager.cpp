#include "atom/atommanager.h"

#include "atom/atomengine.h"
#include "atom/atomexception.h"
#include "atom/atominventory.h"
#include "atom/atomworker.h"
#include "atom/helperengine.h"
#include "atom/simulatedengine.h"

#include <QCoreApplication>
#include <mutex>

class AtomManager::Events final : public AtomEngineEvents
{
public:
    explicit Events(AtomManager::Private *d) : d(d) {}
    void engineStateChanged(int state) override;
    void enginePacketsTransmitted(qint64 received, qint64 sent) override;
    void engineKillSwitchChanged(bool active) override;
    void engineConnectionDetails(const AtomConnectionDetails &details) override;

private:
    AtomManager::Private *d;
};

struct AtomManager::Private
{
    AtomConfiguration configuration;
    mutable std::mutex mutex; // guards the handlers, the credential, the on-demand configuration
                              // and the kill switch's last report
    StateHandler stateHandler;
    PacketsHandler packetsHandler;
    KillSwitchHandler killSwitchHandler;
    ConnectionDetailsHandler detailsHandler;
    bool killSwitchActive = false;
    AtomCredential credential;
    AtomOnDemandConfiguration onDemand;
    std::unique_ptr<AtomWorker> worker;
    std::unique_ptr<Events> events;
    AtomEngine *engine = nullptr; // lives on the worker thread

    StateHandler currentStateHandler() const
    {
        std::lock_guard lock(mutex);
        return stateHandler;
    }
    PacketsHandler currentPacketsHandler() const
    {
        std::lock_guard lock(mutex);
        return packetsHandler;
    }
};

void AtomManager::Events::engineStateChanged(int state)
{
    if (auto handler = d->currentStateHandler())
        handler(state);
}

void AtomManager::Events::enginePacketsTransmitted(qint64 received, qint64 sent)
{
    if (auto handler = d->currentPacketsHandler())
        handler(received, sent);
}

void AtomManager::Events::engineKillSwitchChanged(bool active)
{
    KillSwitchHandler handler;
    {
        std::lock_guard lock(d->mutex);
        if (d->killSwitchActive == active)
            return;
        d->killSwitchActive = active;
        handler = d->killSwitchHandler;
    }
    if (handler)
        handler(active);
}

void AtomManager::Events::engineConnectionDetails(const AtomConnectionDetails &details)
{
    ConnectionDetailsHandler handler;
    {
        std::lock_guard lock(d->mutex);
        handler = d->detailsHandler;
    }
    if (handler)
        handler(details);
}

namespace {

std::mutex s_sharedMutex;
AtomSharedInstance *s_owner = nullptr; // guarded by s_sharedMutex, as is the owner's instance

} // namespace

AtomManager::AtomManager(const AtomConfiguration &configuration)
    : AtomManager(configuration, std::make_unique<SimulatedEngine>())
{
}

AtomManager::AtomManager(const AtomConfiguration &configuration, std::unique_ptr<AtomEngine> engine)
    : d(std::make_unique<Private>())
{
    d->configuration = configuration;
    d->worker = std::make_unique<AtomWorker>(QStringLiteral("AtomSDK"));
    d->events = std::make_unique<Events>(d.get());
    d->engine = engine.release();
    d->engine->moveToThread(d->worker->thread());
    d->worker->post([d = d.get()] { d->engine->start(d->events.get(), d->configuration); });
}

AtomManager::~AtomManager()
{
    d->worker->runAndWait([d = d.get()] {
        d->engine->stop();
        delete d->engine;
        d->engine = nullptr;
    });
    d->worker.reset();
}

std::unique_ptr<AtomEngine> AtomManager::engineForLaunch(const AtomConfiguration &configuration)
{
    if (!configuration.simulatedEngineAllowed() ||
        HelperEngine::helperAnswers(configuration.helperSocketPath()))
        return std::make_unique<HelperEngine>(configuration.helperSocketPath());
    return std::make_unique<SimulatedEngine>();
}

AtomManager *AtomManager::sharedInstanceWithAtomConfiguration(const AtomConfiguration &configuration)
{
    std::lock_guard lock(s_sharedMutex);
    if (!s_owner)
        throw AtomException(QStringLiteral("AtomManagerNotOwned"),
                            QStringLiteral("Keep an AtomSharedInstance alive first."));
    if (!s_owner->m_instance)
        s_owner->m_instance = std::make_unique<AtomManager>(configuration, engineForLaunch(configuration));
    return s_owner->m_instance.get();
}

AtomManager *AtomManager::sharedInstance()
{
    std::lock_guard lock(s_sharedMutex);
    if (!s_owner || !s_owner->m_instance)
        throw AtomException(QStringLiteral("AtomManagerNotConfigured"),
                            QStringLiteral("Call sharedInstanceWithAtomConfiguration first."));
    return s_owner->m_instance.get();
}

AtomSharedInstance::AtomSharedInstance()
{
    std::lock_guard lock(s_sharedMutex);
    if (s_owner)
        throw AtomException(QStringLiteral("AtomManagerAlreadyOwned"),
                            QStringLiteral("Only one AtomSharedInstance may live at a time."));
    s_owner = this;
}

AtomSharedInstance::~AtomSharedInstance()
{
    std::unique_ptr<AtomManager> instance;
    {
        std::lock_guard lock(s_sharedMutex);
        instance = std::move(m_instance);
        s_owner = nullptr;
    }
    // Stops the SDK thread outside the lock: a handler running there may still ask for the instance.
}

AtomConfiguration AtomManager::configuration() const
{
    return d->configuration;
}

void AtomManager::setStateDidChangedHandler(StateHandler handler)
{
    std::lock_guard lock(d->mutex);
    d->stateHandler = std::move(handler);
}

void AtomManager::setOnPacketsTransmitted(PacketsHandler handler)
{
    std::lock_guard lock(d->mutex);
    d->packetsHandler = std::move(handler);
}

void AtomManager::setKillSwitchChangedHandler(KillSwitchHandler handler)
{
    std::lock_guard lock(d->mutex);
    d->killSwitchHandler = std::move(handler);
}

void AtomManager::setConnectionDetailsHandler(ConnectionDetailsHandler handler)
{
    std::lock_guard lock(d->mutex);
    d->detailsHandler = std::move(handler);
}

bool AtomManager::killSwitchActive() const
{
    std::lock_guard lock(d->mutex);
    return d->killSwitchActive;
}

void AtomManager::setAtomCredential(const AtomCredential &credential)
{
    std::lock_guard lock(d->mutex);
    d->credential = credential;
}

AtomCredential AtomManager::atomCredential() const
{
    std::lock_guard lock(d->mutex);
    return d->credential;
}

bool AtomManager::vpnAlwaysOn() const
{
    std::lock_guard lock(d->mutex);
    return d->onDemand.alwaysOnEnable();
}

void AtomManager::setVpnAlwaysOn(bool on)
{
    std::lock_guard lock(d->mutex);
    d->onDemand.setAlwaysOnEnable(on);
}

void AtomManager::setOnDemandConfiguration(const AtomOnDemandConfiguration &configuration)
{
    std::lock_guard lock(d->mutex);
    d->onDemand = configuration;
}

AtomOnDemandConfiguration AtomManager::onDemandConfiguration() const
{
    std::lock_guard lock(d->mutex);
    return d->onDemand;
}

void AtomManager::connectWithProperties(const AtomProperties &properties,
                                        std::function<void(const QString &)> completion,
                                        ErrorBlock errorBlock)
{
    AtomDialRequest request{properties, AtomCredential(), false};
    {
        std::lock_guard lock(d->mutex);
        request.credential = d->credential;
        request.alwaysOn = d->onDemand.alwaysOnEnable();
    }
    d->worker->post([d = d.get(), request, completion = std::move(completion),
                     errorBlock = std::move(errorBlock)]() mutable {
        d->engine->dial(
            request,
            [completion](const QString &text) {
                if (completion)
                    completion(text);
            },
            [errorBlock](const AtomError &error) {
                if (errorBlock)
                    errorBlock(error);
            });
    });
}

void AtomManager::cancelVPN()
{
    d->worker->post([d = d.get()] { d->engine->cancel(); });
}

void AtomManager::disconnectVPN()
{
    d->worker->post([d = d.get()] { d->engine->disconnect(); });
}

void AtomManager::updateOnDemandVpnStatusWithCompletion(std::function<void()> completion,
                                                        ErrorBlock errorBlock)
{
    const AtomOnDemandConfiguration config = onDemandConfiguration();
    d->worker->post(
        [d = d.get(), config, completion = std::move(completion), errorBlock = std::move(errorBlock)] {
            d->engine->applyOnDemand(
                config,
                [completion] {
                    if (completion)
                        completion();
                },
                [errorBlock](const AtomError &error) {
                    if (errorBlock)
                        errorBlock(error);
                });
        });
}

void AtomManager::getCountriesWithSuccess(CountriesBlock success, ErrorBlock errorBlock)
{
    d->worker->post([d = d.get(), success = std::move(success), errorBlock = std::move(errorBlock)] {
        d->engine->fetchInventory(
            [success](const AtomInventory &inventory) {
                if (success)
                    success(inventory.countries());
            },
            [errorBlock](const AtomError &error) {
                if (errorBlock)
                    errorBlock(error);
            });
    });
}

void AtomManager::getRecommendedLocation(LocationBlock success, ErrorBlock errorBlock)
{
    d->worker->post([d = d.get(), success = std::move(success), errorBlock = std::move(errorBlock)] {
        d->engine->fetchInventory(
            [success](const AtomInventory &inventory) {
                if (success)
                    success(inventory.recommendedLocation());
            },
            [errorBlock](const AtomError &error) {
                if (errorBlock)
                    errorBlock(error);
            });
    });
}

void AtomManager::getOptimizedCountriesWithSuccess(CountriesBlock success, ErrorBlock errorBlock)
{
    d->worker->post([d = d.get(), success = std::move(success), errorBlock = std::move(errorBlock)] {
        d->engine->fetchInventory(
            [success](const AtomInventory &inventory) {
                if (success)
                    success(inventory.optimizedCountries());
            },
            [errorBlock](const AtomError &error) {
                if (errorBlock)
                    errorBlock(error);
            });
    });
}

AtomEngine *AtomManager::engine() const
{
    return d->engine;
}

SimulatedEngine *AtomManager::simulatedEngine() const
{
    return qobject_cast<SimulatedEngine *>(d->engine);
}

void AtomManager::waitUntilIdle()
{
    d->worker->runAndWait([] {});
}
