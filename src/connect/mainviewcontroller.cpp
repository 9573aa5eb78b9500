#include "connect/mainviewcontroller.h"

#include "platform/alertpresenter.h"
#include "platform/appactions.h"
#include "platform/appconfig.h"
#include "atom/atomcredential.h"
#include "atom/atomexception.h"
#include "atom/atommanager.h"
#include "atom/atomproperties.h"
#include "platform/clock.h"
#include "connect/connectmessagebanner.h"
#include "connect/connectrules.h"
#include "platform/httpclient.h"
#include "platform/json.h"
#include "platform/linuxnetworkwatch.h"
#include "platform/networkwatch.h"
#include "update/ostrelupdater.h"
#include "session/sessionmanager.h"
#include "platform/userdefaults.h"
#include "vpn/vpncredentials.h"
#include "vpn/vpnmanager.h"
#include "platform/settingskeys.h"

namespace {


constexpr std::int64_t kAutoConnectDelayMs = 1500;
constexpr std::int64_t kCountryRetryMs = 5000;
constexpr std::int64_t kSwitchPollMs = 200;
constexpr int kSwitchPolls = 75;
constexpr std::int64_t kAnotherVpnCheckMs = 1500;
constexpr std::int64_t kWifiAutoConnectMs = 3000;
constexpr int kEchoTimeoutMs = 8000;
constexpr int kMaxTunnelIpLength = 45; // the longest IPv6 text

// Interface names of the tunnels VPN apps make; wg marks WireGuard's on Linux.
const char *const kTunnelPrefixes[] = {"utun", "ipsec", "ppp", "tap", "tun", "wg"};

bool statusIsConnectingOrConnected(int status)
{
    return status == VPNManager::Connecting || status == VPNManager::Connected;
}

} // namespace

MainViewController::MainViewController(const Platform &platform, SessionManager *session, VPNManager *vpn,
                                       NetworkWatch *network, QWidget *parent)
    : QWidget(parent), m_platform(platform), m_session(session), m_vpn(vpn), m_network(network),
      m_networkName(QStringLiteral("This network"))
{
    if (!m_network) {
        m_ownNetwork = std::make_unique<LinuxNetworkWatch>(m_platform.dispatcher);
        m_network = m_ownNetwork.get();
    }
    m_updateRequired = [] { return OstrelUpdater::shared()->updateRequired(); };
    m_promptIfReady = [] { OstrelUpdater::shared()->promptIfReady(); };
    m_sdkProvider = []() -> AtomManager * {
        try {
            return AtomManager::sharedInstance();
        } catch (const AtomException &) {
            return nullptr;
        }
    };

    loadView();
    startUp();
}

MainViewController::~MainViewController()
{
    if (m_ticker)
        m_platform.dispatcher->cancel(m_ticker);
}

void MainViewController::setUpdateGate(std::function<bool()> updateRequired,
                                       std::function<void()> promptIfReady)
{
    m_updateRequired = std::move(updateRequired);
    m_promptIfReady = std::move(promptIfReady);
}

bool MainViewController::updateRequired() const
{
    return m_updateRequired && m_updateRequired();
}

void MainViewController::promptUpdate()
{
    if (m_promptIfReady)
        m_promptIfReady();
}

int MainViewController::renderState() const
{
    return ConnectRules::renderState(m_isSwitchingLocation, m_vpn->getCurrentStatus(), m_failed);
}

// --- start-up and the country list ---------------------------------------------------------

void MainViewController::startUp()
{
    m_countryWaiters.clear();
    m_networkName = QStringLiteral("This network");
    restoreSelectionFromRecentIfNeeded();
    startNetworkMonitor();
    m_vpn->addStateListener(this);

    QPointer<MainViewController> self(this);
    m_vpn->initializeWithCompletion([self](bool) {
        if (!self)
            return;
        self->applyVpnCredentials();
        self->m_session->refreshVpnCredentials([self] {
            if (self)
                self->applyVpnCredentials();
        });
        self->loadCountries();
        if (self->m_platform.defaults->boolForKey(SettingsKeys::AutoConnectOnLaunch))
            self->m_platform.dispatcher->after(kAutoConnectDelayMs, self, [self] { self->quickConnect(); });
    });

    connect(m_vpn, &VPNManager::trialDataLimitReached, this, &MainViewController::trialDataLimitReached);
}

