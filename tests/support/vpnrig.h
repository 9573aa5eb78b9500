#pragma once

#include "atom/atomconfiguration.h"
#include "atom/atomcountry.h"
#include "atom/atommanager.h"
#include "platform/keychainstore.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "support/fakeatomengine.h"
#include "support/fakeplatform.h"
#include "vpn/vpncredentials.h"
#include "vpn/vpnmanager.h"

#include <QTest>

#include <memory>

// A VPN manager on fakes in virtual time, bound (once the test says so) to an SDK whose tunnel
// engine the test drives. The VPN, connect, locations and menu-bar tests all build on it.
struct VpnRig
{
    // Rounds of settling after which something is taken to reschedule itself for ever.
    static constexpr int kSettleCap = 1000;

    FakePlatform fake;
    SessionManager session{fake.platform};
    SubscriptionService subscriptions{&session};
    FakeAtomEngine *engine; // owned by the SDK manager
    AtomManager atom;
    VPNManager vpn{fake.platform, &session, &subscriptions, [this] { return &atom; }};

    explicit VpnRig(FakeAtomEngine::Mode mode = FakeAtomEngine::Mode::Scripted,
                    const AtomConfiguration &configuration = AtomConfiguration())
        : engine(new FakeAtomEngine(mode)), atom(configuration, std::unique_ptr<AtomEngine>(engine))
    {
        // The stored session is known before anything routes on it, as when the keyring answers
        // at once; the launch tests that need a slow keyring make their own session.
        session.keychainStore().waitForIdle();
    }

    // Lets the SDK thread and the main queue run until both are quiet: the SDK's worker has nothing
    // queued and nothing is due in virtual time (which does not move). Fails the test when work
    // keeps coming.
    void settle()
    {
        for (int round = 0; round < kSettleCap; ++round) {
            atom.waitUntilIdle();
            if (!fake.time.hasDueWork())
                return;
            fake.time.runPending();
        }
        QTest::qFail("settle: work kept coming after the round cap", __FILE__, __LINE__);
    }
    // Moves virtual time on by ms, stopping at each timer that falls due on the way and letting the
    // SDK answer before the next one.
    void advance(std::int64_t ms)
    {
        settle();
        const std::int64_t target = fake.time.monotonicMs() + ms;
        for (;;) {
            const std::optional<std::int64_t> next = fake.time.nextDueMs();
            if (!next || *next > target)
                break;
            fake.time.advance(*next - fake.time.monotonicMs());
            settle();
        }
        fake.time.advance(target - fake.time.monotonicMs());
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
