#pragma once

#include "atom/atominventory.h"
#include "atom/atomtunneldevice.h"
#include "platform/bundleinfo.h"
#include "support/recordingappactions.h"
#include "support/vpnrig.h"
#include "connect/mainviewcontroller.h"
#include "map/maploader.h"
#include "support/testmaps.h"
#include "platform/networkwatch.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "vpn/vpnmanager.h"
#include "platform/settingskeys.h"

#include <QTest>

#include <memory>

// The machine's network as the test says it is.
class FakeNetworkWatch final : public NetworkWatch
{
    Q_OBJECT
public:
    void start() override { started = true; }
    QStringList upInterfaceNames() const override { return upInterfaces; }
    void setWifi(bool usable) { emit wifiPathChanged(usable); }
    void setPath(const NetworkPath &path) { emit defaultPathChanged(path); }

    bool started = false;
    QStringList upInterfaces{QStringLiteral("lo"), QStringLiteral("eth0")};
};

inline AtomProtocol ikev2()
{
    return AtomProtocol(QStringLiteral("IKEV"), QStringLiteral("IKEv2"));
}
inline AtomProtocol udp()
{
    return AtomProtocol(QStringLiteral("UDP"), QStringLiteral("OpenVPN UDP"));
}
inline AtomProtocol ipsec()
{
    return AtomProtocol(QStringLiteral("IPSEC"), QStringLiteral("IPSec"));
}

inline AtomCountry country(const QString &code, const QString &name, const QStringList &cities = {},
                           const QList<AtomProtocol> &protocols = {ikev2(), udp()})
{
    AtomCountry c(code, name);
    QList<AtomCity> list;
    for (const QString &city : cities) {
        AtomCity record(city);
        record.setCountry(code);
        list.append(record);
    }
    c.setCities(list);
    c.setProtocols(protocols);
    return c;
}

// The server inventory most tests use: Germany (Frankfurt, Berlin), France (Paris), Japan (Tokyo).
inline AtomInventory standardInventory()
{
    AtomInventory inventory;
    inventory.setCountries(
        {country(QStringLiteral("DE"), QStringLiteral("Germany"),
                 {QStringLiteral("Frankfurt"), QStringLiteral("Berlin")}),
         country(QStringLiteral("FR"), QStringLiteral("France"), {QStringLiteral("Paris")}),
         country(QStringLiteral("JP"), QStringLiteral("Japan"), {QStringLiteral("Tokyo")})});
    inventory.setRecommended(QStringLiteral("FR"), QStringLiteral("Paris"));
    return inventory;
}

// A connect screen on the VPN rig (virtual time, in-memory session and defaults, the real VPN
// manager on an SDK whose engine behaves like a tunnel) and a network the test describes.
struct ConnectFixture : VpnRig
{
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, BundleInfo::forRunningApp().resourcesPath};
    FakeNetworkWatch network;
    RecordingAppActions app;
    std::unique_ptr<MainViewController> screen;
    std::function<bool()> m_updateRequired;
    std::function<void()> m_promptUpdate;
    std::function<void(const QJsonValue &, const QString &)> m_reportMessage;

    static AtomConfiguration sdkConfiguration()
    {
        AtomConfiguration configuration;
        configuration.setVpnInterfaceName(QLatin1String(AtomTunnelDevice::interfaceName));
        return configuration;
    }

    ConnectFixture() : VpnRig(FakeAtomEngine::Mode::Tunnel, sdkConfiguration())
    {
        themeDefaults.setValue(SettingsKeys::DarkMode, true);
        OstrelTheme::registerFonts();
        engine->setInventory(standardInventory());
        // The permission primer has been seen; tests of the gate clear this.
        fake.defaults.setValue(QStringLiteral("OstrelVpnPermissionShown"), true);
        fake.http.on("GET", QStringLiteral("/api/auth/me"), FakeHttp::json(500, {}));
    }

    ~ConnectFixture()
    {
        // The map geometry loads once per process in the background and answers through this
        // fixture's dispatcher: let it finish before the dispatcher goes.
        testMaps().waitForIdle();
        screen.reset();
    }

    void signInWithVpnCredentials()
    {
        signIn();
        session.setVpnUsername(QStringLiteral("vpn-ann"), QStringLiteral("vpn-secret"));
    }
    // Signed in, but without VPN credentials of its own.
    void signIn()
    {
        session.saveLoginSession(QJsonObject{
            {QStringLiteral("accessToken"), QStringLiteral("access-1")},
            {QStringLiteral("expiresIn"), 3600},
            {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")},
                                                 {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                                                 {QStringLiteral("username"), QStringLiteral("ann")}}}});
    }

    // The screen with this fixture's collaborators. The primer presenter is taken as it is now;
    // the update gate and the message reporter are asked each time.
    MainViewController &make()
    {
        MainViewController::Dependencies deps;
        deps.connect.session = &session;
        deps.connect.vpn = &vpn;
        deps.connect.monitor = &network;
        deps.connect.app = &app;
        deps.connect.updateRequired = [this] { return m_updateRequired && m_updateRequired(); };
        deps.connect.promptUpdate = [this] {
            if (m_promptUpdate)
                m_promptUpdate();
        };
        deps.connect.reportMessage = [this](const QJsonValue &id, const QString &action) {
            if (m_reportMessage)
                m_reportMessage(id, action);
        };
        deps.maps = &testMaps();
        deps.theme = &theme;
        deps.permissionPrimer = primerPresenter;
        screen = std::make_unique<MainViewController>(fake.platform, deps);
        settle();
        return *screen;
    }
    ConnectController &controller() { return *screen->controller(); }
    void setUpdateGate(std::function<bool()> updateRequired, std::function<void()> promptUpdate)
    {
        m_updateRequired = std::move(updateRequired);
        m_promptUpdate = std::move(promptUpdate);
    }
    void setMessageReporter(std::function<void(const QJsonValue &, const QString &)> reporter)
    {
        m_reportMessage = std::move(reporter);
    }
    MainViewController::PrimerPresenter primerPresenter;

    VPNManager::Status status() const { return vpn.getCurrentStatus(); }
    QStringList dialledCodes() const
    {
        QStringList codes;
        for (const AtomDialRequest &r : engine->dials())
            codes << r.properties.countryCode();
        return codes;
    }
    // Dials and completes, leaving the VPN connected to `c` (and `city` when given).
    void connectTo(const AtomCountry &c, const std::optional<AtomCity> &city = std::nullopt)
    {
        screen->controller()->connectToCountry(c, city);
        settle();
        engine->completeDial();
        settle();
    }
};
