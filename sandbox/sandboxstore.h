#pragma once

#include "sandbox/passwordhasher.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The service's persistent state: accounts, tokens, e-mail codes, VPN sessions, the outbox
// and rate-limit stamps. Kept in memory and written as one JSON file (state.json) in the
// state folder, atomically, after each change. Tokens and codes are stored only as SHA-256
// digests; account passwords only as PBKDF2 digests (PasswordHasher).
class SandboxStore
{
public:
    using ClockFunction = std::function<QDateTime()>;

    struct Tokens
    {
        QString accessToken;
        QString refreshToken;
        qint64 expiresIn = 0; // seconds
    };

    enum class TokenState
    {
        Missing,
        Unknown,
        Expired,
        Valid
    };

    struct Otp
    {
        QByteArray codeDigest;
        QString purpose;
        QDateTime expiresAt;
        int attemptsLeft = 0;
    };

    struct VpnSession
    {
        QString id;
        QString accountId;
        QString country;
        QString city;
        QString protocol;
        QString serverIp;
        QString serverName;
        QDateTime createdAt;
    };

    SandboxStore(QString stateDir, ClockFunction clock);

    // Loads state.json, or seeds a new state from the built-in accounts when there is none.
    bool open(QString *error);
    // Writes state.json atomically. False when the file cannot be written.
    bool save(QString *error = nullptr);
    QDateTime now() const;
    QString statePath() const;

    // Accounts. E-mail addresses and usernames are matched case-insensitively.
    std::optional<QJsonObject> account(const QString &id) const;
    QString accountIdByEmail(const QString &email) const;
    QString accountIdByUsername(const QString &username) const;
    QString accountIdByVpnCredentials(const QString &username, const QString &password) const;
    void putAccount(const QJsonObject &account); // keyed by its "id"
    QList<QJsonObject> accounts() const;
    static QString newId(const QString &prefix);

    // Tokens.
    int accessTokenLifetime() const { return m_accessTokenLifetime; }
    void setAccessTokenLifetime(int seconds) { m_accessTokenLifetime = seconds; }
    // PBKDF2 iterations for digests made from now on (seeded and new accounts); a digest keeps
    // the count it was made with.
    int passwordCost() const { return m_passwordCost; }
    void setPasswordCost(int iterations) { m_passwordCost = iterations; }
    Tokens issueTokens(const QString &accountId);
    TokenState checkAccessToken(const QString &token, QString *accountId) const;
    // Spends a refresh token and issues a new pair; nullopt for an unknown, used or expired one.
    std::optional<Tokens> rotateRefreshToken(const QString &refreshToken);
    void expireAllAccessTokens();
    static QByteArray digest(const QString &secret);

    // E-mail codes, one live code per address.
    void putOtp(const QString &email, const Otp &otp);
    std::optional<Otp> otp(const QString &email) const;
    void removeOtp(const QString &email);

    // Rate-limit stamps: when an action was last allowed for a key.
    QDateTime lastAllowed(const QString &key) const;
    void setLastAllowed(const QString &key, const QDateTime &at);

    // Outbox of sent e-mails, oldest first.
    void sendMail(const QJsonObject &mail);
    QJsonArray outbox() const { return m_outbox; }
    void clearOutbox() { m_outbox = {}; }

    // VPN sessions, oldest first.
    void addSession(const VpnSession &session);
    bool removeSession(const QString &id);
    QList<VpnSession> sessions() const { return m_sessions; }

    // Devices signed in to an account (the devices list), in the order they first appeared.
    // `grant` ties a device to its tokens: the access token it signed in with and every pair
    // rotated from it share one grant, so signing the device out ends all of them.
    struct DeviceSession
    {
        QString id;
        QString accountId;
        QString deviceId;
        QString os;
        QString device;
        QString ipAddress;
        QDateTime lastActive;
        QString grant; // empty for devices that hold no sandbox tokens (the seeded ones)
    };
    QList<DeviceSession> deviceSessions(const QString &accountId) const;
    void putDeviceSession(const DeviceSession &session); // keyed by its id
    std::optional<DeviceSession> takeDeviceSession(const QString &accountId, const QString &id);
    QString grantOfAccessToken(const QString &token) const;
    void revokeGrant(const QString &grant);
    void revokeAccountTokens(const QString &accountId);

    // One-use TV sign-in codes (kept as digests) and failure stamps for rate limits.
    void putTvCode(const QString &code, const QDateTime &expiresAt);
    bool takeTvCode(const QString &code); // true once, for a live code
    void recordFailure(const QString &key);
    int failuresSince(const QString &key, const QDateTime &since) const; // strictly after since

private:
    struct TokenRecord
    {
        QString accountId;
        QDateTime expiresAt;
        QString grant;
    };

    Tokens issueTokens(const QString &accountId, const QString &grant);

    QJsonObject toJson() const;
    bool fromJson(const QJsonObject &state, QString *error);
    bool seed(QString *error);
    void pruneExpired();

    QString m_stateDir;
    bool m_unreadable = false; // open() found a state file it could not read
    ClockFunction m_clock;
    int m_accessTokenLifetime = 3600;
    int m_passwordCost = PasswordHasher::defaultIterations;
    QList<QJsonObject> m_accounts;                  // in creation order
    QHash<QByteArray, TokenRecord> m_accessTokens;  // by digest
    QHash<QByteArray, TokenRecord> m_refreshTokens; // by digest
    QHash<QString, Otp> m_otps;                     // by lower-case e-mail
    QHash<QString, QDateTime> m_rateStamps;
    QJsonArray m_outbox;
    QList<VpnSession> m_sessions;
    QList<DeviceSession> m_devices;
    QHash<QByteArray, QDateTime> m_tvCodes;      // digest -> expiry
    QHash<QString, QList<QDateTime>> m_failures; // key -> when
};
