#pragma once

#include "atom/atomcity.h"
#include "atom/atomcountry.h"
#include "theme/ostrelcolor.h"
#include "platform/platform.h"
#include "vpn/vpnstatelistener.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AtomManager;
class AtomProperties;
class ConnectChip;
class ConnectGlowView;
class ConnectLocationCard;
class ConnectMessageBanner;
class ConnectStatusDot;
class NetworkWatch;
class OstrelClickView;
class OstrelFactTile;
class OstrelImageView;
class OstrelLabel;
class OstrelMapView;
class SessionManager;
class VPNManager;
struct NetworkPath;
struct OstrelError;

// The connect screen: the user's location choice and the app's copy of the server countries,
// the dial through VPNManager (with a change of location carried out while connected), the
// presentation of every state (status line, headline, power button, location card, tiles or
// failure chips, and the map behind them), the network watch and the tunnel address.
//
// Main thread only. VPN events are queued and handled on a later turn of the main queue; every
// timed step and animation goes through the platform's dispatcher. Delayed work and completions
// hold the screen weakly.
class MainViewController : public QWidget, public VPNStateListener
{
    Q_OBJECT
public:
    // `network` null: the machine's own network watch (rtnetlink and /sys/class/net). The screen
    // starts at once: it registers with the VPN manager, binds it and loads the countries.
    MainViewController(const Platform &platform, SessionManager *session, VPNManager *vpn,
                       NetworkWatch *network = nullptr, QWidget *parent = nullptr);
    ~MainViewController() override;

    // ---- hooks the application installs (all optional)

    // Presents the VPN permission primer as a sheet over `screen` and answers it; `onContinue` is
    // called when the user goes on. Without a presenter the primer is skipped.
    using PrimerPresenter = std::function<QWidget *(QWidget *screen, std::function<void()> onContinue)>;
    void setPermissionPrimerPresenter(PrimerPresenter presenter) { m_primerPresenter = std::move(presenter); }
    // Reports what became of a service message ("opened" or "dismissed").
    using MessageReporter = std::function<void(const QJsonValue &messageId, const QString &action)>;
    void setMessageReporter(MessageReporter reporter) { m_messageReporter = std::move(reporter); }
    // A required update blocks dialling; the prompt offers it instead. Defaults to OstrelUpdater.
    void setUpdateGate(std::function<bool()> updateRequired, std::function<void()> promptIfReady);
    // The SDK manager that receives the VPN credential. Defaults to AtomManager's shared instance.
    void setSdkProvider(std::function<AtomManager *()> provider) { m_sdkProvider = std::move(provider); }

    // ---- operations of the screen

    void quickConnect();
    void connectToCountry(const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city);
    void connectFastest();
    void powerTapped();
    void locationTapped();
    void showMessage(const QJsonObject &message);
    // The callback gets the country list at once when it is there, otherwise when it first arrives.
    void whenCountriesLoaded(std::function<void(const QList<AtomCountry> &)> callback);
    void trialDataLimitReached();

    // ---- state (read by the Locations pane, the menu bar and tests)

    int renderState() const;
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
    int wifiState() const { return m_wifiState; }
    QString tunnelIp() const { return m_tunnelIp; }
    std::optional<QDateTime> secureSince() const { return m_secureSince; }
    bool isTickerRunning() const { return m_ticker != 0; }

    // ---- texts

    QString placeText() const;
    QString protocolText() const;
    QString clockText() const;

    // ---- network watch
    bool anotherVPNIsActive() const;
    void fetchTunnelIpIfNeeded();

    // ---- views (for the shell's layout and for tests)
    OstrelMapView *map() const { return m_map; }
    QWidget *column() const { return m_column; }
    OstrelClickView *powerButton() const;
    ConnectLocationCard *locationCard() const { return m_locationCard; }
    ConnectStatusDot *statusDot() const { return m_statusDot; }
    ConnectGlowView *glow() const { return m_glow; }
    OstrelImageView *powerGlyph() const { return m_powerGlyph; }
    OstrelFactTile *protocolTile() const { return m_protocolTile; }
    OstrelFactTile *ipTile() const { return m_ipTile; }
    QWidget *tiles() const { return m_tiles; }
    QWidget *failedChips() const { return m_failedChips; }
    ConnectMessageBanner *banner() const;

