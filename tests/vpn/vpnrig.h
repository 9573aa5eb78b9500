#pragma once

#include "atom/atomcountry.h"
#include "atom/atommanager.h"
#include "fakeatomengine.h"
#include "support/fakeplatform.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "vpn/vpncredentials.h"
#include "vpn/vpnmanager.h"

#include <QTest>

#include <memory>

// A VPN manager on fakes in virtual time, bound to an SDK whose tunnel engine the test scripts.
struct VpnRig
{
    FakePlatform fake;
    SessionManager session{fake.platform};
    SubscriptionService subscriptions{&session};
    FakeAtomEngine *engine = new FakeAtomEngine;
    AtomManager atom{AtomConfiguration(), std::unique_ptr<AtomEngine>(engine)};
    VPNManager vpn{fake.platform, &session, &subscriptions, [this] { return &atom; }};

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
    // Bound to the SDK, with VPN credentials.
    bool bind()
    {
        bool ok = false;
        vpn.initializeWithCompletion([&ok](bool success) { ok = success; });
        vpn.configureCredentials(VPNCredentials::initWithUsername(QStringLiteral("ostrel_demo"), QStringLiteral("pw")));
        return ok;
    }
    void dialCountry(const AtomCountry &country)
    {
        vpn.connectWithProperties(AtomProperties::initWithCountry(country, std::nullopt));
        settle();
    }
    // The SDK reports connecting, then connected.
    void reportConnected()
    {
        engine->emitState(AtomManager::Connecting);
        engine->emitState(AtomManager::Connected);
        settle();
    }
};
