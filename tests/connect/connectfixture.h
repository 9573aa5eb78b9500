#pragma once

#include "platform/appactions.h"
#include "atom/atomconfiguration.h"
#include "atom/atomengine.h"
#include "atom/atominventory.h"
#include "atom/atommanager.h"
#include "platform/bundleinfo.h"
#include "support/fakeplatform.h"
#include "connect/mainviewcontroller.h"
#include "map/maploader.h"
#include "platform/networkwatch.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "vpn/vpnmanager.h"
#include "platform/settingskeys.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <memory>

// A tunnel engine the test drives by hand. It lives on the SDK thread like a real engine; the test
// calls its controls from the main thread and they run on the SDK thread, waiting until done.
class FakeEngine final : public AtomEngine
{
    Q_OBJECT
public:
    // --- what the app asked (read from the main thread once the SDK is idle)
    QList<AtomDialRequest> dials() const
    {
        QMutexLocker lock(&m_mutex);
        return m_dials;
    }
    int cancels() const
    {
        QMutexLocker lock(&m_mutex);
        return m_cancels;
    }
    int disconnects() const
    {
        QMutexLocker lock(&m_mutex);
        return m_disconnects;
    }
    int inventoryRequests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_inventoryRequests;
    }

    // --- how it behaves
    void setInventory(const std::optional<AtomInventory> &inventory) // none: the request fails
    {
        QMutexLocker lock(&m_mutex);
        m_inventory = inventory;
    }
    // Teardown reports 5 and then waits for finishTeardown() instead of reporting 1 at once.
    void setHoldTeardown(bool hold)
    {
        QMutexLocker lock(&m_mutex);
        m_holdTeardown = hold;
    }

    // --- controls, run on the SDK thread
    void completeDial()
    {
        onSdkThread([this] {
            if (!m_pendingCompletion)
                return;
            auto completion = std::exchange(m_pendingCompletion, nullptr);
            m_pendingFailure = nullptr;
            m_up = true;
            m_events->engineStateChanged(3);
            completion(QStringLiteral("ok"));
        });
    }
    void failDial(const AtomError &error = AtomError(QString::fromLatin1(AtomErrorDomain),
                                                     AtomError::ConnectionRefused,
                                                     QStringLiteral("The server refused the tunnel.")))
    {
        onSdkThread([this, error] {
            if (!m_pendingFailure)
                return;
            auto failed = std::exchange(m_pendingFailure, nullptr);
            m_pendingCompletion = nullptr;
            failed(error);
            m_events->engineStateChanged(1);
        });
    }
    void finishTeardown()
    {
        onSdkThread([this] {
            if (!m_tearingDown)
                return;
            m_tearingDown = false;
            m_events->engineStateChanged(1);
        });
    }

    // AtomEngine
    void start(AtomEngineEvents *events, const AtomConfiguration &) override { m_events = events; }
    void dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
              ErrorBlock failed) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_dials.append(request);
        }
        m_pendingCompletion = std::move(completion);
        m_pendingFailure = std::move(failed);
        m_events->engineStateChanged(2);
    }
    void cancel() override
    {
        {
            QMutexLocker lock(&m_mutex);
            ++m_cancels;
        }
        m_pendingCompletion = nullptr;
        m_pendingFailure = nullptr;
        m_up = false;
        m_events->engineStateChanged(1);
    }
    void disconnect() override
    {
        bool hold = false;
        {
            QMutexLocker lock(&m_mutex);
            ++m_disconnects;
            hold = m_holdTeardown;
        }
        const bool running = m_up || m_pendingCompletion;
        m_pendingCompletion = nullptr;
        m_pendingFailure = nullptr;
        m_up = false;
        if (!running) {
            m_events->engineStateChanged(1);
            return;
        }
        m_events->engineStateChanged(5);
        if (hold) {
            m_tearingDown = true;
            return;
        }
        m_events->engineStateChanged(1);
    }
    void applyOnDemand(const AtomOnDemandConfiguration &, std::function<void()> completion,
                       ErrorBlock) override
    {
        completion();
    }
    void fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed) override
    {
        std::optional<AtomInventory> inventory;
        {
            QMutexLocker lock(&m_mutex);
            ++m_inventoryRequests;
            inventory = m_inventory;
        }
        if (inventory)
            completion(*inventory);
        else
            failed(AtomError(QString::fromLatin1(AtomErrorDomain), AtomError::NetworkError,
                             QStringLiteral("offline")));
    }

