#include "vpn/vpnmanager.h"

#include "atom/atomcity.h"
#include "atom/atomcountry.h"
#include "atom/atomcredential.h"
#include "atom/atomerror.h"
#include "atom/atomexception.h"
#include "atom/atomlocation.h"
#include "atom/atommanager.h"
#include "atom/atomproperties.h"
#include "platform/clock.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "platform/userdefaults.h"
#include "vpn/vpnstatelistener.h"
#include "platform/settingskeys.h"

#include <deque>
#include <mutex>
#include <utility>

namespace {


OstrelError fromSdk(const AtomError &error)
{
    return OstrelError{error.domain(), error.code(), error.description()};
}

} // namespace

// Carries SDK reports from the SDK's thread onto the main thread, in the order they came. Reports
// wait in a queue of the bridge's own under a standard mutex (so the hand-off is visible to race
// checkers, which cannot see inside Qt's event queue); the dispatcher only wakes the main thread,
// once per report. SDK handlers hold the bridge, not the manager: reports that arrive after the
// manager is gone are dropped.
struct VPNManager::Bridge : std::enable_shared_from_this<Bridge>
{
    using Report = std::function<void(VPNManager &)>;

    std::mutex mutex;
    VPNManager *target = nullptr; // cleared on the main thread when the manager dies
    Dispatcher *dispatcher = nullptr;
    std::deque<Report> queue;

    static void post(const std::shared_ptr<Bridge> &bridge, Report report)
    {
        bridge->push(std::move(report));
    }

    void push(Report report)
    {
        std::lock_guard lock(mutex);
        if (!target)
            return;
        queue.push_back(std::move(report));
        // Weak: a wake that comes after the bridge is gone does nothing, and a dispatcher that
        // never runs its queue (torn down first) leaves no cycle behind.
        std::weak_ptr<Bridge> weak = weak_from_this();
        dispatcher->post([weak] {
            if (std::shared_ptr<Bridge> bridge = weak.lock())
                bridge->runNext();
        });
    }

    // Main thread.
    void runNext()
    {
        Report report;
        VPNManager *manager = nullptr;
        {
            std::lock_guard lock(mutex);
            if (!queue.empty()) {
                report = std::move(queue.front());
                queue.pop_front();
            }
            manager = target;
        }
        if (report && manager)
            report(*manager);
    }
};

VPNManager::VPNManager(const Platform &platform, SessionManager *session, SubscriptionService *subscriptions,
                       SdkProvider sdk, QObject *parent)
    : QObject(parent), m_platform(platform), m_session(session), m_subscriptions(subscriptions),
      m_sdk(std::move(sdk)), m_bridge(std::make_shared<Bridge>())
{
    m_bridge->target = this;
    m_bridge->dispatcher = platform.dispatcher;
}

VPNManager::~VPNManager()
{
    std::deque<Bridge::Report> unrun; // may hold the bridge itself; released outside the lock
    std::lock_guard lock(m_bridge->mutex);
    m_bridge->target = nullptr;
    unrun.swap(m_bridge->queue);
}

QString VPNManager::dialledProtocolName() const
{
    if (!m_lastProperties || !m_lastProperties->protocol())
        return QString();
    return m_lastProperties->protocol()->name();
}

QString VPNManager::statusToString(int code)
{
    switch (code) {
    case Connecting:
        return QStringLiteral("CONNECTING");
    case Connected:
        return QStringLiteral("CONNECTED");
    case Disconnecting:
        return QStringLiteral("DISCONNECTING");
    case Redialing:
        return QStringLiteral("REDIALING");
    case Paused:
        return QStringLiteral("PAUSED");
    case Error:
        return QStringLiteral("ERROR");
    default:
        return QStringLiteral("DISCONNECTED");
    }
}

OstrelError VPNManager::makeError(int code, const QString &description)
{
    return OstrelError{QString::fromLatin1(kErrorDomain), code, description};
}

QString VPNManager::trialDataKey(const QString &email)
{
    return SettingsKeys::TrialDataUsedPrefix + (email.isEmpty() ? QStringLiteral("unknown") : email);
}