void MainViewController::loadCountries()
{
    QPointer<MainViewController> self(this);
    m_vpn->getCountriesWithCompletion([self](const QList<AtomCountry> &list) {
        if (!self)
            return;
        if (list.isEmpty()) {
            // No limit: dials keep waiting in countryWaiters until a list arrives.
            self->m_platform.dispatcher->after(kCountryRetryMs, self, [self] { self->loadCountries(); });
            return;
        }
        self->m_countries = list;
        const auto waiters = std::exchange(self->m_countryWaiters, {});
        for (const auto &waiter : waiters) {
            if (!self)
                return;
            waiter(list);
        }
        if (self)
            self->refreshSmartLocation();
    });
}

void MainViewController::whenCountriesLoaded(std::function<void(const QList<AtomCountry> &)> callback)
{
    if (!callback)
        return;
    if (!m_countries.isEmpty()) {
        callback(m_countries);
        return;
    }
    m_countryWaiters.append(std::move(callback));
}

void MainViewController::refreshSmartLocation()
{
    QPointer<MainViewController> self(this);
    m_vpn->getRecommendedLocationWithCompletion(
        [self](const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city) {
            if (!self || !country || country->name().isEmpty())
                return;
            self->m_smartCountry = country;
            self->m_smartCity = city;
        });
}

// --- recents -------------------------------------------------------------------------------

void MainViewController::restoreSelectionFromRecentIfNeeded()
{
    if (m_selectedCountry)
        return;
    UserDefaults *defaults = m_platform.defaults;
    const QString code = defaults->stringForKey(SettingsKeys::RecentLocationCode);
    const QString storedName = defaults->stringForKey(SettingsKeys::RecentLocationName);
    if (code.isEmpty() || storedName.isEmpty())
        return;

    QString name = storedName;
    const QVariantList recents = defaults->value(SettingsKeys::RecentLocations).toList();
    if (!recents.isEmpty() && recents.first().typeId() == QMetaType::QVariantMap) {
        const QVariantMap first = recents.first().toMap();
        const QVariant firstCode = first.value(QStringLiteral("code"));
        const QVariant firstName = first.value(QStringLiteral("name"));
        if (firstCode.typeId() == QMetaType::QString && firstCode.toString() == code &&
            firstName.typeId() == QMetaType::QString && !firstName.toString().isEmpty())
            name = firstName.toString();
    }
    AtomCountry country;
    country.setName(name);
    country.setCountry(code);
    m_selectedCountry = country;

    const QString city = defaults->stringForKey(SettingsKeys::RecentLocationCity);
    if (!city.isEmpty())
        m_selectedCity = AtomCity(city);
}

void MainViewController::rememberSelection()
{
    if (!m_selectedCountry)
        return;
    const QString code = m_selectedCountry->country();
    if (!ConnectRules::isRememberableCode(code))
        return;
    const QString countryName = m_selectedCountry->name();
    const QString cityName = m_selectedCity ? m_selectedCity->name() : QString();

    UserDefaults *defaults = m_platform.defaults;
    defaults->setValue(SettingsKeys::RecentLocationName, ConnectRules::recentLocationName(countryName, cityName));
    defaults->setValue(SettingsKeys::RecentLocationCode, code);
    defaults->setValue(SettingsKeys::RecentLocationCity, cityName);
    defaults->setValue(SettingsKeys::RecentLocations,
                       ConnectRules::updatedRecents(defaults->value(SettingsKeys::RecentLocations).toList(), code,
                                                    countryName, cityName));
}

// --- entry points --------------------------------------------------------------------------

