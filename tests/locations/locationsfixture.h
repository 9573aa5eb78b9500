#pragma once

#include "platform/appactions.h"
#include "atom/atomconfiguration.h"
#include "atom/atomengine.h"
#include "atom/atominventory.h"
#include "atom/atommanager.h"
#include "platform/bundleinfo.h"
#include "support/fakeplatform.h"
#include "locations/locationspaneviewcontroller.h"
#include "locations/locationstable.h"
#include "connect/mainviewcontroller.h"
#include "map/maploader.h"
#include "platform/networkwatch.h"
#include "locations/ostrellocationrowview.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "vpn/vpnmanager.h"
#include "platform/settingskeys.h"

#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <memory>

// A tunnel engine that serves an inventory (or fails to), records dials and leaves them
// connecting. It runs on the SDK thread like a real one.
class RecordingEngine final : public AtomEngine
{
    Q_OBJECT
public:
    QStringList dialledLocations() const // "DE" or "DE/Berlin"
    {
        QMutexLocker lock(&m_mutex);
        return m_dials;
    }
    void setInventory(const std::optional<AtomInventory> &inventory) // none: the request fails
    {
        QMutexLocker lock(&m_mutex);
        m_inventory = inventory;
    }

    void start(AtomEngineEvents *events, const AtomConfiguration &) override { m_events = events; }
    void dial(const AtomDialRequest &request, std::function<void(const QString &)>, ErrorBlock) override
    {
        {
            QMutexLocker lock(&m_mutex);
            const QString city = request.properties.city() ? request.properties.city()->name() : QString();
            m_dials.append(city.isEmpty() ? request.properties.countryCode()
                                          : request.properties.countryCode() + QLatin1Char('/') + city);
        }
        m_events->engineStateChanged(2);
    }
    void cancel() override { m_events->engineStateChanged(1); }
    void disconnect() override { m_events->engineStateChanged(1); }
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
            inventory = m_inventory;
        }
        if (inventory)
            completion(*inventory);
        else
            failed(AtomError(QString::fromLatin1(AtomErrorDomain), AtomError::NetworkError,
                             QStringLiteral("offline")));
    }

private:
    mutable QMutex m_mutex;
    QStringList m_dials;
    std::optional<AtomInventory> m_inventory;
    AtomEngineEvents *m_events = nullptr; // SDK thread only
};

class QuietNetworkWatch final : public NetworkWatch
{
    Q_OBJECT
public:
    void start() override {}
    QStringList upInterfaceNames() const override { return {QStringLiteral("lo"), QStringLiteral("eth0")}; }
};

class RecordingActions final : public AppActions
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

inline AtomCountry place(const QString &code, const QString &name, const QStringList &cities = {})
{
    AtomCountry country(code, name);
    QList<AtomCity> list;
    for (const QString &cityName : cities) {
        AtomCity city(cityName);
        city.setCountry(code);
        list.append(city);
    }
    country.setCities(list);
    country.setProtocols({AtomProtocol(QStringLiteral("IKEV"), QStringLiteral("IKEv2"))});
    return country;
}

// Eight countries, in no particular order: all five recommended ones, a country without cities,
// one whose name starts with a letter with a mark, and one with São Paulo.
inline QList<AtomCountry> standardCountries()
{
    return {place(QStringLiteral("JP"), QStringLiteral("Japan"), {QStringLiteral("Tokyo")}),
            place(QStringLiteral("DE"), QStringLiteral("Germany"),
                  {QStringLiteral("Frankfurt"), QStringLiteral("Munich"), QStringLiteral("Berlin")}),
            place(QStringLiteral("US"), QStringLiteral("United States"),
                  {QStringLiteral("New York"), QStringLiteral("Los Angeles"), QStringLiteral("Chicago")}),
            place(QStringLiteral("BR"), QStringLiteral("Brazil"),
                  {QStringLiteral("São Paulo"), QStringLiteral("Rio de Janeiro")}),
            place(QStringLiteral("GB"), QStringLiteral("United Kingdom"), {QStringLiteral("London")}),
            place(QStringLiteral("AX"), QStringLiteral("Åland Islands")),
            place(QStringLiteral("FR"), QStringLiteral("France"), {QStringLiteral("Paris")}),
            place(QStringLiteral("CA"), QStringLiteral("Canada"),
                  {QStringLiteral("Toronto"), QStringLiteral("Montreal")})};
}

inline AtomInventory inventoryOf(const QList<AtomCountry> &countries, const QString &recommendedCode = {},
                                 const QString &recommendedCity = {})
{
    AtomInventory inventory;
    inventory.setCountries(countries);
    if (!recommendedCode.isEmpty())
        inventory.setRecommended(recommendedCode, recommendedCity);
    return inventory;
}

