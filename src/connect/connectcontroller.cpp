#include "connect/connectcontroller.h"

#include "atom/atomexception.h"
#include "atom/atomproperties.h"
#include "connect/connectrules.h"
#include "platform/appactions.h"
#include "platform/appconfig.h"
#include "platform/clock.h"
#include "platform/httpclient.h"
#include "platform/json.h"
#include "platform/networkwatch.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "session/recentlocation.h"
#include "session/sessionmanager.h"
#include "vpn/vpncredentials.h"

#include <QPointer>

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

bool isConnectingOrConnected(VPNManager::Status status)
{
    return status == VPNManager::Connecting || status == VPNManager::Connected;
}

} // namespace

ConnectController::ConnectController(const Platform &platform, const Dependencies &dependencies, QObject *parent)
    : QObject(parent), m_platform(platform), m_deps(dependencies), m_networkName(QStringLiteral("This network"))
{
}

ConnectController::~ConnectController() = default;

ConnectRules::RenderState ConnectController::renderState() const
{
    return ConnectRules::renderState(m_isSwitchingLocation, m_deps.vpn->getCurrentStatus(), m_failed,
                                     m_deps.vpn->isKillSwitchBlocking());
}

ConnectState ConnectController::state() const
{
    ConnectState s;
    s.renderState = renderState();
    s.countryCode = m_selectedCountry ? m_selectedCountry->country() : QString();
    s.countryName = m_selectedCountry ? m_selectedCountry->name() : QString();
    s.cityName = m_selectedCity ? m_selectedCity->name() : QString();
    s.placeText = placeText();
    s.protocolText = protocolText();
    s.clockText = clockText();
    s.networkName = m_networkName;
    s.tunnelIp = m_tunnelIp;
    s.failureReason = m_failureReason;
    s.killSwitchBlocking = m_deps.vpn->isKillSwitchBlocking();
    return s;
}

void ConnectController::refresh()
{
    switch (renderState()) {
    case ConnectRules::RenderState::Idle:
    case ConnectRules::RenderState::Blocked:
        // Each new connection counts its time and learns its address again.
        m_secureSince.reset();
        m_tunnelIp.clear();
        break;
    case ConnectRules::RenderState::Connected:
        if (!m_secureSince)
            m_secureSince = m_platform.clock->now();
        // An earlier lookup that failed is tried again on every refresh while connected.
        fetchTunnelIpIfNeeded();
        break;
    default:
        break;
    }
    emit stateChanged();
}

// --- start-up and the country list ---------------------------------------------------------

void ConnectController::start()
{
    if (m_started)
        return;
    m_started = true;
    m_countryWaiters.clear();
    m_networkName = QStringLiteral("This network");
    restoreSelectionFromRecentIfNeeded();
    startNetworkMonitor();

    m_deps.vpn->addStateListener(this);
    connect(m_deps.vpn, &VPNManager::trialDataLimitReached, this, &ConnectController::trialDataLimitReached);
    connect(m_deps.vpn, &VPNManager::connectionDetailsChanged, this, [this] {
        QPointer<ConnectController> self(this);
        m_platform.dispatcher->post(this, [self] {
            if (self)
                self->refresh();
        });
    });
    connect(m_deps.vpn, &VPNManager::killSwitchBlockingChanged, this, [this] {
        QPointer<ConnectController> self(this);
        m_platform.dispatcher->post(this, [self] {
            if (self)
                self->refresh();
        });
    });

    QPointer<ConnectController> self(this);
    m_deps.vpn->initializeWithCompletion([self](bool) {
        if (!self)
            return;
        self->applyVpnCredentials();
        self->m_deps.session->refreshVpnCredentials([self] {
            if (self)
                self->applyVpnCredentials();
        });
        self->loadCountries();
        if (self->m_platform.defaults->boolForKey(SettingsKeys::AutoConnectOnLaunch))
            self->m_platform.dispatcher->after(kAutoConnectDelayMs, self, [self] { self->quickConnect(); });
    });
}

void ConnectController::loadCountries()
{
    QPointer<ConnectController> self(this);
    m_deps.vpn->getCountriesWithCompletion([self](const QList<AtomCountry> &list) {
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
        if (!self)
            return;
        emit self->countriesLoaded(list);
        if (self)
            self->refreshSmartLocation();
    });
}

void ConnectController::whenCountriesLoaded(CountriesCallback callback)
{
    if (!callback)
        return;
    if (!m_countries.isEmpty()) {
        callback(m_countries);
        return;
    }
    m_countryWaiters.append(std::move(callback));
}

