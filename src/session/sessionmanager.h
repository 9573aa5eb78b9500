#pragma once

#include "platform/platform.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDateTime;
struct HttpRequest;

// An error value: domain, code and the text shown to the user.
struct OstrelError
{
    QString domain;
    int code = 0;
    QString description;
};

// The signed-in session: tokens, user record, device id, VPN credentials and remembered
// passwords (secrets in the keychain, the rest in the user defaults), request preparation,
// the single-flight token refresh, and the profile. Main thread only, except
// refreshAccessToken, which may be called from any thread.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    explicit SessionManager(const Platform &platform, QObject *parent = nullptr);
    ~SessionManager() override;
    static SessionManager *sharedManager();

    const Platform &platform() const { return m_platform; }

    // Tokens
    QString getAuthToken() const;
    void setAuthToken(const QString &token);
    void setRefreshToken(const QString &token);
    void setTokenExpiry(const QDateTime &date);
    bool isTokenExpired() const;

    // Sign-in state and user record
    bool getLoginStatus() const;
    void setLoginStatus(bool loggedIn);
    std::optional<QJsonObject> getUserData() const;
    void setUserData(const std::optional<QJsonObject> &user);
    QString getUserId() const;
    QString getUserEmail() const;
    QString deviceId();
    bool hasResumableSession() const;
    void saveLoginSession(const QJsonObject &response);

    // VPN credentials and remembered passwords
    void setVpnUsername(const QString &username, const QString &password);
    QString getVpnUsername() const;
    QString getVpnPassword() const;
    // Completes once, on the main thread, when the profile fetch ends or after 6 seconds.
    void refreshVpnCredentials(std::function<void()> completion);
    void setRememberedPassword(const QString &password, const QString &email);
    QString getRememberedPasswordForEmail(const QString &email) const;

    void clearAllSessionData();
    void clearSession() { clearAllSessionData(); }

    // Requests
    // "%@/api/..." style: the dashboard origin followed by path.
    QUrl backendUrl(const QString &path) const;
    void prepareRequest(HttpRequest &request);
    // Completion on the main thread, once: success flag and the new access token (or empty).
    using RefreshCompletion = std::function<void(bool success, const QString &token)>;
    void refreshAccessToken(RefreshCompletion completion);

    // Profile
    using ProfileCompletion = std::function<void(std::optional<QJsonObject> profile, std::optional<OstrelError>)>;
    void fetchUserProfile(ProfileCompletion completion);
    void fetchUserProfileAllowingRefresh(bool allowRefresh, ProfileCompletion completion);
    void updateUserProfile(const QJsonObject &fields,
                           std::function<void(bool success, std::optional<OstrelError>)> completion);
    void cacheUserProfile(const QJsonObject &profile);

    // Keychain primitives
    void setValueInKeychain(const QString &value, const QString &key);
    QString getValueFromKeychain(const QString &key) const;
    void deleteFromKeychain(const QString &key);

    // Decodes a JSON object body; empty when the body is not one.
    static std::optional<QJsonObject> jsonObject(const QByteArray &body);

private:
    void performTokenRefresh(RefreshCompletion completion);
    std::optional<double> lifetimeFromExpiresIn(const QJsonValue &v) const;

    Platform m_platform;
    std::optional<QList<RefreshCompletion>> m_pendingRefresh;
};
