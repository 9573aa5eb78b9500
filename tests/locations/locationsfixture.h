#pragma once

#include "locationsdata.h"
#include "atom/atominventory.h"
#include "platform/bundleinfo.h"
#include "support/recordingappactions.h"
#include "support/vpnrig.h"
#include "locations/locationspaneviewcontroller.h"
#include "locations/locationstable.h"
#include "connect/mainviewcontroller.h"
#include "map/maploader.h"
#include "support/testmaps.h"
#include "platform/networkwatch.h"
#include "locations/ostrellocationrowview.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "vpn/vpnmanager.h"
#include "platform/settingskeys.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

class QuietNetworkWatch final : public NetworkWatch
{
    Q_OBJECT
public:
    void start() override {}
    QStringList upInterfaceNames() const override { return {QStringLiteral("lo"), QStringLiteral("eth0")}; }
};


inline AtomInventory inventoryOf(const QList<AtomCountry> &countries, const QString &recommendedCode = {},
                                 const QString &recommendedCity = {})
{
    AtomInventory inventory;
    inventory.setCountries(countries);
    if (!recommendedCode.isEmpty())
        inventory.setRecommended(recommendedCode, recommendedCity);
    return inventory;
}

// The connect screen on the VPN rig (virtual time, in-memory session and defaults, the real VPN
// manager on an SDK whose engine records dials and leaves them connecting) and the Locations pane
// on top of it.
struct LocationsFixture : VpnRig
{
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, BundleInfo::forRunningApp().resourcesPath};
    QuietNetworkWatch network;
    RecordingAppActions app;
    std::unique_ptr<MainViewController> screen;
    std::unique_ptr<LocationsPaneViewController> pane;
    // What the pane asked of the shell, with the connect screen's choice at that moment.
    QStringList shellCalls;

    explicit LocationsFixture(bool dark = true) : VpnRig(FakeAtomEngine::Mode::Tunnel)
    {
        themeDefaults.setValue(SettingsKeys::DarkMode, dark);
        OstrelTheme::registerFonts();
        OstrelTheme::applyAppearance();
        engine->setInventory(inventoryOf(standardCountries(), QStringLiteral("FR"), QStringLiteral("Paris")));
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
        testMaps().waitForIdle();
        pane.reset();
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The connect screen and the pane, shown at the size the shell gives a section. With
    // `throughShell` false the pane has no way to show the connect section.
    LocationsPaneViewController &make(bool throughShell = true)
    {
        MainViewController::Dependencies deps;
        deps.connect.session = &session;
        deps.connect.vpn = &vpn;
        deps.connect.monitor = &network;
        deps.connect.app = &app;
        deps.maps = &testMaps();
        deps.theme = &theme;
        screen = std::make_unique<MainViewController>(fake.platform, deps);
        settle();
        std::function<void(Section)> showSection;
        if (throughShell) {
            showSection = [this](Section section) {
                const auto country = screen->controller()->selectedCountry();
                shellCalls << QStringLiteral("showSection %1 while %2")
                                  .arg(int(section))
                                  .arg(country ? country->country() : QStringLiteral("none"));
            };
        }
        pane = std::make_unique<LocationsPaneViewController>(fake.platform, screen->controller(), showSection);
        pane->resize(1040 - 229, 680);
        pane->show();
        settle();
        return *pane;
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