// --- binding -------------------------------------------------------------------------------

void VPNManager::initializeWithCompletion(const std::function<void(bool)> &completion)
{
    bool ok = false;
    try {
        AtomManager *atom = m_sdk ? m_sdk() : nullptr;
        if (atom) {
            m_atomManager = atom;
            std::shared_ptr<Bridge> bridge = m_bridge;
            atom->setStateDidChangedHandler([bridge](int event) {
                Bridge::post(bridge, [event](VPNManager &m) { m.handleSdkState(event); });
            });
            atom->setOnPacketsTransmitted([bridge](qint64 received, qint64 sent) {
                Bridge::post(bridge, [received, sent](VPNManager &m) {
                    m.trackPacketsReceived(double(received), double(sent));
                });
            });
            atom->setKillSwitchChangedHandler([bridge](bool active) {
                Bridge::post(bridge, [active](VPNManager &m) { m.setKillSwitchActive(active); });
            });
            atom->setConnectionDetailsHandler([bridge](const AtomConnectionDetails &details) {
                Bridge::post(bridge, [details](VPNManager &m) { m.setConnectionDetails(details); });
            });
            // Reports queued before the handler was in place are in this answer already.
            setKillSwitchActive(atom->killSwitchActive());
            ok = true;
        }
    } catch (const AtomException &) {
        ok = false;
    }
    if (completion)
        completion(ok);
}

void VPNManager::configureCredentials(const VPNCredentials &credentials)
{
    if (credentials.isComplete())
        m_credentials = credentials;
}

void VPNManager::setSdkCredential(const VPNCredentials &credentials)
{
    if (m_atomManager)
        m_atomManager->setAtomCredential(
            AtomCredential::initWithUsername(credentials.username(), credentials.password()));
}

QString VPNManager::vpnInterfaceName() const
{
    return m_atomManager ? m_atomManager->configuration().vpnInterfaceName() : QString();
}

// --- listeners -----------------------------------------------------------------------------

void VPNManager::addStateListener(VPNStateListener *listener)
{
    if (!listener)
        return;
    m_stateListeners.removeIf([](const ListenerEntry &e) { return e.lifetime.expired(); });
    for (const ListenerEntry &e : std::as_const(m_stateListeners))
        if (e.listener == listener)
            return;
    m_stateListeners.append(ListenerEntry{listener, listener->lifetime()});
}

void VPNManager::forEachListener(const std::function<void(VPNStateListener &)> &fn)
{
    // A snapshot: listeners added while notifying hear the next event; one destroyed by an earlier
    // listener's reaction is skipped.
    const QList<ListenerEntry> snapshot = m_stateListeners;
    for (const ListenerEntry &e : snapshot) {
        if (auto alive = e.lifetime.lock())
            fn(*e.listener);
    }
}

void VPNManager::notifyConnecting()
{
    forEachListener([](VPNStateListener &l) { l.onConnecting(); });
}

void VPNManager::notifyConnected()
{
    forEachListener([this](VPNStateListener &l) { l.onConnectedWithConnectionDetails(m_connectionDetails); });
}

void VPNManager::notifyDisconnecting()
{
    forEachListener([](VPNStateListener &l) { l.onDisconnecting(std::nullopt); });
}

void VPNManager::notifyDisconnected()
{
    forEachListener([](VPNStateListener &l) { l.onDisconnectedWithConnectionDetails(std::nullopt); });
}

void VPNManager::notifyDialError(const OstrelError &error)
{
    forEachListener([&error](VPNStateListener &l) { l.onDialErrorWithError(error, std::nullopt); });
}

void VPNManager::setCurrentStatus(Status code)
{
    if (code != Connected)
        saveTrialData();
    if (code == Connected)
        m_autoReconnectAttempts = 0;
    // A tunnel that is down uses nothing; the next dial is told its own.
    if (code == Disconnected || code == Error)
        setConnectionDetails(std::nullopt);
    if (code == m_currentStatus)
        return;
    m_currentStatus = code;
    const QString name = statusToString(code);
    forEachListener([&name](VPNStateListener &l) { l.onStateChange(name); });
    emit statusChanged(code);
    updateKillSwitchBlocking();
}