void MainViewController::powerTapped()
{
    switch (renderState()) {
    case ConnectRules::Disconnecting:
        return;
    case ConnectRules::Connected:
        m_vpn->disconnect();
        return;
    case ConnectRules::Connecting:
        // Ends a switch too: the newer generation makes its pending wait give up.
        m_isSwitchingLocation = false;
        ++m_switchGeneration;
        m_vpn->cancel();
        render();
        return;
    default:
        quickConnect();
        return;
    }
}

void MainViewController::locationTapped()
{
    if (renderState() == ConnectRules::Connecting) {
        m_vpn->cancel();
        return;
    }
    if (AppActions *app = AppActions::current())
        app->showLocations();
}

void MainViewController::quickConnect()
{
    if (statusIsConnectingOrConnected(m_vpn->getCurrentStatus()))
        return;
    restoreSelectionFromRecentIfNeeded();
    if (m_selectedCountry)
        connectToSelectedCountry();
    else
        connectFastest();
}

void MainViewController::connectToCountry(const std::optional<AtomCountry> &country,
                                          const std::optional<AtomCity> &city)
{
    if (!country)
        return;
    m_selectedCountry = country;
    m_selectedCity = city;
    rememberSelection();
    connectToSelectedCountry();
}

void MainViewController::connectFastest()
{
    if (m_smartCountry) {
        connectToCountry(m_smartCountry, m_smartCity);
        return;
    }
    QPointer<MainViewController> self(this);
    m_vpn->getRecommendedLocationWithCompletion(
        [self](const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city) {
            if (!self)
                return;
            if (country) {
                self->m_smartCountry = country;
                self->m_smartCity = city;
                self->connectToCountry(country, city);
            } else if (!self->m_countries.isEmpty()) {
                self->connectToCountry(self->m_countries.first(), std::nullopt);
            }
        });
}

// --- dialling ------------------------------------------------------------------------------

void MainViewController::connectToSelectedCountry()
{
    if (updateRequired()) {
        promptUpdate();
        return;
    }
    if (!m_selectedCountry) {
        connectFastest();
        return;
    }
    if (!m_platform.defaults->boolForKey(SettingsKeys::VpnPermissionShown) && m_primerPresenter) {
        QPointer<MainViewController> self(this);
        m_primer = m_primerPresenter(this, [self] {
            if (!self)
                return;
            if (self->m_primer)
                self->m_primer->close();
            self->m_primer = nullptr;
            self->connectToSelectedCountry();
        });
        return;
    }

    m_failed = false;
    m_failureReason.clear();

    const int status = m_vpn->getCurrentStatus();
    if (status == VPNManager::Connecting || status == VPNManager::Connected ||
        status == VPNManager::Disconnecting) {
        // A switch: take the old tunnel down first (the manager would not dial over it).
        m_isSwitchingLocation = true;
        render();
        if (status == VPNManager::Connecting)
            m_vpn->cancel();
        else
            m_vpn->disconnect();
        ++m_switchGeneration;
        dialWhenDisconnected(kSwitchPolls, m_switchGeneration);
        return;
    }

    render();
    QPointer<MainViewController> self(this);
    withVpnCredentials([self] {
        if (self)
            self->dialSelectedCountry();
    });
}

void MainViewController::dialWhenDisconnected(int remaining, std::int64_t generation)
{
    if (generation != m_switchGeneration)
        return;
    const int status = m_vpn->getCurrentStatus();
    if (remaining > 0 && status != VPNManager::Disconnected && status != VPNManager::Error) {
        QPointer<MainViewController> self(this);
        m_platform.dispatcher->after(kSwitchPollMs, this, [self, remaining, generation] {
            self->dialWhenDisconnected(remaining - 1, generation);
        });
        return;
    }
    QPointer<MainViewController> self(this);
    withVpnCredentials([self] {
        if (self)
            self->dialSelectedCountry();
    });
}