private:
    void onSdkThread(const std::function<void()> &fn)
    {
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
    }

    mutable QMutex m_mutex;
    QList<AtomDialRequest> m_dials;
    int m_cancels = 0;
    int m_disconnects = 0;
    int m_inventoryRequests = 0;
    std::optional<AtomInventory> m_inventory;
    bool m_holdTeardown = false;

    // SDK thread only
    AtomEngineEvents *m_events = nullptr;
    std::function<void(const QString &)> m_pendingCompletion;
    ErrorBlock m_pendingFailure;
    bool m_up = false;
    bool m_tearingDown = false;
};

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

class RecordingAppActions final : public AppActions
{
public:
    void showHome() override { calls << QStringLiteral("showHome"); }
    void showSection(int index) override { calls << QStringLiteral("showSection %1").arg(index); }
    void showLocations() override { calls << QStringLiteral("showLocations"); }
    void showUpgrade() override { calls << QStringLiteral("showUpgrade"); }
    void signOut() override { calls << QStringLiteral("signOut"); }
    void openMainWindow() override { calls << QStringLiteral("openMainWindow"); }
    void applyGlobalShortcut() override { calls << QStringLiteral("applyGlobalShortcut"); }
    void activateSystemExtension() override { calls << QStringLiteral("activateSystemExtension"); }
    QStringList calls;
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

// A connect screen over fakes: virtual time, in-memory session and defaults, the real VPN manager
// bound to an SDK whose engine the test drives, and a network the test describes.
struct ConnectFixture
{
    FakePlatform fake;
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, BundleInfo::forRunningApp().resourcesPath};
    SessionManager session{fake.platform};
    FakeEngine *engine = new FakeEngine; // owned by the SDK manager
    std::unique_ptr<AtomManager> atom;
    std::unique_ptr<VPNManager> vpn;
    FakeNetworkWatch network;
    RecordingAppActions app;
    std::unique_ptr<MainViewController> screen;
    std::function<bool()> m_updateRequired;
    std::function<void()> m_promptUpdate;
    std::function<void(const QJsonValue &, const QString &)> m_reportMessage;

    ConnectFixture()
    {
        themeDefaults.setValue(SettingsKeys::DarkMode, true);
        OstrelTheme::setShared(&theme);
        OstrelTheme::registerFonts();
        engine->setInventory(standardInventory());
        AtomConfiguration configuration;
        configuration.setVpnInterfaceName(QStringLiteral("OSTREL-VPN"));
        atom = std::make_unique<AtomManager>(configuration, std::unique_ptr<AtomEngine>(engine));
        vpn = std::make_unique<VPNManager>(fake.platform, &session, nullptr, [this] { return atom.get(); });
        // The permission primer has been seen; tests of the gate clear this.
        fake.defaults.setValue(QStringLiteral("OstrelVpnPermissionShown"), true);
        fake.http.on("GET", QStringLiteral("/api/auth/me"), FakeHttp::json(500, {}));
    }

    ~ConnectFixture()
    {
        // The map geometry loads once per process in the background and answers through this
        // fixture's dispatcher: let it finish before the dispatcher goes.
        MapLoader::shared().waitForIdle();
        screen.reset();
        vpn.reset();
        atom.reset();
        OstrelTheme::setShared(nullptr);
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
        deps.connect.vpn = vpn.get();
        deps.connect.network = &network;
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
        deps.maps = &MapLoader::shared();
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

    // Lets the SDK thread and the main queue run until both are quiet (virtual time stands still).
    void settle()
    {
        for (int round = 0; round < 12; ++round) {
            atom->waitUntilIdle();
            fake.time.runPending();
        }
    }
    // Moves virtual time on in small steps, letting the SDK thread answer in between.
    void advance(std::int64_t ms, std::int64_t step = 100)
    {
        for (std::int64_t done = 0; done < ms;) {
            const std::int64_t now = std::min(step, ms - done);
            fake.time.advance(now);
            done += now;
            settle();
        }
    }

    VPNManager::Status status() const { return vpn->getCurrentStatus(); }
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