void VPNManager::setConnectionDetails(const std::optional<AtomConnectionDetails> &details)
{
    if (details == m_connectionDetails)
        return;
    m_connectionDetails = details;
    emit connectionDetailsChanged();
}

void VPNManager::setKillSwitchActive(bool active)
{
    m_killSwitchActive = active;
    updateKillSwitchBlocking();
}

void VPNManager::updateKillSwitchBlocking()
{
    const bool blocking = m_killSwitchActive && m_currentStatus != Connected;
    if (blocking == m_killSwitchBlocking)
        return;
    m_killSwitchBlocking = blocking;
    emit killSwitchBlockingChanged(blocking);
}

void VPNManager::releaseKillSwitch()
{
    m_platform.defaults->setValue(SettingsKeys::KillSwitch, false);
    if (!m_atomManager)
        return;
    m_atomManager->setVpnAlwaysOn(false);
    // The SDK reports the kill switch gone when the system has lifted it; a refusal leaves it.
    m_atomManager->updateOnDemandVpnStatusWithCompletion({}, {});
}

// --- SDK events ----------------------------------------------------------------------------

void VPNManager::handleSdkState(int event)
{
    switch (event) {
    case AtomManager::Disconnected:
        // The end of a cancelled dial's teardown: reported as disconnected when it was cancelled,
        // and perhaps already followed by a new dial that this must not end.
        if (std::exchange(m_cancelledTeardown, false))
            break;
        setCurrentStatus(Disconnected);
        notifyDisconnected();
        scheduleAutoReconnectIfNeeded();
        break;
    case AtomManager::Connecting:
        if (m_wantsConnection) {
            setCurrentStatus(Connecting);
            notifyConnecting();
        } else if (m_atomManager) {
            // A connection nobody asked for (the system or an on-demand rule started it).
            m_atomManager->cancelVPN();
        }
        break;
    case AtomManager::Connected:
        m_cancelledTeardown = false;
        setCurrentStatus(Connected);
        notifyConnected();
        break;
    case AtomManager::Disconnecting:
        if (m_cancelledTeardown)
            break;
        setCurrentStatus(Disconnecting);
        notifyDisconnecting();
        break;
    default:
        break; // reasserting and unknown events change nothing
    }
}

// --- dialling ------------------------------------------------------------------------------

void VPNManager::connectWithProperties(const AtomProperties &properties)
{
    if (m_currentStatus == Connected) {
        disconnect();
        return;
    }
    if (m_currentStatus == Connecting)
        return;
    if (!m_credentials) {
        notifyDialError(makeError(401, QStringLiteral("Authentication credentials not set")));
        return;
    }
    if (!m_atomManager) {
        notifyDialError(makeError(500, QStringLiteral("VPN SDK not initialized")));
        return;
    }

    m_lastProperties = std::make_unique<AtomProperties>(properties);
    setConnectionDetails(std::nullopt);
    m_wantsConnection = true;
    m_sessionBytesSeen = 0;
    // Each tunnel counts on from the stored value.
    saveTrialData();
    m_trialKey.clear();
    const std::uint64_t dial = ++m_dialSerial;
    setCurrentStatus(Connecting);
    notifyConnecting();
    m_atomManager->setAtomCredential(
        AtomCredential::initWithUsername(m_credentials->username(), m_credentials->password()));
    m_atomManager->setVpnAlwaysOn(m_platform.defaults->boolForKey(SettingsKeys::KillSwitch));

    std::shared_ptr<Bridge> bridge = m_bridge;
    m_atomManager->connectWithProperties(
        properties,
        [bridge, dial](const QString &) {
            Bridge::post(bridge, [dial](VPNManager &m) {
                m.m_platform.dispatcher->after(kDialSettleMs, &m,
                                               [&m, dial] { m.handleDialCompleted(dial); });
            });
        },
        [bridge](const AtomError &error) {
            Bridge::post(bridge, [error](VPNManager &m) { m.handleDialError(error); });
        });
}