bool MainViewController::applyVpnCredentials()
{
    QString username = m_session->getVpnUsername();
    QString password = m_session->getVpnPassword();
    if (username.isEmpty() || password.isEmpty()) {
        // The account's own name and remembered password, as the service also accepts.
        const std::optional<QJsonObject> user = m_session->getUserData();
        const QString accountName =
            user ? Json::string(user->value(QStringLiteral("username")), QString()) : QString();
        username = accountName.isEmpty() ? QString() : m_platform.config->vpnUsernamePrefix + accountName;
        password = m_session->getRememberedPasswordForEmail(m_session->getUserEmail());
    }
    if (username.isEmpty() || password.isEmpty())
        return false;
    m_vpn->configureCredentials(VPNCredentials::initWithUsername(username, password));
    if (AtomManager *atom = m_sdkProvider ? m_sdkProvider() : nullptr)
        atom->setAtomCredential(AtomCredential::initWithUsername(username, password));
    return true;
}

void MainViewController::withVpnCredentials(std::function<void()> completion)
{
    QPointer<MainViewController> self(this);
    if (!m_session->getVpnUsername().isEmpty() && !m_session->getVpnPassword().isEmpty()) {
        applyVpnCredentials();
        completion();
        if (!self)
            return;
        // Fresh credentials for the next dial.
        m_session->refreshVpnCredentials([self] {
            if (self)
                self->applyVpnCredentials();
        });
        return;
    }
    m_session->refreshVpnCredentials([self, completion] {
        if (!self)
            return;
        if (self->applyVpnCredentials()) {
            completion();
            return;
        }
        self->m_isSwitchingLocation = false;
        self->m_failed = true;
        self->m_failureReason =
            QStringLiteral("Your account details could not be loaded. Sign out and sign in again.");
        self->render();
    });
}

void MainViewController::dialSelectedCountry()
{
    QPointer<MainViewController> self(this);
    whenCountriesLoaded([self](const QList<AtomCountry> &countries) {
        if (self)
            self->dialSelectedCountryWith(countries);
    });
}

void MainViewController::dialSelectedCountryWith(const QList<AtomCountry> &countries)
{
    if (!m_selectedCountry)
        return;
    const QString code = m_selectedCountry->country();
    if (!code.isEmpty()) {
        // The server's record replaces a placeholder restored from the recents.
        for (const AtomCountry &candidate : countries) {
            if (candidate.country().compare(code, Qt::CaseInsensitive) == 0) {
                m_selectedCountry = candidate;
                break;
            }
        }
    }
    const AtomCountry country = *m_selectedCountry;

    std::optional<AtomCity> matchedCity;
    if (m_selectedCity && !m_selectedCity->name().isEmpty()) {
        for (const AtomCity &candidate : country.cities()) {
            if (candidate.name().compare(m_selectedCity->name(), Qt::CaseInsensitive) == 0) {
                matchedCity = candidate;
                m_selectedCity = candidate;
                break;
            }
        }
    }

    const ConnectRules::ProtocolChoice choice = ConnectRules::protocolForCountry(
        country, matchedCity, m_platform.defaults->stringForKey(SettingsKeys::ProtocolName));
    if (choice.needsSystemExtension) {
        if (AppActions *app = AppActions::current())
            app->activateSystemExtension();
    }

    std::optional<AtomProperties> properties;
    if (matchedCity) {
        try {
            properties = AtomProperties::initWithCity(*matchedCity, choice.protocol);
        } catch (const AtomException &) {
            properties.reset();
        }
    }
    if (!properties) {
        // A city no longer offered: the whole country, and the screen forgets the city.
        m_selectedCity.reset();
        properties = AtomProperties::initWithCountry(country, choice.protocol);
    }
    properties->setEnableProtocolSwitch(false);
    properties->setUseOptimization(false);
    properties->setUseSmartDialing(false);
    properties->setUseFailover(true);
    if (m_platform.defaults->boolForKey(SettingsKeys::AdBlocker))
        properties->setAtomShieldFeatureList(QList<int>{0, 1});
    else
        properties->setAtomShieldFeatureList(std::nullopt);

    m_vpn->connectWithProperties(*properties);
}

