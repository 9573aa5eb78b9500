#pragma once

#include "atom/atomconnectiondetails.h"
#include "atom/atomcredential.h"
#include "atom/atomerror.h"
#include "atom/atomondemandconfiguration.h"
#include "atom/atomproperties.h"

#include <QObject>

#include <functional>

class AtomConfiguration;
class AtomInventory;

// Where an engine reports what its tunnel does. Called on the SDK thread.
class AtomEngineEvents
{
public:
    virtual ~AtomEngineEvents() = default;
    // 1 disconnected, 2 connecting, 3 connected, 4 reasserting, 5 disconnecting.
    virtual void engineStateChanged(int state) = 0;
    // Byte totals of the running tunnel.
    virtual void enginePacketsTransmitted(qint64 received, qint64 sent) = 0;
    // Whether the system's kill switch is in place now, tunnel or not. Sent when the engine
    // learns it and on every change; an engine without one never calls it.
    virtual void engineKillSwitchChanged(bool active) { (void)active; }
    // What a dial really uses (server and protocol), once the engine has picked it; before the
    // dial's 3. An engine that cannot tell never calls it.
    virtual void engineConnectionDetails(const AtomConnectionDetails &details) { (void)details; }
};

struct AtomDialRequest
{
    AtomProperties properties;
    AtomCredential credential;
    bool alwaysOn = false;
};

// The part of the SDK that runs tunnels. AtomManager owns one, moves it to the SDK thread and
// calls every operation there; each callback passed in must be called exactly once, on that thread
// (a cancelled dial may drop its callbacks). State changes go to the events sink given to start().
class AtomEngine : public QObject
{
    Q_OBJECT
public:
    using ErrorBlock = std::function<void(const AtomError &)>;

    ~AtomEngine() override = default;

    virtual void start(AtomEngineEvents *events, const AtomConfiguration &configuration) = 0;
    // Called once before the engine is destroyed, on the SDK thread.
    virtual void stop() {}

    // Brings a tunnel up: reports 2 then 3 and calls completion, or calls failed.
    virtual void dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
                      ErrorBlock failed) = 0;
    // Abandons a dial (or stops a tunnel); ends with 1.
    virtual void cancel() = 0;
    // Stops the tunnel; 5 then 1, or just 1 when nothing runs.
    virtual void disconnect() = 0;
    virtual void applyOnDemand(const AtomOnDemandConfiguration &configuration,
                               std::function<void()> completion, ErrorBlock failed) = 0;
    virtual void fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed) = 0;
};
