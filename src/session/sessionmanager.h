#pragma once

#include "api/backendcall.h"
#include "platform/platform.h"
#include "session/userprofile.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class KeychainStore;
class QDateTime;
struct HttpRequest;
struct HttpResponse;
struct TokenAnswer;

// An error value: domain, code and the text shown to the user.
struct OstrelError
{
    QString domain;
    int code = 0;
    QString description;
};

// The signed-in session: tokens, user record, device id, VPN credentials and remembered
// passwords (secrets in the keychain, the rest in the user defaults), request preparation,
// authorised requests with the single-flight token refresh, and the profile. Main thread only,
// except refreshAccessToken, which may be called from any thread.
// The keychain items are read once, when the manager is made, and then served from memory;
// writes reach the keychain in the background (KeychainStore), so no call here waits for it.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    explicit SessionManager(const Platform &platform, QObject *parent = nullptr);
    ~SessionManager() override;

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
    // The stored record as read by the app; none when nothing (readable) is stored.
    std::optional<UserProfile> userProfile() const;
    QString getUserId() const;
    QString getUserEmail() const;
    QString deviceId();
    bool hasResumableSession() const;
    // Stores a successful sign-in, account creation or verification answer.
    // False, with nothing stored, when the answer holds no usable access token: a token an
    // earlier session left behind must never become this session's.
    bool saveLoginSession(const QJsonObject &response);
    bool saveLoginSession(const TokenAnswer &answer);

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
    // Clears the session at once, as clearSession does, and asks the backend to end this device's
    // session with the tokens it held, so they stop working there too. That part is best effort:
    // nothing waits for it and its failure goes unseen.
    void signOut();

    // Requests
    // "%@/api/..." style: the dashboard origin followed by path.
    QUrl backendUrl(const QString &path) const;
    void prepareRequest(HttpRequest &request);
    // Completion on the main thread, once: success flag and the new access token (or empty).
    using RefreshCompletion = std::function<void(bool success, const QString &token)>;
    void refreshAccessToken(RefreshCompletion completion);

    // What counts as a refused access token for an authorised request.
    struct AuthorizedOptions
    {
        bool allowRefresh = true; // false: one send, the answer as it comes
        bool refusedOn403 = false; // 401 always counts; 403 where the endpoint says so
        // A body that says the token was refused, whatever the status (transport errors aside).
        std::function<bool(const QByteArray &body)> refusedBody;
    };
    // response is the last answer. refreshFailed: it was refused and the refresh failed, so no
    // retry was sent and response is the refused answer.
    using AuthorizedCompletion = std::function<void(const HttpResponse &response, bool refreshFailed)>;
    // Prepares and sends the request. A refused answer starts one shared token refresh
    // (refreshAccessToken) and, when that succeeds, one retry with the new token; a retry that is
    // refused again is handed back as it is. The completion runs on the main thread, once; not
    // at all when the manager is gone first. Every backend call that must survive an expired
    // token goes through here.
    void sendAuthorized(HttpRequest request, AuthorizedOptions options, AuthorizedCompletion completion);
    void sendAuthorized(const ApiCall &call, AuthorizedOptions options, AuthorizedCompletion completion);
    // Sends a call with this device's headers and never a bearer token (sign-in, account
    // creation, codes). The completion runs on the main thread, once; not when the manager is gone.
    void sendWithoutToken(const ApiCall &call, std::function<void(const HttpResponse &)> completion);

    // Profile
    using ProfileCompletion = std::function<void(std::optional<QJsonObject> profile, std::optional<OstrelError>)>;
    void fetchUserProfile(ProfileCompletion completion);
    void fetchUserProfileAllowingRefresh(bool allowRefresh, ProfileCompletion completion);
    // The profile request itself, answered as it comes (a refused token counts on 401 and 403);
    // nothing is stored. Every reading of the profile starts here.
    void requestProfile(bool allowRefresh, AuthorizedCompletion completion);
    void updateUserProfile(const QJsonObject &fields,
                           std::function<void(bool success, std::optional<OstrelError>)> completion);
    void cacheUserProfile(const QJsonObject &profile);

    // Keychain primitives
    void setValueInKeychain(const QString &value, const QString &key);
    QString getValueFromKeychain(const QString &key) const;
    void deleteFromKeychain(const QString &key);
    // The in-memory items and their background writer (tests wait on it for pending writes).
    KeychainStore &keychainStore() const { return *m_keychain; }

    // Decodes a JSON object body; empty when the body is not one.
    static std::optional<QJsonObject> jsonObject(const QByteArray &body);

private:
    void performTokenRefresh(RefreshCompletion completion);
    void storeTokens(const TokenAnswer &answer);

    Platform m_platform;
    std::unique_ptr<KeychainStore> m_keychain;
    std::optional<QList<RefreshCompletion>> m_pendingRefresh;
};
