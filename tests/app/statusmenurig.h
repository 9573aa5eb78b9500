#pragma once

#include "atommanager.h"
#include "fakeatomengine.h"
#include "fakehotkey.h"
#include "fakenotifier.h"
#include "fakeplatform.h"
#include "ostreltheme.h"
#include "sessionmanager.h"
#include "statusmenu.h"
#include "subscriptionservice.h"
#include "vpncredentials.h"
#include "vpnmanager.h"

#include <QAction>
#include <QTest>

#include <memory>

inline const QString kFrankfurt = QStringLiteral("Frankfurt");

// The menu-bar item, installed, over a real VPN manager whose SDK engine the test scripts, in
// virtual time. Notifications and the shortcut go to recording fakes unless real ones are given.
struct StatusMenuRig
{
    FakePlatform fake;
    OstrelTheme theme{&fake.defaults,
                      qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/resources")};
    SessionManager session{fake.platform};
    SubscriptionService subscriptions{&session};
    FakeAtomEngine *engine = new FakeAtomEngine;
    AtomManager atom{AtomConfiguration(), std::unique_ptr<AtomEngine>(engine)};
    VPNManager vpn{fake.platform, &session, &subscriptions, [this] { return &atom; }};
    RecordingNotifier notifier;
    FakeGlobalHotKey hotKey;
    int quickConnects = 0;
    int windowOpens = 0;
    int quits = 0;
    std::unique_ptr<StatusMenu> menu;

    explicit StatusMenuRig(UserNotifier *realNotifier = nullptr, GlobalHotKey *realHotKey = nullptr)
    {
        OstrelTheme::setShared(&theme);
        bool bound = false;
        vpn.initializeWithCompletion([&bound](bool ok) { bound = ok; });
        vpn.configureCredentials(
            VPNCredentials::initWithUsername(QStringLiteral("ostrel_demo"), QStringLiteral("pw")));
        Q_ASSERT(bound);
        menu = std::make_unique<StatusMenu>(
            fake.platform, &vpn, &session, realNotifier ? realNotifier : &notifier,
            realHotKey ? realHotKey : &hotKey,
            StatusMenu::Actions{[this] { ++quickConnects; }, [this] { ++windowOpens; }, [this] { ++quits; }});
        menu->installMenuBarItem();
    }
    ~StatusMenuRig()
    {
        menu.reset();
        OstrelTheme::setShared(nullptr);
    }

    // Lets the SDK thread and the main queue run until both are quiet (time does not move).
    void settle()
    {
        for (int i = 0; i < 6; ++i) {
            atom.waitUntilIdle();
            fake.time.runPending();
        }
    }
    void advance(std::int64_t ms)
    {
        settle();
        fake.time.advance(ms);
        settle();
    }
    void signIn()
    {
        session.setAuthToken(QStringLiteral("access"));
        session.setLoginStatus(true);
    }
    void set(const char *key, const QVariant &value) { fake.defaults.setValue(QLatin1String(key), value); }

    void dial()
    {
        AtomCountry de(QStringLiteral("DE"), QStringLiteral("Germany"));
        vpn.connectWithProperties(AtomProperties::initWithCountry(de, std::nullopt));
        settle();
    }
    void connect()
    {
        dial();
        engine->emitState(AtomManager::Connecting);
        engine->emitState(AtomManager::Connected);
        settle();
        QCOMPARE(vpn.getCurrentStatus(), int(VPNManager::Connected));
    }
    // The tunnel goes away without being asked; the manager redials 2 s later.
    void drop()
    {
        engine->emitState(AtomManager::Disconnected);
        settle();
    }

    QString line() const { return menu->statusLineItem()->text(); }
    QString toggle() const { return menu->toggleItem()->text(); }
};
