#pragma once

#include "atom/atomconfiguration.h"
#include "atom/atomconnectiondetails.h"
#include "atom/atomcountry.h"
#include "atom/atomcredential.h"
#include "atom/atomerror.h"
#include "atom/atomlocation.h"
#include "atom/atomondemandconfiguration.h"
#include "atom/atomproperties.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

class AtomEngine;
class SimulatedEngine;

// The SDK's entry point: runs the tunnel, reports its state and lists the servers.
//
// Every operation may be called from any thread and returns at once; the work happens on the SDK's
// own thread, and every handler and callback (state, packets, dial completion and errors, list
// results) is called on that thread, never on the caller's. Callers hop to their own thread.
class AtomManager
{
public:
    using StateHandler = std::function<void(int state)>; // 1 disconnected .. 5 disconnecting
    using PacketsHandler = std::function<void(qint64 received, qint64 sent)>;
    using KillSwitchHandler = std::function<void(bool active)>;
    using ConnectionDetailsHandler = std::function<void(const AtomConnectionDetails &)>;
    using ErrorBlock = std::function<void(const AtomError &)>;
    using CountriesBlock = std::function<void(const QList<AtomCountry> &)>;
    using LocationBlock = std::function<void(const std::optional<AtomLocation> &)>;

    enum State
    {
        Disconnected = 1,
        Connecting = 2,
        Connected = 3,
        Reasserting = 4,
        Disconnecting = 5
    };

    // For tests and tools; the app uses the shared instance. The first form runs the simulated engine.
    explicit AtomManager(const AtomConfiguration &configuration);
    AtomManager(const AtomConfiguration &configuration, std::unique_ptr<AtomEngine> engine);
    ~AtomManager();
    AtomManager(const AtomManager &) = delete;
    AtomManager &operator=(const AtomManager &) = delete;

    // The engine a launch runs: the helper's when it answers on the configured socket; otherwise
    // the simulated one where allowed, else the helper's anyway (its dials then fail clearly).
    static std::unique_ptr<AtomEngine> engineForLaunch(const AtomConfiguration &configuration);

    // Creates the shared manager on the first call, with engineForLaunch(), owned by the living
    // AtomSharedInstance; later calls return it unchanged. Raises AtomException without an owner.
    static AtomManager *sharedInstanceWithAtomConfiguration(const AtomConfiguration &configuration);
    // The shared manager. Raises AtomException when it has not been configured yet.
    static AtomManager *sharedInstance();

    AtomConfiguration configuration() const;

    void setStateDidChangedHandler(StateHandler handler);
    void setOnPacketsTransmitted(PacketsHandler handler);
    // Whether the kill switch is in place on the system now (it may hold traffic with no tunnel
    // up), as the engine last reported it; the handler hears each change.
    void setKillSwitchChangedHandler(KillSwitchHandler handler);
    bool killSwitchActive() const;
    // What a dial really uses (server, protocol), heard before its connected state; engines that
    // cannot tell send nothing.
    void setConnectionDetailsHandler(ConnectionDetailsHandler handler);
    void setAtomCredential(const AtomCredential &credential);
    AtomCredential atomCredential() const;

    // The kill switch. Takes effect at the next dial or updateOnDemandVpnStatusWithCompletion.
    bool vpnAlwaysOn() const;
    void setVpnAlwaysOn(bool on);
    void setOnDemandConfiguration(const AtomOnDemandConfiguration &configuration);
    AtomOnDemandConfiguration onDemandConfiguration() const;

    // Dials with the current credential. Reports 2 (connecting), then either 3 (connected) and
    // completion, or errorBlock followed by 1.
    void connectWithProperties(const AtomProperties &properties,
                               std::function<void(const QString &)> completion, ErrorBlock errorBlock);
    // Stop dialling or the tunnel; both report 1 at the end (5 first when something was running).
    void cancelVPN();
    void disconnectVPN();
    // Applies the on-demand configuration (and the kill switch) to the system; one of the two runs.
    void updateOnDemandVpnStatusWithCompletion(std::function<void()> completion, ErrorBlock errorBlock);

    void getCountriesWithSuccess(CountriesBlock success, ErrorBlock errorBlock);
    // Answers the service's suggestion, or nothing when it has none.
    void getRecommendedLocation(LocationBlock success, ErrorBlock errorBlock);
    // Countries that perform best right now, best first.
    void getOptimizedCountriesWithSuccess(CountriesBlock success, ErrorBlock errorBlock);

    // The engine behind this manager, and the simulated one when that is what runs (for the test
    // and demo controls: drop the tunnel, refuse the next dial, slow teardown).
    AtomEngine *engine() const;
    SimulatedEngine *simulatedEngine() const;
    // Blocks until the SDK thread has handled everything queued before this call (timers that are
    // still pending are not waited for). For tests.
    void waitUntilIdle();

private:
    class Events;
    struct Private;
    std::unique_ptr<Private> d;
};

// The owner of the shared manager: the one sharedInstanceWithAtomConfiguration makes while this
// lives belongs to it and is destroyed with it, so the SDK thread stops while the application
// still runs. At most one lives at a time; the application keeps it for its whole run.
class AtomSharedInstance
{
public:
    AtomSharedInstance();
    ~AtomSharedInstance();
    AtomSharedInstance(const AtomSharedInstance &) = delete;
    AtomSharedInstance &operator=(const AtomSharedInstance &) = delete;

private:
    friend class AtomManager;
    std::unique_ptr<AtomManager> m_instance;
};