void ConnectController::refreshSmartLocation()
{
    QPointer<ConnectController> self(this);
    m_deps.vpn->getRecommendedLocationWithCompletion(
        [self](const std::optional<AtomCountry> &country, const std::optional<AtomCity> &city) {
            if (!self || !country || country->name().isEmpty())
                return;
            self->m_smartCountry = country;
            self->m_smartCity = city;
        });
}

// --- recents -------------------------------------------------------------------------------

QString ConnectController::recentLocationName() const
{
    return m_platform.defaults->stringForKey(SettingsKeys::RecentLocationName);
}

void ConnectController::restoreSelectionFromRecentIfNeeded()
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
    if (!recents.isEmpty()) {
        const std::optional<RecentLocation> first = RecentLocation::fromVariant(recents.first());
        if (first && first->code == code && !first->name.isEmpty())
            name = first->name;
    }
    AtomCountry country;
    country.setName(name);
    country.setCountry(code);
    m_selectedCountry = country;

    const QString city = defaults->stringForKey(SettingsKeys::RecentLocationCity);
    if (!city.isEmpty())
        m_selectedCity = AtomCity(city);
    emit selectionChanged();
}

void ConnectController::rememberSelection()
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

void ConnectController::powerTapped()
{
    switch (renderState()) {
    case ConnectRules::RenderState::Disconnecting:
        return;
    case ConnectRules::RenderState::Connected:
        m_deps.vpn->disconnect();
        return;
    case ConnectRules::RenderState::Connecting:
        // Ends a switch too: the newer generation makes its pending wait give up.
        m_isSwitchingLocation = false;
        ++m_switchGeneration;
        m_deps.vpn->cancel();
        refresh();
        return;
    default:
        quickConnect();
        return;
    }
}

void ConnectController::locationTapped()
{
    if (renderState() == ConnectRules::RenderState::Connecting) {
        m_deps.vpn->cancel();
        return;
    }
    if (m_deps.app)
        m_deps.app->showLocations();
}

void ConnectController::quickConnect()
{
    if (isConnectingOrConnected(m_deps.vpn->getCurrentStatus()))
        return;
    restoreSelectionFromRecentIfNeeded();
    if (m_selectedCountry)
        connectToSelectedCountry();
    else
        connectFastest();
}

void ConnectController::connectToCountry(const std::optional<AtomCountry> &country,
                                         const std::optional<AtomCity> &city)
{
    if (!country)
        return;
    m_selectedCountry = country;
    m_selectedCity = city;
    rememberSelection();
    emit selectionChanged();
    connectToSelectedCountry();
}

