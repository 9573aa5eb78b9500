#include "dbus/vpnbusservice.h"

#include "connect/connectcontroller.h"
#include "connect/connectrules.h"
#include "dbus/busnames.h"
#include "platform/clock.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "session/sessionmanager.h"
#include "vpn/vpnmanager.h"

#include <QDBusMessage>

namespace {
bool tunnelInPlay(VPNManager::Status status)
{
    return status == VPNManager::Connecting || status == VPNManager::Connected ||
           status == VPNManager::Redialing || status == VPNManager::Disconnecting;
}
} // namespace

VpnBusService::VpnBusService(const Platform &platform, VPNManager *vpn, SessionManager *session, Hooks hooks,
                             QObject *parent)
    : QObject(parent), m_platform(platform), m_vpn(vpn), m_session(session), m_hooks(std::move(hooks))
{
    registerBusLocationTypes();
    connect(m_vpn, &VPNManager::statusChanged, this, &VpnBusService::refresh);
    connect(m_vpn, &VPNManager::killSwitchBlockingChanged, this, &VpnBusService::refresh);
    m_platform.dispatcher->every(kPollMs, this, [this] { refresh(); });
    m_announced = properties();
}

VpnBusService::~VpnBusService()
{
    if (m_registered) {
        m_bus.unregisterObject(QString::fromLatin1(OstrelBus::kPath));
        m_bus.unregisterService(QString::fromLatin1(OstrelBus::kService));
    }
}

