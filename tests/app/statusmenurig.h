#pragma once

#include "atom/atommanager.h"
#include "support/fakeatomengine.h"
#include "support/fakehotkey.h"
#include "support/fakenotifier.h"
#include "support/fakeplatform.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "app/statusmenu.h"
#include "connect/connectcontroller.h"
#include "platform/networkwatch.h"
#include "session/subscriptionservice.h"
#include "vpn/vpncredentials.h"
#include "vpn/vpnmanager.h"
#include "support/vpnrig.h"
#include "platform/settingskeys.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <memory>

inline const QString kFrankfurt = QStringLiteral("Frankfurt");

class StillNetworkWatch final : public NetworkWatch
{
    Q_OBJECT
public:
    void start() override {}
    QStringList upInterfaceNames() const override { return {}; }
};

// The menu-bar item, installed, over a real VPN manager whose SDK engine the test scripts, in
// virtual time. Notifications and the shortcut go to recording fakes unless real ones are given.
struct StatusMenuRig : VpnRig
{
    OstrelTheme theme{&fake.defaults,
                      qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/resources")};
    RecordingNotifier notifier;
    FakeGlobalHotKey hotKey;
    int quickConnects = 0;
    int windowOpens = 0;
    int quits = 0;
    StillNetworkWatch network;
    // The connect screen's controller the menu asks for the location; a pending required update
    // keeps its choices from dialling. Null: no connect screen yet.
    std::unique_ptr<ConnectController> controller;
    std::unique_ptr<StatusMenu> menu;

    explicit StatusMenuRig(UserNotifier *realNotifier = nullptr, GlobalHotKey *realHotKey = nullptr)
    {
        const bool bound = bind();
        Q_ASSERT(bound);
        ConnectController::Dependencies deps;
        deps.session = &session;
        deps.vpn = &vpn;
        deps.monitor = &network;
        deps.updateRequired = [] { return true; };
        controller = std::make_unique<ConnectController>(fake.platform, deps);
        menu = std::make_unique<StatusMenu>(
            fake.platform, &vpn, &session, realNotifier ? realNotifier : &notifier,
            realHotKey ? realHotKey : &hotKey,
            StatusMenu::Actions{[this] { ++quickConnects; }, [this] { ++windowOpens; }, [this] { ++quits; },
                                [this] { return controller.get(); }});
        menu->installMenuBarItem();
    }
    ~StatusMenuRig()
    {
        menu.reset();
        controller.reset();
    }

    void signIn()
    {
        session.setAuthToken(QStringLiteral("access"));
        session.setLoginStatus(true);
    }
    void set(const QString &key, const QVariant &value) { fake.defaults.setValue(key, value); }

    void dial()
    {
        dialCountry(AtomCountry(QStringLiteral("DE"), QStringLiteral("Germany")));
    }
    void connect()
    {
        dial();
        reportConnected();
        QCOMPARE(vpn.getCurrentStatus(), VPNManager::Connected);
    }
    // The tunnel goes away without being asked; the manager redials 2 s later.
    void drop()
    {
        engine->emitState(AtomManager::Disconnected);
        settle();
    }

    // The menu opening and closing, as the desktop reports it (offscreen a real popup only earns
    // warnings).
    void openMenu() { emit menu->menu()->aboutToShow(); }
    void closeMenu() { emit menu->menu()->aboutToHide(); }

    QString line() const { return menu->statusLineItem()->text(); }
    QString toggle() const { return menu->toggleItem()->text(); }
};