    void render();

    // VPNStateListener
    void onStateChange(const QString &statusName) override;
    void onDialErrorWithError(const OstrelError &error, const Details &details) override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // start-up and countries
    void startUp();
    void loadCountries();
    void refreshSmartLocation();
    // recents
    void restoreSelectionFromRecentIfNeeded();
    void rememberSelection();
    // dialling
    void connectToSelectedCountry();
    void dialWhenDisconnected(int remaining, std::int64_t generation);
    bool applyVpnCredentials();
    void withVpnCredentials(std::function<void()> completion);
    void dialSelectedCountry();
    void dialSelectedCountryWith(const QList<AtomCountry> &countries);
    void handleStateChange(const QString &statusName);
    void handleDialError();
    void messageAction();
    void messageDismiss();
    void removeBanner();
    // network watch
    void startNetworkMonitor();
    void pathChanged(const NetworkPath &path);
    void wifiChanged(bool usable);
    // view
    void loadView();
    void viewDidLayout();
    void setEyebrow(const QString &text, const OstrelColor &color, const std::optional<OstrelColor> &dot,
                    bool pulsing);
    void stylePowerFill(const OstrelColor &fill, const std::optional<OstrelColor> &ring,
                        const OstrelColor &glyph, const OstrelColor &glow, const QString &symbol,
                        const std::optional<OstrelColor> &orbit);
    ConnectChip *chip(const QString &title, std::function<void()> action);
    void layoutColumn();
    QSize layoutStatusRow();
    bool isInWindow() const;
    QWidget *alertParent() const;
    bool updateRequired() const;
    void promptUpdate();

    Platform m_platform;
    SessionManager *m_session;
    VPNManager *m_vpn;
    NetworkWatch *m_network;
    std::unique_ptr<NetworkWatch> m_ownNetwork;

    PrimerPresenter m_primerPresenter;
    QPointer<QWidget> m_primer;
    MessageReporter m_messageReporter;
    std::function<bool()> m_updateRequired;
    std::function<void()> m_promptIfReady;
    std::function<AtomManager *()> m_sdkProvider;

    // selection and dialling
    QList<AtomCountry> m_countries;
    QList<std::function<void(const QList<AtomCountry> &)>> m_countryWaiters;
    std::optional<AtomCountry> m_selectedCountry;
    std::optional<AtomCity> m_selectedCity;
    std::optional<AtomCountry> m_smartCountry;
    std::optional<AtomCity> m_smartCity;
    bool m_isSwitchingLocation = false;
    std::int64_t m_switchGeneration = 0;
    bool m_failed = false;
    QString m_failureReason;
    std::optional<QJsonObject> m_message;
    QPointer<ConnectMessageBanner> m_banner;

    // presentation and network
    std::optional<QDateTime> m_secureSince;
    std::uint64_t m_ticker = 0;
    QString m_networkName;
    int m_wifiState = -1;
    QString m_tunnelIp;

    // views
    bool m_viewLoaded = false;
    OstrelMapView *m_map = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_statusRow = nullptr;
    ConnectStatusDot *m_statusDot = nullptr;
    OstrelLabel *m_statusLabel = nullptr;
    OstrelLabel *m_headline = nullptr;
    OstrelLabel *m_subline = nullptr;
    QWidget *m_powerContainer = nullptr;
    ConnectGlowView *m_glow = nullptr;
    OstrelClickView *m_powerButton = nullptr;
    OstrelImageView *m_powerGlyph = nullptr;
    ConnectLocationCard *m_locationCard = nullptr;
    OstrelFactTile *m_protocolTile = nullptr;
    OstrelFactTile *m_ipTile = nullptr;
    QWidget *m_tiles = nullptr;
    QWidget *m_failedChips = nullptr;
};
