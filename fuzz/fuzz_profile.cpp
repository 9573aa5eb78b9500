// The profile answer merged into the stored user record, with the VPN credentials it carries.
#include "session/sessionmanager.h"
#include "support/fakeplatform.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    FakePlatform fake;
    SessionManager session(fake.platform);
    session.setAuthToken(QStringLiteral("access"));
    session.setUserData(QJsonObject{{"id", "u1"}, {"email", "ada@example.com"}, {"name", "Ada"}});
    fake.http.on("GET", QStringLiteral("/api/auth/me"), FakeHttp::text(200, bytes));
    bool done = false;
    session.fetchUserProfile([&](std::optional<QJsonObject>, std::optional<OstrelError>) { done = true; });
    fake.settle();
    if (!done)
        __builtin_trap(); // the completion always runs
    (void)session.getUserId();
    (void)session.getUserEmail();
    (void)session.getVpnUsername();
    return 0;
}
