#pragma once

#include "atom/atomcity.h"
#include "atom/atomcountry.h"
#include "connect/connectlook.h"
#include "connect/renderstate.h"
#include "platform/platform.h"
#include "vpn/vpnmanager.h"
#include "vpn/vpnstatelistener.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class AppActions;
class NetworkWatch;
class SessionManager;
struct NetworkPath;
struct OstrelError;

// The connect screen's logic without its widgets: the user's location choice and the app's copy of
// the server countries, the remembered locations, the dial through VPNManager (a change of location
// while connected included), auto-connect on launch and on joining Wi-Fi, the tunnel address, the
// failure reasons and the service message's reporting. The screen owns it; the Locations pane and
// the menu-bar item talk to it.
//
// Main thread only. VPN events are handled on a later turn of the main queue; timed steps go
// through the platform's dispatcher; delayed work and completions hold the controller weakly.
class ConnectController : public QObject, public VPNStateListener
{
    Q_OBJECT
public:
    using CountriesCallback = std::function<void(const QList<AtomCountry> &)>;

    // What the Wi-Fi monitor last said; auto-connect goes on only from Unusable to Usable.
    enum class WifiState
    {
        Unknown,
        Unusable,
        Usable
    };
    Q_ENUM(WifiState)

    // What the controller asks of the world around it. Every hook is optional.
    struct Dependencies
    {
        SessionManager *session = nullptr; // required
        VPNManager *vpn = nullptr;         // required
        // The network path monitor (also asked which interfaces are up); required, started by the
        // controller. wifiMonitor: whose Wi-Fi reports drive the auto-connect; null: monitor's.
        NetworkWatch *monitor = nullptr;
        NetworkWatch *wifiMonitor = nullptr;
        // Sections of the shell, the upgrade and the system extension. Null: nothing is asked.
        AppActions *app = nullptr;
        // A required update blocks dialling; the prompt offers it instead. Empty: no gate.
        std::function<bool()> updateRequired;
        std::function<void()> promptUpdate;
        // Whether the VPN permission primer has to come first, and how it is shown: `onContinue`
        // runs when the user goes on. Empty: no primer.
        std::function<void(std::function<void()> onContinue)> presentPermissionPrimer;
        // What became of a service message ("opened" or "dismissed").
        std::function<void(const QJsonValue &messageId, const QString &action)> reportMessage;
    };

    ConnectController(const Platform &platform, const Dependencies &dependencies, QObject *parent = nullptr);
    ~ConnectController() override;

    // Registers with the VPN manager, binds it, loads the countries and watches the network.
    void start();

    // ---- operations
    void quickConnect();
    void connectToCountry(const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city);
    void connectFastest();
    void powerTapped();
    void locationTapped();
    // The callback gets the country list at once when it is there, otherwise when it first arrives.
    void whenCountriesLoaded(CountriesCallback callback);
    // The service message on show; the screen shows it as a banner (messageChanged).
    void showMessage(const QJsonObject &message);
    void messageAction();
    void messageDismiss();
    // Upgrade chosen in the trial data limit alert.
    void showUpgrade();
    // Brings the state that follows from the render state up to date (the connection's start, the
    // tunnel address) and announces it; the screen calls it whenever it comes into view.
    void refresh();

    // ---- state
    ConnectRules::RenderState renderState() const;
    ConnectState state() const;
    std::optional<AtomCountry> selectedCountry() const { return m_selectedCountry; }
    std::optional<AtomCity> selectedCity() const { return m_selectedCity; }
    std::optional<AtomCountry> smartCountry() const { return m_smartCountry; }
    std::optional<AtomCity> smartCity() const { return m_smartCity; }
    QList<AtomCountry> countries() const { return m_countries; }
    bool isSwitchingLocation() const { return m_isSwitchingLocation; }
    std::int64_t switchGeneration() const { return m_switchGeneration; }
    bool failed() const { return m_failed; }
    QString failureReason() const { return m_failureReason; }
    std::optional<QJsonObject> message() const { return m_message; }
    QString networkName() const { return m_networkName; }
    WifiState wifiState() const { return m_wifiState; }
    QString tunnelIp() const { return m_tunnelIp; }
    std::optional<QDateTime> secureSince() const { return m_secureSince; }
    // The display name of the location last chosen ("Country - City"), "" when none.
    QString recentLocationName() const;

    QString placeText() const;
    QString protocolText() const;
    QString clockText() const;

    bool anotherVPNIsActive() const;
    void fetchTunnelIpIfNeeded();

    // VPNStateListener: status changes and dial errors, each handled on a later turn of the main queue.
    void onStateChange(const QString &statusName) override;
    void onDialErrorWithError(const OstrelError &error, const Details &details) override;

signals:
    // Something the screen shows has changed.
    void stateChanged();
    // The chosen location changed (and, when it could be, was remembered).
    void selectionChanged();
    // The first non-empty country list arrived.
    void countriesLoaded(const QList<AtomCountry> &countries);
    // A service message came or went.
    void messageChanged();
    // A failed dial turned out to be another VPN app's doing.
    void anotherVpnActive();
    // The trial's data allowance is used up; the screen offers the upgrade.
    void trialDataLimitReached();

private:
    void loadCountries();
    void refreshSmartLocation();
    void restoreSelectionFromRecentIfNeeded();
    void rememberSelection();
    void connectToSelectedCountry();
    void dialWhenDisconnected(int remaining, std::int64_t generation);
    bool applyVpnCredentials();
    void withVpnCredentials(std::function<void()> completion);
    void dialSelectedCountry();
    void dialSelectedCountryWith(const QList<AtomCountry> &countries);
    void handleDialError();
    void startNetworkMonitor();
    void pathChanged(const NetworkPath &path);
    void wifiChanged(bool usable);

    Platform m_platform;
    Dependencies m_deps;
    bool m_started = false;

    QList<AtomCountry> m_countries;
    QList<CountriesCallback> m_countryWaiters;
    std::optional<AtomCountry> m_selectedCountry;
    std::optional<AtomCity> m_selectedCity;
    std::optional<AtomCountry> m_smartCountry;
    std::optional<AtomCity> m_smartCity;
    bool m_isSwitchingLocation = false;
    std::int64_t m_switchGeneration = 0;
    bool m_failed = false;
    QString m_failureReason;
    std::optional<QJsonObject> m_message;

    std::optional<QDateTime> m_secureSince;
    QString m_networkName;
    WifiState m_wifiState = WifiState::Unknown;
    QString m_tunnelIp;
};
