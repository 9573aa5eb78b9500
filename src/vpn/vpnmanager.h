#pragma once

#include "atom/atomconnectiondetails.h"
#include "platform/platform.h"
#include "vpn/vpncredentials.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AtomCity;
class AtomCountry;
class AtomError;
class AtomManager;
class AtomProperties;
class SessionManager;
class SubscriptionService;
class VPNStateListener;
struct OstrelError;

// The one place the app controls the VPN through. Keeps a status of its own (Status, named by
// statusToString), translates the SDK's state events into it and fans every change out to the
// registered listeners and statusChanged; redials by itself after a drop (at most three times in a
// row); counts the data used on a free trial and stops the tunnel at the allowance; caches the
// SDK's country list.
//
// Operations are called on the main thread. The SDK reports on its own thread; each report is
// queued onto the main thread in the order it came, and all state lives on the main thread, so
// listeners and completions run there too. Timed steps use the platform's dispatcher.
class VPNManager : public QObject
{
    Q_OBJECT
public:
    enum Status
    {
        Disconnected = 0,
        Connecting,
        Connected,
        Disconnecting,
        Redialing,
        Paused,
        Error
    };
    Q_ENUM(Status)

    // Answers the SDK manager to bind to; may raise AtomException when the SDK is not ready.
    using SdkProvider = std::function<AtomManager *()>;
    using CountriesCompletion = std::function<void(const QList<AtomCountry> &)>;
    using LocationCompletion =
        std::function<void(const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city)>;

    static constexpr char kErrorDomain[] = "VPNManager";
    static constexpr std::int64_t kDialSettleMs = 1500;
    static constexpr std::int64_t kReconnectDelayMs = 2000;
    static constexpr int kMaxAutoReconnects = 3;
    static constexpr std::int64_t kCountriesCacheMs = 3600 * 1000;
    static constexpr double kDefaultTrialAllowanceBytes = 5'000'000'000.0;
    // The trial counter lives in memory while a tunnel runs and is saved when either bound is
    // reached, so a crash loses less than a minute and less than this many bytes of counting.
    static constexpr std::int64_t kTrialSaveIntervalMs = 60'000;
    static constexpr double kTrialSaveStepBytes = 50'000'000.0;

    VPNManager(const Platform &platform, SessionManager *session, SubscriptionService *subscriptions,
               SdkProvider sdk, QObject *parent = nullptr);
    ~VPNManager() override;

    // Binds to the SDK and installs its state and packet handlers; completes at once with true, or
    // false when the SDK raised.
    void initializeWithCompletion(const std::function<void(bool success)> &completion);
    // Stored only when both user name and password are non-empty.
    void configureCredentials(const VPNCredentials &credentials);
    // Hands the pair to the bound SDK at once (screens never talk to the SDK themselves); nothing
    // before binding.
    void setSdkCredential(const VPNCredentials &credentials);
    // The name the SDK gives its own tunnel interface, "" before binding or when it names none.
    QString vpnInterfaceName() const;
    // Adds the listener once; it is held weakly.
    void addStateListener(VPNStateListener *listener);
    Status getCurrentStatus() const { return m_currentStatus; }
    // The kill switch is in place while no tunnel is up: nothing reaches the network.
    bool isKillSwitchBlocking() const { return m_killSwitchBlocking; }
    // What the SDK says the current dial or tunnel really uses (its protocol may differ from the
    // one the user chose); none before the SDK tells and once the VPN is down again.
    std::optional<AtomConnectionDetails> connectionDetails() const { return m_connectionDetails; }

    // Dials; while connected it disconnects instead, while connecting it does nothing.
    void connectWithProperties(const AtomProperties &properties);
    // Tears the tunnel down (kill switch off first); status 0 follows the SDK's report.
    void disconnect();
    // Abandons a dial in progress; otherwise only withdraws the wish to be connected.
    void cancel();
    // Turns the kill switch off (the setting too) and has the system lift it now, so traffic
    // flows again without a tunnel.
    void releaseKillSwitch();
    // Redials what was last asked for when a connection is still wanted and none is up or being
    // set up. Answers whether it dialled.
    bool reconnectIfIntended();