// --- VPN events ----------------------------------------------------------------------------

void MainViewController::onStateChange(const QString &statusName)
{
    // Handled on a later turn, never inside the manager's notifying call.
    QPointer<MainViewController> self(this);
    m_platform.dispatcher->post(this, [self, statusName] {
        if (self)
            self->handleStateChange(statusName);
    });
}

void MainViewController::onDialErrorWithError(const OstrelError &, const Details &)
{
    QPointer<MainViewController> self(this);
    m_platform.dispatcher->post(this, [self] {
        if (self)
            self->handleDialError();
    });
}

void MainViewController::handleStateChange(const QString &statusName)
{
    if (statusName == QLatin1String("CONNECTED")) {
        m_isSwitchingLocation = false;
        m_failed = false;
        m_secureSince = m_platform.clock->now();
        m_tunnelIp.clear();
    } else if (statusName == QLatin1String("CONNECTING")) {
        m_failed = false;
    }
    render();
}

void MainViewController::handleDialError()
{
    // The error's own text is never shown here.
    m_isSwitchingLocation = false;
    m_failed = true;
    m_failureReason =
        QStringLiteral("The server didn't accept the connection. Try again or pick another location.");
    render();

    QPointer<MainViewController> self(this);
    m_platform.dispatcher->after(kAnotherVpnCheckMs, this, [self] {
        if (!self || !self->m_failed || statusIsConnectingOrConnected(self->m_vpn->getCurrentStatus()) ||
            !self->anotherVPNIsActive())
            return;
        self->m_failureReason = QStringLiteral("Another VPN app is active. Turn it off, then try again.");
        self->render();
        if (!self->isInWindow())
            return;
        AlertRequest alert;
        alert.title = QStringLiteral("Another VPN is active");
        alert.text = QStringLiteral(
            "Another VPN app is connected on this Mac. Turn it off in that app, then try again.");
        alert.buttons = {QStringLiteral("OK")};
        alert.style = AlertRequest::Style::Warning;
        alert.sheetParent = self->alertParent();
        self->m_platform.alerts->present(alert, nullptr);
    });
}

bool MainViewController::isInWindow() const
{
    // Inside the shell the screen has a window above it; a screen that is its own window counts
    // while it is shown.
    return window() != this || isVisible();
}

QWidget *MainViewController::alertParent() const
{
    return isInWindow() ? window() : nullptr;
}

void MainViewController::trialDataLimitReached()
{
    AlertRequest alert;
    alert.title = QStringLiteral("Trial Data Limit Reached");
    alert.text = QStringLiteral("You've used all the data included in your free trial. Upgrade to keep using "
                                "Ostrel VPN without limits.");
    alert.buttons = {QStringLiteral("Upgrade"), QStringLiteral("Later")};
    alert.sheetParent = alertParent();
    m_platform.alerts->present(alert, [](int button) {
        if (button != 0)
            return;
        if (AppActions *app = AppActions::current())
            app->showUpgrade();
    });
}

// --- service message -----------------------------------------------------------------------

void MainViewController::showMessage(const QJsonObject &message)
{
    removeBanner();
    m_message = message;
    auto *banner = new ConnectMessageBanner(message, this);
    QPointer<MainViewController> self(this);
    banner->onAction = [self] {
        if (self)
            self->messageAction();
    };
    banner->onDismiss = [self] {
        if (self)
            self->messageDismiss();
    };
    m_banner = banner;
    banner->move((width() - banner->width()) / 2, 24);
    banner->raise();
    banner->show();
}

void MainViewController::removeBanner()
{
    if (!m_banner)
        return;
    // The banner may be the sender of the click that removes it.
    m_banner->hide();
    m_banner->deleteLater();
    m_banner = nullptr;
}

