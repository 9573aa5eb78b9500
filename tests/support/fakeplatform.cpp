#include "support/fakeplatform.h"

void FakeAlerts::present(const AlertRequest &alert, std::function<void(int)> done)
{
    shown.append(alert);
    if (answer < 0) {
        m_held.append(std::move(done));
        return;
    }
    const int chosen = answer;
    m_dispatcher->post([done, chosen] {
        if (done)
            done(chosen);
    });
}

bool FakeAlerts::answerPending(int button)
{
    if (m_held.isEmpty())
        return false;
    auto done = m_held.takeFirst();
    if (done)
        done(button);
    return true;
}

FakePlatform::FakePlatform()
{
    config.dashboardBaseURL = QStringLiteral("https://api.test");
    config.publicIpEchoURL = QStringLiteral("https://ip.test/");
    bundle.shortVersion = QStringLiteral("2.3.1");
    wirePlatform(*this, &time, &time);
}