void VPNManager::handleDialCompleted(std::uint64_t dial)
{
    // The SDK has dialled; if its own "connected" has not come yet, take the completion for it. Only
    // while this same dial is still connecting: a tunnel cancelled, dropped or replaced in the
    // meantime must not be reported as up.
    if (dial != m_dialSerial || m_currentStatus != Connecting)
        return;
    setCurrentStatus(Connected);
    notifyConnected();
}

void VPNManager::handleDialError(const AtomError &error)
{
    m_wantsConnection = false;
    setCurrentStatus(Error);
    notifyDialError(fromSdk(error));
}

// --- tear-down -----------------------------------------------------------------------------

void VPNManager::disconnect()
{
    m_wantsConnection = false;
    if (m_currentStatus == Disconnected || m_currentStatus == Disconnecting)
        return;
    setCurrentStatus(Disconnecting);
    notifyDisconnecting();
    stopTunnel();
}

void VPNManager::stopTunnel()
{
    if (!m_atomManager)
        return;
    if (!m_atomManager->vpnAlwaysOn()) {
        m_atomManager->disconnectVPN();
        return;
    }
    // With the kill switch on the system would keep traffic blocked (or bring the tunnel back);
    // switch it off and let the system take that in before stopping the tunnel.
    m_atomManager->setVpnAlwaysOn(false);
    std::shared_ptr<Bridge> bridge = m_bridge;
    auto stop = [bridge] {
        Bridge::post(bridge, [](VPNManager &m) {
            if (m.m_atomManager)
                m.m_atomManager->disconnectVPN();
        });
    };
    m_atomManager->updateOnDemandVpnStatusWithCompletion(stop, [stop](const AtomError &) { stop(); });
}

void VPNManager::cancel()
{
    m_wantsConnection = false;
    if (m_currentStatus != Connecting)
        return;
    if (m_atomManager) {
        m_atomManager->cancelVPN();
        m_cancelledTeardown = true;
    }
    setCurrentStatus(Disconnected);
    notifyDisconnected();
}

// --- reconnects ----------------------------------------------------------------------------

void VPNManager::scheduleAutoReconnectIfNeeded()
{
    if (!m_wantsConnection || !m_lastProperties || m_autoReconnectAttempts >= kMaxAutoReconnects)
        return;
    ++m_autoReconnectAttempts;
    m_platform.dispatcher->after(kReconnectDelayMs, this, [this] { reconnectIfIntended(); });
}

bool VPNManager::reconnectIfIntended()
{
    if (!m_wantsConnection || !m_lastProperties || m_currentStatus == Connecting ||
        m_currentStatus == Connected)
        return false;
    const AtomProperties properties = *m_lastProperties;
    connectWithProperties(properties);
    return true;
}

// --- trial data ----------------------------------------------------------------------------

void VPNManager::trackPacketsReceived(double received, double sent)
{
    const double total = received + sent;
    const double delta = total - m_sessionBytesSeen;
    m_sessionBytesSeen = total;
    if (delta <= 0) {
        saveTrialDataIfDue();
        return;
    }
    const std::optional<OstrelSubscription> subscription =
        m_subscriptions ? m_subscriptions->cached() : std::nullopt;
    if (!subscription || !subscription->isTrial)
        return;

    // Reports may come every second; writing the settings file each time would keep the disk and
    // the app awake for nothing. The count is kept here and saved now and then.
    const QString key = trialDataKey(m_session ? m_session->getUserEmail() : QString());
    if (key != m_trialKey) {
        saveTrialData();
        m_trialKey = key;
        m_trialBytes = m_platform.defaults->doubleForKey(key);
        m_trialSavedAtMs = m_platform.clock->monotonicMs();
    }
    m_trialBytes += delta;
    m_trialUnsavedBytes += delta;
    const double used = m_trialBytes;

    const double allowance = subscription->dataLimitGB > 0 ? subscription->dataLimitGB * 1'000'000'000.0
                                                           : kDefaultTrialAllowanceBytes;
    if (used >= allowance && m_currentStatus == Connected) {
        disconnect(); // saves the counter on its way down
        m_platform.dispatcher->post(this, [this] { emit trialDataLimitReached(); });
        return;
    }
    if (m_currentStatus != Connected)
        saveTrialData(); // a late report of a tunnel already going
    else
        saveTrialDataIfDue();
}