void ConnectController::connectFastest()
{
    if (m_smartCountry) {
        connectToCountry(m_smartCountry, m_smartCity);
        return;
    }
    QPointer<ConnectController> self(this);
    m_deps.vpn->getRecommendedLocationWithCompletion(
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

void ConnectController::showUpgrade()
{
    if (m_deps.app)
        m_deps.app->showUpgrade();
}

// --- dialling ------------------------------------------------------------------------------

void ConnectController::connectToSelectedCountry()
{
    if (m_deps.updateRequired && m_deps.updateRequired()) {
        if (m_deps.promptUpdate)
            m_deps.promptUpdate();
        return;
    }
    if (!m_selectedCountry) {
        connectFastest();
        return;
    }
    if (!m_platform.defaults->boolForKey(SettingsKeys::VpnPermissionShown) && m_deps.presentPermissionPrimer) {
        QPointer<ConnectController> self(this);
        m_deps.presentPermissionPrimer([self] {
            if (self)
                self->connectToSelectedCountry();
        });
        return;
    }

    m_failed = false;
    m_failureReason.clear();

    const VPNManager::Status status = m_deps.vpn->getCurrentStatus();
    if (status == VPNManager::Connecting || status == VPNManager::Connected ||
        status == VPNManager::Disconnecting) {
        // A switch: take the old tunnel down first (the manager would not dial over it).
        m_isSwitchingLocation = true;
        refresh();
        if (status == VPNManager::Connecting)
            m_deps.vpn->cancel();
        else
            m_deps.vpn->disconnect();
        ++m_switchGeneration;
        dialWhenDisconnected(kSwitchPolls, m_switchGeneration);
        return;
    }

    refresh();
    QPointer<ConnectController> self(this);
    withVpnCredentials([self] {
        if (self)
            self->dialSelectedCountry();
    });
}

void ConnectController::dialWhenDisconnected(int remaining, std::int64_t generation)
{
    if (generation != m_switchGeneration)
        return;
    const VPNManager::Status status = m_deps.vpn->getCurrentStatus();
    if (remaining > 0 && status != VPNManager::Disconnected && status != VPNManager::Error) {
        QPointer<ConnectController> self(this);
        m_platform.dispatcher->after(kSwitchPollMs, this, [self, remaining, generation] {
            self->dialWhenDisconnected(remaining - 1, generation);
        });
        return;
    }
    QPointer<ConnectController> self(this);
    withVpnCredentials([self] {
        if (self)
            self->dialSelectedCountry();
    });
}

bool ConnectController::applyVpnCredentials()
{
    SessionManager *session = m_deps.session;
    QString username = session->getVpnUsername();
    QString password = session->getVpnPassword();
    if (username.isEmpty() || password.isEmpty()) {
        // The account's own name and remembered password, as the service also accepts.
        const QString accountName = session->userProfile().value_or(UserProfile{}).username;
        username = accountName.isEmpty() ? QString() : m_platform.config->vpnUsernamePrefix + accountName;
        password = session->getRememberedPasswordForEmail(session->getUserEmail());
    }
    if (username.isEmpty() || password.isEmpty())
        return false;
    const VPNCredentials credentials = VPNCredentials::initWithUsername(username, password);
    m_deps.vpn->configureCredentials(credentials);
    m_deps.vpn->setSdkCredential(credentials);
    return true;
}

void ConnectController::withVpnCredentials(std::function<void()> completion)
{
    QPointer<ConnectController> self(this);
    SessionManager *session = m_deps.session;
    if (!session->getVpnUsername().isEmpty() && !session->getVpnPassword().isEmpty()) {
        applyVpnCredentials();
        completion();
        if (!self)
            return;
        // Fresh credentials for the next dial.
        session->refreshVpnCredentials([self] {
            if (self)
                self->applyVpnCredentials();
        });
        return;
    }
    session->refreshVpnCredentials([self, completion] {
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
        self->refresh();
    });
}

void ConnectController::dialSelectedCountry()
{
    QPointer<ConnectController> self(this);
    whenCountriesLoaded([self](const QList<AtomCountry> &countries) {
        if (self)
            self->dialSelectedCountryWith(countries);
    });
}

void ConnectController::dialSelectedCountryWith(const QList<AtomCountry> &countries)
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
    if (choice.needsSystemExtension && m_deps.app)
        m_deps.app->activateSystemExtension();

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
    emit selectionChanged();
    properties->setEnableProtocolSwitch(false);
    properties->setUseOptimization(false);
    properties->setUseSmartDialing(false);
    properties->setUseFailover(true);
    if (m_platform.defaults->boolForKey(SettingsKeys::AdBlocker))
        properties->setAtomShieldFeatureList(QList<int>{0, 1});
    else
        properties->setAtomShieldFeatureList(std::nullopt);

    m_deps.vpn->connectWithProperties(*properties);
}

// --- VPN events ----------------------------------------------------------------------------

void ConnectController::onDialErrorWithError(const OstrelError &, const Details &)
{
    QPointer<ConnectController> self(this);
    m_platform.dispatcher->post(this, [self] {
        if (self)
            self->handleDialError();
    });
}

void ConnectController::onStateChange(const QString &statusName)
{
    // Handled on a later turn, never inside the manager's notifying call.
    QPointer<ConnectController> self(this);
    m_platform.dispatcher->post(this, [self, statusName] {
        if (!self)
            return;
        if (statusName == QLatin1String("CONNECTED")) {
            self->m_isSwitchingLocation = false;
            self->m_failed = false;
            self->m_secureSince = self->m_platform.clock->now();
            self->m_tunnelIp.clear();
        } else if (statusName == QLatin1String("CONNECTING")) {
            self->m_failed = false;
        }
        self->refresh();
    });
}

void ConnectController::handleDialError()
{
    // The error's own text is never shown here.
    m_isSwitchingLocation = false;
    m_failed = true;
    m_failureReason =
        QStringLiteral("The server didn't accept the connection. Try again or pick another location.");
    refresh();

    QPointer<ConnectController> self(this);
    m_platform.dispatcher->after(kAnotherVpnCheckMs, this, [self] {
        if (!self || !self->m_failed || isConnectingOrConnected(self->m_deps.vpn->getCurrentStatus()) ||
            !self->anotherVPNIsActive())
            return;
        self->m_failureReason = QStringLiteral("Another VPN app is active. Turn it off, then try again.");
        self->refresh();
        if (self)
            emit self->anotherVpnActive();
    });
}

// --- service message -----------------------------------------------------------------------

void ConnectController::showMessage(const QJsonObject &message)
{
    m_message = message;
    emit messageChanged();
}

void ConnectController::messageAction()
{
    const QJsonObject message = m_message.value_or(QJsonObject());
    m_message.reset();
    emit messageChanged();
    if (m_deps.reportMessage)
        m_deps.reportMessage(message.value(QStringLiteral("id")), QStringLiteral("opened"));
    if (ConnectRules::messageOpensSubscription(message) && m_deps.app)
        m_deps.app->showSection(Section::Upgrade);
}

void ConnectController::messageDismiss()
{
    const QJsonObject message = m_message.value_or(QJsonObject());
    if (m_deps.reportMessage)
        m_deps.reportMessage(message.value(QStringLiteral("id")), QStringLiteral("dismissed"));
    m_message.reset();
    emit messageChanged();
}

// --- texts ---------------------------------------------------------------------------------

QString ConnectController::placeText() const
{
    return ConnectRules::placeText(m_selectedCountry ? m_selectedCountry->name() : QString(),
                                   m_selectedCity ? m_selectedCity->name() : QString());
}

QString ConnectController::protocolText() const
{
    const auto details = m_deps.vpn->connectionDetails();
    return ConnectRules::protocolText(m_platform.defaults->stringForKey(SettingsKeys::ProtocolName),
                                      details ? details->protocol() : QString());
}

QString ConnectController::clockText() const
{
    qint64 seconds = 0;
    if (m_secureSince)
        seconds = m_secureSince->secsTo(m_platform.clock->now());
    return ConnectRules::clockText(seconds);
}

// --- network watch -------------------------------------------------------------------------

void ConnectController::startNetworkMonitor()
{
    NetworkWatch *monitor = m_deps.monitor;
    NetworkWatch *wifiMonitor = m_deps.wifiMonitor ? m_deps.wifiMonitor : monitor;
    connect(monitor, &NetworkWatch::defaultPathChanged, this, &ConnectController::pathChanged);
    m_wifiState = WifiState::Unknown;
    connect(wifiMonitor, &NetworkWatch::wifiPathChanged, this, &ConnectController::wifiChanged);
    monitor->start();
    if (wifiMonitor != monitor)
        wifiMonitor->start();
}

void ConnectController::pathChanged(const NetworkPath &path)
{
    if (path.usesWifi)
        m_networkName = QStringLiteral("Wi-Fi");
    else if (path.usesWiredEthernet)
        m_networkName = QStringLiteral("Ethernet");
    else
        m_networkName = QStringLiteral("This network");
    refresh();
}

void ConnectController::wifiChanged(bool usable)
{
    if (!usable) {
        m_wifiState = WifiState::Unusable;
        return;
    }
    const WifiState previous = m_wifiState;
    m_wifiState = WifiState::Usable;
    // Only a change from no usable Wi-Fi to usable Wi-Fi goes on.
    if (previous != WifiState::Unusable)
        return;
    if (!m_platform.defaults->boolForKey(SettingsKeys::AutoConnectWifi))
        return;
    QPointer<ConnectController> self(this);
    m_platform.dispatcher->after(kWifiAutoConnectMs, this, [self] {
        if (self->m_wifiState == WifiState::Usable &&
            !isConnectingOrConnected(self->m_deps.vpn->getCurrentStatus()) &&
            self->m_deps.session->hasResumableSession())
            self->quickConnect();
    });
}

void ConnectController::fetchTunnelIpIfNeeded()
{
    if (!m_tunnelIp.isEmpty())
        return;
    HttpRequest request;
    request.url = QUrl(m_platform.config->publicIpEchoURL);
    request.method = "GET";
    request.timeoutMs = kEchoTimeoutMs;
    QPointer<ConnectController> self(this);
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
            if (self->m_deps.vpn->getCurrentStatus() != VPNManager::Connected || !self->m_tunnelIp.isEmpty())
                return;
            self->m_tunnelIp = *text;
            self->refresh();
        });
    });
}

bool ConnectController::anotherVPNIsActive() const
{
    // Our own tunnel, when the engine makes a real interface, carries the configured name.
    const QString ownInterface = m_deps.vpn->vpnInterfaceName();
    const QStringList names = m_deps.monitor->upInterfaceNames();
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