    // The SDK's countries, served from a cache for an hour. A cached answer comes at once, inside the
    // call; a fresh one later on the main thread (empty when the SDK failed).
    void getCountriesWithCompletion(CountriesCompletion completion);
    // The suggested location, on the main thread: the SDK's recommendation, else the first optimized
    // country without a city, else neither.
    void getRecommendedLocationWithCompletion(LocationCompletion completion);

    static QString statusToString(int code);
    static OstrelError makeError(int code, const QString &description);
    // The user-defaults key of the trial data counter for an e-mail ("unknown" when empty).
    static QString trialDataKey(const QString &email);

    // Saves the trial data counter now when it holds counting not yet saved. Happens by itself on
    // every status other than connected and before each dial; the application calls it when it
    // quits.
    void saveTrialData();
    // Bytes used on the trial by the signed-in user so far, saved or not.
    double trialDataUsed() const;

    bool wantsConnection() const { return m_wantsConnection; }
    // The display name of the protocol the last dial asked for, "" when it left the choice to the
    // SDK or nothing was dialled yet. Protocol switching is off, so it is what the tunnel runs.
    QString dialledProtocolName() const;
    int autoReconnectAttempts() const { return m_autoReconnectAttempts; }
    std::optional<VPNCredentials> credentials() const { return m_credentials; }

signals:
    // The status moved to a new value; an unchanged status emits nothing. Main thread, in the order
    // the changes happened, after the listeners have heard onStateChange.
    void statusChanged(VPNManager::Status status);
    // The "OstrelTrialDataLimitReached" notice: the trial allowance is used up and the tunnel was
    // told to stop. Emitted on the main thread, on a later turn than the packet report that caused it.
    void trialDataLimitReached();
    // isKillSwitchBlocking() changed. Main thread.
    void killSwitchBlockingChanged(bool blocking);
    // connectionDetails() changed. Main thread.
    void connectionDetailsChanged();

private:
    struct Bridge;
    struct ListenerEntry
    {
        VPNStateListener *listener;
        std::weak_ptr<void> lifetime;
    };

    void setCurrentStatus(Status code);
    void setKillSwitchActive(bool active);
    void setConnectionDetails(const std::optional<AtomConnectionDetails> &details);
    void updateKillSwitchBlocking();
    void handleSdkState(int event);
    void handleDialCompleted(std::uint64_t dial);
    void handleDialError(const AtomError &error);
    void trackPacketsReceived(double received, double sent);
    void saveTrialDataIfDue();
    void scheduleAutoReconnectIfNeeded();
    void stopTunnel();
    void fallBackToOptimizedCountry(const LocationCompletion &completion);

    void forEachListener(const std::function<void(VPNStateListener &)> &fn);
    void notifyConnecting();
    void notifyConnected();
    void notifyDisconnecting();
    void notifyDisconnected();
    void notifyDialError(const OstrelError &error);

    Platform m_platform;
    SessionManager *m_session;
    SubscriptionService *m_subscriptions;
    SdkProvider m_sdk;
    std::shared_ptr<Bridge> m_bridge;

    bool m_wantsConnection = false;
    // A dial was cancelled and reported down; the SDK's own teardown events for it are still to come.
    bool m_cancelledTeardown = false;
    AtomManager *m_atomManager = nullptr;
    QList<ListenerEntry> m_stateListeners;
    Status m_currentStatus = Disconnected;
    bool m_killSwitchActive = false; // as the SDK last reported it
    bool m_killSwitchBlocking = false;
    std::optional<AtomConnectionDetails> m_connectionDetails;
    std::optional<VPNCredentials> m_credentials;
    std::unique_ptr<QList<AtomCountry>> m_cachedCountries; // null until the first list arrives
    std::optional<std::int64_t> m_countriesCacheTime;      // monotonic ms
    std::unique_ptr<AtomProperties> m_lastProperties;
    int m_autoReconnectAttempts = 0;
    double m_sessionBytesSeen = 0;
    // The trial data counter under m_trialKey ("" until a tunnel counts): its value and how much of
    // it is not saved yet, since the last save at m_trialSavedAtMs (monotonic).
    QString m_trialKey;
    double m_trialBytes = 0;
    double m_trialUnsavedBytes = 0;
    std::int64_t m_trialSavedAtMs = 0;
    std::uint64_t m_dialSerial = 0; // one per dial, so a late completion of an older dial is ignored
};