double VPNManager::trialDataUsed() const
{
    const QString key = trialDataKey(m_session ? m_session->getUserEmail() : QString());
    return key == m_trialKey ? m_trialBytes : m_platform.defaults->doubleForKey(key);
}

void VPNManager::saveTrialDataIfDue()
{
    if (m_trialUnsavedBytes >= kTrialSaveStepBytes ||
        (m_trialUnsavedBytes > 0 &&
         m_platform.clock->monotonicMs() - m_trialSavedAtMs >= kTrialSaveIntervalMs))
        saveTrialData();
}

void VPNManager::saveTrialData()
{
    if (m_trialKey.isEmpty() || m_trialUnsavedBytes <= 0)
        return;
    m_platform.defaults->setValue(m_trialKey, m_trialBytes);
    // Now, not on a later turn: this may be the last thing the process does.
    m_platform.defaults->synchronize();
    m_trialUnsavedBytes = 0;
    m_trialSavedAtMs = m_platform.clock->monotonicMs();
}

// --- server lists --------------------------------------------------------------------------

void VPNManager::getCountriesWithCompletion(CountriesCompletion completion)
{
    // An empty list is never served from the cache: callers retry until they get countries.
    if (m_cachedCountries && !m_cachedCountries->isEmpty() && m_countriesCacheTime &&
        m_platform.clock->monotonicMs() - *m_countriesCacheTime < kCountriesCacheMs) {
        if (completion)
            completion(*m_cachedCountries);
        return;
    }
    if (!m_atomManager) {
        m_platform.dispatcher->post(this, [completion] {
            if (completion)
                completion({});
        });
        return;
    }
    std::shared_ptr<Bridge> bridge = m_bridge;
    m_atomManager->getCountriesWithSuccess(
        [bridge, completion](const QList<AtomCountry> &countries) {
            Bridge::post(bridge, [completion, countries](VPNManager &m) {
                m.m_cachedCountries = std::make_unique<QList<AtomCountry>>(countries);
                m.m_countriesCacheTime = m.m_platform.clock->monotonicMs();
                if (completion)
                    completion(countries);
            });
        },
        [bridge, completion](const AtomError &) {
            Bridge::post(bridge, [completion](VPNManager &) {
                if (completion)
                    completion({});
            });
        });
}

void VPNManager::getRecommendedLocationWithCompletion(LocationCompletion completion)
{
    if (!m_atomManager) {
        m_platform.dispatcher->post(this, [completion] {
            if (completion)
                completion(std::nullopt, std::nullopt);
        });
        return;
    }
    std::shared_ptr<Bridge> bridge = m_bridge;
    m_atomManager->getRecommendedLocation(
        [bridge, completion](const std::optional<AtomLocation> &location) {
            Bridge::post(bridge, [completion, location](VPNManager &m) {
                if (location && location->country()) {
                    if (completion)
                        completion(location->country(), location->city());
                    return;
                }
                m.fallBackToOptimizedCountry(completion);
            });
        },
        [bridge, completion](const AtomError &) {
            Bridge::post(bridge, [completion](VPNManager &) {
                if (completion)
                    completion(std::nullopt, std::nullopt);
            });
        });
}

void VPNManager::fallBackToOptimizedCountry(const LocationCompletion &completion)
{
    std::shared_ptr<Bridge> bridge = m_bridge;
    m_atomManager->getOptimizedCountriesWithSuccess(
        [bridge, completion](const QList<AtomCountry> &countries) {
            Bridge::post(bridge, [completion, countries](VPNManager &) {
                if (!completion)
                    return;
                if (countries.isEmpty())
                    completion(std::nullopt, std::nullopt);
                else
                    completion(countries.first(), std::nullopt);
            });
        },
        [bridge, completion](const AtomError &) {
            Bridge::post(bridge, [completion](VPNManager &) {
                if (completion)
                    completion(std::nullopt, std::nullopt);
            });
        });
}