bool VpnBusService::registerOn(const QDBusConnection &bus, QString *error)
{
    m_bus = bus;
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_bus.isConnected())
        return fail(QStringLiteral("no session bus"));
    if (!m_bus.registerObject(QString::fromLatin1(OstrelBus::kPath), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
        return fail(QStringLiteral("the object path is taken"));
    if (!m_bus.registerService(QString::fromLatin1(OstrelBus::kService))) {
        m_bus.unregisterObject(QString::fromLatin1(OstrelBus::kPath));
        return fail(QStringLiteral("the name %1 is taken").arg(QLatin1String(OstrelBus::kService)));
    }
    m_registered = true;
    return true;
}

// --- properties ----------------------------------------------------------------------------

ConnectController *VpnBusService::controller(bool create)
{
    ConnectController *c = m_hooks.connectController ? m_hooks.connectController(create) : nullptr;
    watchController(c);
    return c;
}

void VpnBusService::watchController(ConnectController *c)
{
    if (c == m_watched)
        return;
    if (m_watched)
        disconnect(m_watched, nullptr, this, nullptr);
    m_watched = c;
    if (c) {
        connect(c, &ConnectController::stateChanged, this, &VpnBusService::refresh);
        connect(c, &ConnectController::selectionChanged, this, &VpnBusService::refresh);
    }
}

QString VpnBusService::state() const
{
    return VPNManager::statusToString(m_vpn->getCurrentStatus());
}

QString VpnBusService::location() const
{
    return signedIn() && m_watched ? m_watched->placeText() : QString();
}

QString VpnBusService::protocol() const
{
    return tunnelInPlay(m_vpn->getCurrentStatus()) ? m_vpn->dialledProtocolName() : QString();
}

QString VpnBusService::tunnelAddress() const
{
    return m_watched && m_vpn->getCurrentStatus() == VPNManager::Connected ? m_watched->tunnelIp() : QString();
}

bool VpnBusService::killSwitchBlocking() const
{
    return m_vpn->isKillSwitchBlocking();
}

bool VpnBusService::signedIn() const
{
    return m_session->hasResumableSession();
}

QString VpnBusService::lastError() const
{
    return m_watched && m_watched->failed() ? m_watched->failureReason() : QString();
}

QVariantMap VpnBusService::properties() const
{
    return {{QStringLiteral("State"), state()},
            {QStringLiteral("Location"), location()},
            {QStringLiteral("Protocol"), protocol()},
            {QStringLiteral("TunnelAddress"), tunnelAddress()},
            {QStringLiteral("KillSwitchBlocking"), killSwitchBlocking()},
            {QStringLiteral("SignedIn"), signedIn()},
            {QStringLiteral("LastError"), lastError()}};
}

void VpnBusService::refresh()
{
    // The shell (and its controller) is rebuilt after a sign-out; follow the current one.
    controller(false);
    const QVariantMap now = properties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    m_announced = now;
    if (changed.isEmpty() || !m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(OstrelBus::kPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(OstrelBus::kInterface) << changed << QStringList();
    m_bus.send(signal);
}

// --- methods -------------------------------------------------------------------------------

bool VpnBusService::refuseWhenSignedOut()
{
    if (signedIn())
        return false;
    sendErrorReply(QString::fromLatin1(OstrelBus::kErrorSignedOut),
                   QStringLiteral("Ostrel VPN is signed out; sign in from its window first."));
    return true;
}

QDBusMessage VpnBusService::gateReply(const QDBusMessage &call)
{
    if (m_hooks.updateRequired && m_hooks.updateRequired())
        return call.createErrorReply(QString::fromLatin1(OstrelBus::kErrorUpdateRequired),
                                     QStringLiteral("An update is required before connecting; install it "
                                                    "from the Ostrel VPN window."));
    if (!m_platform.defaults->boolForKey(SettingsKeys::VpnPermissionShown) &&
        !tunnelInPlay(m_vpn->getCurrentStatus())) {
        // The primer waits in the window for the user; bring it forward.
        Show();
        return call.createErrorReply(QString::fromLatin1(OstrelBus::kErrorNeedsUser),
                                     QStringLiteral("Confirm the VPN permission in the Ostrel VPN window; "
                                                    "the connection goes ahead from there."));
    }
    return call.createReply();
}

void VpnBusService::Connect()
{
    if (refuseWhenSignedOut())
        return;
    ConnectController *c = controller(true);
    if (!c) {
        sendErrorReply(QString::fromLatin1(OstrelBus::kErrorNotReady), QStringLiteral("The app is still starting."));
        return;
    }
    const VPNManager::Status status = m_vpn->getCurrentStatus();
    if (status == VPNManager::Connecting || status == VPNManager::Connected || status == VPNManager::Redialing)
        return; // an existing or coming tunnel is left as it is
    // The power button with no tunnel up, with all of its gates.
    c->quickConnect();
    refresh();
    setDelayedReply(true);
    connection().send(gateReply(message()));
}

void VpnBusService::ConnectTo(const QString &countryCode, const QString &city)
{
    if (refuseWhenSignedOut())
        return;
    ConnectController *c = controller(true);
    if (!c) {
        sendErrorReply(QString::fromLatin1(OstrelBus::kErrorNotReady), QStringLiteral("The app is still starting."));
        return;
    }
    setDelayedReply(true);
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    QPointer<VpnBusService> self(this);
    QPointer<ConnectController> target(c);
    c->whenCountriesLoaded([self, target, call, bus, countryCode, city](const QList<AtomCountry> &countries) {
        if (!self || !target)
            return;
        const auto country = std::find_if(countries.cbegin(), countries.cend(), [&](const AtomCountry &entry) {
            return entry.country().compare(countryCode, Qt::CaseInsensitive) == 0;
        });
        if (country == countries.cend()) {
            bus.send(call.createErrorReply(QString::fromLatin1(OstrelBus::kErrorUnknownLocation),
                                           QStringLiteral("No servers in \"%1\".").arg(countryCode)));
            return;
        }
        std::optional<AtomCity> match;
        if (!city.isEmpty()) {
            for (const AtomCity &entry : country->cities())
                if (entry.name().compare(city, Qt::CaseInsensitive) == 0)
                    match = entry;
            if (!match) {
                bus.send(call.createErrorReply(QString::fromLatin1(OstrelBus::kErrorUnknownLocation),
                                               QStringLiteral("%1 has no servers in \"%2\".").arg(country->name(), city)));
                return;
            }
        }
        target->connectToCountry(*country, match);
        self->refresh();
        bus.send(self->gateReply(call));
    });
}

void VpnBusService::Disconnect()
{
    if (refuseWhenSignedOut())
        return;
    ConnectController *c = controller(false);
    const ConnectRules::RenderState render = c ? c->renderState() : ConnectRules::RenderState::Idle;
    if (render == ConnectRules::RenderState::Connected || render == ConnectRules::RenderState::Connecting) {
        // The power button: down when up, a dial or a switch under way abandoned.
        c->powerTapped();
    } else if (tunnelInPlay(m_vpn->getCurrentStatus()) || m_vpn->wantsConnection()) {
        m_vpn->disconnect();
    }
    refresh();
}

void VpnBusService::Show()
{
    if (m_hooks.show)
        m_hooks.show();
}

BusLocationList VpnBusService::Locations()
{
    if (refuseWhenSignedOut())
        return {};
    ConnectController *c = controller(true);
    if (!c) {
        sendErrorReply(QString::fromLatin1(OstrelBus::kErrorNotReady), QStringLiteral("The app is still starting."));
        return {};
    }
    setDelayedReply(true);
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    c->whenCountriesLoaded([call, bus](const QList<AtomCountry> &countries) {
        BusLocationList list;
        for (const AtomCountry &country : countries) {
            BusLocation entry{country.country(), country.name(), {}};
            for (const AtomCity &city : country.cities())
                entry.cities << city.name();
            list << entry;
        }
        bus.send(call.createReply(QVariant::fromValue(list)));
    });
    return {};
}
