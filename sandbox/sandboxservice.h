#pragma once

#include "sandbox/passwordhasher.h"
#include "sandbox/sandboxrequest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AccountApi;
class AppFeedApi;
class AuthApi;
class PushApi;
class SandboxStore;
class SdkApi;

struct SandboxConfig
{
    QString stateDir;
    int accessTokenLifetime = 3600; // seconds
    int passwordCost = PasswordHasher::defaultIterations; // PBKDF2 iterations of new digests
    QString sdkSecretKey = QStringLiteral("sandbox-sdk-secret");
    std::function<QDateTime()> clock; // empty: the real UTC clock
};

// The whole service behind one call: routes a request, checks bearer tokens and the SDK key,
// parses JSON bodies, applies scripted faults, keeps the request log and serves the test
// controls under /_sandbox/. Not thread-safe: one call at a time (the server holds a lock, which
// PasswordHasher lets go while it works out a digest). Answers synchronously (a scripted delay
// is returned in the answer for the server to honour).
class SandboxService
{
public:
    static constexpr int maxBodyBytes = 1 << 20;
    static constexpr int maxLogEntries = 1000;
    static constexpr int maxDelayMs = 120000;

    explicit SandboxService(SandboxConfig config);
    ~SandboxService();

    // Loads or seeds the state. False with a reason when the state folder is unusable.
    bool open(QString *error);
    SandboxResponse handle(const SandboxRequest &request);

    SandboxStore &store() { return *m_store; }
    // Whether the server can write this status line; others are answered as 500.
    static bool isSupportedStatus(int status);

private:
    enum class Access
    {
        Public,
        Bearer,
        SdkKey
    };
    struct Route
    {
        QByteArray method;
        QString path; // ends with '/' when the last segment is a parameter
        Access access;
        bool takesBody;
        std::function<SandboxResponse(const SandboxCall &)> run;
    };
    struct Fault
    {
        QByteArray method;
        QString path;
        int status = 0; // 0: only delay the normal answer
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray contentType;
        int delayMs = 0;
        int remaining = 1; // 0: until cleared
        QJsonObject description;
    };

    SandboxResponse route(const SandboxRequest &request);
    SandboxResponse control(const SandboxRequest &request);
    SandboxResponse addFault(const QJsonObject &body);
    std::optional<Fault> takeFault(const SandboxRequest &request);
    QJsonObject logEntry(const SandboxRequest &request) const;

    SandboxConfig m_config;
    std::unique_ptr<SandboxStore> m_store;
    std::unique_ptr<AuthApi> m_auth;
    std::unique_ptr<SdkApi> m_sdk;
    std::unique_ptr<PushApi> m_push;
    std::unique_ptr<AccountApi> m_account;
    std::unique_ptr<AppFeedApi> m_feed;
    QList<Route> m_routes;
    QList<Fault> m_faults;
    QJsonArray m_log;
    qint64 m_logDropped = 0; // entries trimmed or cleared from the front so far
};