// The connect screen over fakes (virtual time, in-memory session and defaults, the real VPN
// manager on an SDK whose engine records dials) and the Locations pane on top of it.
struct LocationsFixture
{
    FakePlatform fake;
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, BundleInfo::forRunningApp().resourcesPath};
    SessionManager session{fake.platform};
    RecordingEngine *engine = new RecordingEngine; // owned by the SDK manager
    std::unique_ptr<AtomManager> atom;
    std::unique_ptr<VPNManager> vpn;
    QuietNetworkWatch network;
    RecordingActions app;
    std::unique_ptr<MainViewController> screen;
    std::unique_ptr<LocationsPaneViewController> pane;
    // What the pane asked of the shell, with the connect screen's choice at that moment.
    QStringList shellCalls;

    explicit LocationsFixture(bool dark = true)
    {
        themeDefaults.setValue(SettingsKeys::DarkMode, dark);
        OstrelTheme::setShared(&theme);
        OstrelTheme::registerFonts();
        OstrelTheme::applyAppearance();
        engine->setInventory(inventoryOf(standardCountries(), QStringLiteral("FR"), QStringLiteral("Paris")));
        AtomConfiguration configuration;
        configuration.setVpnInterfaceName(QStringLiteral("OSTREL-VPN"));
        atom = std::make_unique<AtomManager>(configuration, std::unique_ptr<AtomEngine>(engine));
        vpn = std::make_unique<VPNManager>(fake.platform, &session, nullptr, [this] { return atom.get(); });
        fake.defaults.setValue(QStringLiteral("OstrelVpnPermissionShown"), true);
        fake.http.on("GET", QStringLiteral("/api/auth/me"), FakeHttp::json(500, {}));
        session.saveLoginSession(QJsonObject{
            {QStringLiteral("accessToken"), QStringLiteral("access-1")},
            {QStringLiteral("expiresIn"), 3600},
            {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")},
                                                 {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                                                 {QStringLiteral("username"), QStringLiteral("ann")}}}});
        session.setVpnUsername(QStringLiteral("vpn-ann"), QStringLiteral("vpn-secret"));
    }

    ~LocationsFixture()
    {
        // The map geometry loads once per process in the background and answers through this
        // fixture's dispatcher: let it finish before the dispatcher goes.
        MapLoader::shared().waitForIdle();
        pane.reset();
        screen.reset();
        vpn.reset();
        atom.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OstrelTheme::setShared(nullptr);
    }

    // The connect screen and the pane, shown at the size the shell gives a section. With
    // `throughShell` false the pane has no way to show the connect section.
    LocationsPaneViewController &make(bool throughShell = true)
    {
        MainViewController::Dependencies deps;
        deps.connect.session = &session;
        deps.connect.vpn = vpn.get();
        deps.connect.network = &network;
        deps.connect.app = &app;
        deps.maps = &MapLoader::shared();
        deps.theme = &theme;
        screen = std::make_unique<MainViewController>(fake.platform, deps);
        settle();
        std::function<void(int)> showSection;
        if (throughShell) {
            showSection = [this](int index) {
                const auto country = screen->controller()->selectedCountry();
                shellCalls << QStringLiteral("showSection %1 while %2")
                                  .arg(index)
                                  .arg(country ? country->country() : QStringLiteral("none"));
            };
        }
        pane = std::make_unique<LocationsPaneViewController>(fake.platform, screen->controller(), showSection);
        pane->resize(1040 - 229, 680);
        pane->show();
        settle();
        return *pane;
    }

    // Lets the SDK thread and the main queue run until both are quiet (virtual time stands still).
    void settle()
    {
        for (int round = 0; round < 12; ++round) {
            atom->waitUntilIdle();
            fake.time.runPending();
        }
    }
    void advance(std::int64_t ms, std::int64_t step = 100)
    {
        for (std::int64_t done = 0; done < ms;) {
            const std::int64_t now = std::min(step, ms - done);
            fake.time.advance(now);
            done += now;
            settle();
        }
    }

    // The entries on show, one line each: "H Recommended", "F Fastest available", "C Germany · 3
    // cities", "c Berlin" (a city without a second line), "c São Paulo · Brazil".
    QStringList lines() const
    {
        QStringList out;
        for (const OstrelLocationRow &row : pane->rows()) {
            static const char kinds[] = {'H', 'F', 'C', 'c'};
            QString line = QString(QLatin1Char(kinds[row.kind])) + QLatin1Char(' ') + row.title;
            if (row.subtitle)
                line += QStringLiteral(" · ") + *row.subtitle;
            out << line;
        }
        return out;
    }
    int indexOf(const QString &title, int kind = -1) const
    {
        const auto &rows = pane->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].title == title && (kind < 0 || rows[i].kind == kind))
                return i;
        }
        return -1;
    }
    // The view of an entry, scrolled into sight first.
    OstrelLocationRowView *viewOf(int index) const
    {
        pane->table()->scrollRowToVisible(index);
        return qobject_cast<OstrelLocationRowView *>(pane->table()->viewAtRow(index));
    }
    // Clicks an entry through the window, on its name or in its chevron area.
    void click(int index, bool chevronArea = false)
    {
        clickAt(index, chevronArea ? pane->table()->viewport()->width() - 20 : 80);
    }
    void clickAt(int index, int x)
    {
        QVERIFY2(index >= 0, "no such entry");
        LocationsTable *table = pane->table();
        table->scrollRowToVisible(index);
        const QRect rect = table->visualRectOfRow(index);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
        settle();
    }
    void type(const QString &text)
    {
        pane->search()->setText(text);
        settle();
    }
};