void MainViewController::messageAction()
{
    const QJsonObject message = m_message.value_or(QJsonObject());
    removeBanner();
    m_message.reset();
    if (m_messageReporter)
        m_messageReporter(message.value(QStringLiteral("id")), QStringLiteral("opened"));
    const QString title = ConnectMessageBanner::actionTitleFor(message);
    const bool subscription = title != QLatin1String("Got it");
    if (subscription) {
        if (AppActions *app = AppActions::current())
            app->showSection(2);
    }
}

void MainViewController::messageDismiss()
{
    const QJsonObject message = m_message.value_or(QJsonObject());
    if (m_messageReporter)
        m_messageReporter(message.value(QStringLiteral("id")), QStringLiteral("dismissed"));
    removeBanner();
    m_message.reset();
}

// --- network watch -------------------------------------------------------------------------

void MainViewController::startNetworkMonitor()
{
    connect(m_network, &NetworkWatch::defaultPathChanged, this, &MainViewController::pathChanged);
    m_wifiState = -1;
    connect(m_network, &NetworkWatch::wifiPathChanged, this, &MainViewController::wifiChanged);
    m_network->start();
}

void MainViewController::pathChanged(const NetworkPath &path)
{
    if (path.usesWifi)
        m_networkName = QStringLiteral("Wi-Fi");
    else if (path.usesWiredEthernet)
        m_networkName = QStringLiteral("Ethernet");
    else
        m_networkName = QStringLiteral("This network");
    render();
}

void MainViewController::wifiChanged(bool usable)
{
    if (!usable) {
        m_wifiState = 0;
        return;
    }
    const int previous = m_wifiState;
    m_wifiState = 1;
    // Only a change from no usable Wi-Fi to usable Wi-Fi goes on.
    if (previous != 0)
        return;
    if (!m_platform.defaults->boolForKey(SettingsKeys::AutoConnectWifi))
        return;
    QPointer<MainViewController> self(this);
    m_platform.dispatcher->after(kWifiAutoConnectMs, this, [self] {
        if (self->m_wifiState == 1 && !statusIsConnectingOrConnected(self->m_vpn->getCurrentStatus()) &&
            self->m_session->hasResumableSession())
            self->quickConnect();
    });
}

void MainViewController::fetchTunnelIpIfNeeded()
{
    if (!m_tunnelIp.isEmpty())
        return;
    HttpRequest request;
    request.url = QUrl(m_platform.config->publicIpEchoURL);
    request.method = "GET";
    request.timeoutMs = kEchoTimeoutMs;
    QPointer<MainViewController> self(this);
    Dispatcher *dispatcher = m_platform.dispatcher;
    m_platform.http->send(request, [self, dispatcher](const HttpResponse &response) {
        std::optional<QString> text;
        if (!response.body.isEmpty())
            text = QString::fromUtf8(response.body).trimmed();
        if (!self)
            return;
        dispatcher->post(self, [self, text] {
            if (!self || !text || text->isEmpty() || text->size() > kMaxTunnelIpLength)
                return;
            if (self->m_vpn->getCurrentStatus() != VPNManager::Connected || !self->m_tunnelIp.isEmpty())
                return;
            self->m_tunnelIp = *text;
            self->render();
        });
    });
}

bool MainViewController::anotherVPNIsActive() const
{
    // Our own tunnel, when the engine makes a real interface, carries the configured name.
    QString ownInterface;
    if (AtomManager *atom = m_sdkProvider ? m_sdkProvider() : nullptr)
        ownInterface = atom->configuration().vpnInterfaceName();
    const QStringList names = m_network->upInterfaceNames();
    for (const QString &name : names) {
        if (!ownInterface.isEmpty() && name.compare(ownInterface, Qt::CaseInsensitive) == 0)
            continue;
        for (const char *prefix : kTunnelPrefixes) {
            if (name.startsWith(QLatin1String(prefix)))
                return true;
        }
    }
    return false;
}

ConnectMessageBanner *MainViewController::banner() const
{
    return m_banner;
}
