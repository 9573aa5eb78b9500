#include "session/sessionmanager.h"

#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/clock.h"
#include "platform/httpclient.h"
#include "platform/json.h"
#include "platform/keychainstore.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "api/answers.h"
#include "api/endpoints.h"
#include "api/tokenanswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUuid>

namespace {
const QString kAuthToken = QStringLiteral("auth_token");
const QString kRefreshToken = QStringLiteral("refresh_token");
const QString kVpnUsername = QStringLiteral("vpn_username");
const QString kVpnPassword = QStringLiteral("vpn_password");
const QString kRememberedPassword = QStringLiteral("remembered_password");
constexpr int kRefreshTimeoutMs = 15000;
constexpr int kProfileTimeoutMs = 15000;
constexpr int kUpdateTimeoutMs = 30000;
constexpr int kVpnCredentialsWaitMs = 6000;
constexpr int kSignOutTimeoutMs = 15000;

// Ends this device's session on the backend after the app has let go of its tokens: list the
// sessions, pick this device's, delete it. A refused access token is exchanged once for a fresh
// one with the refresh token (which the deletion then ends too). Nothing is stored or reported.
struct ServerSignOut : std::enable_shared_from_this<ServerSignOut>
{
    HttpClient *http = nullptr;
    HttpRequest base; // this device's headers, no Authorization
    QString origin;
    QString deviceId;
    QString refreshToken;

    HttpRequest request(ApiCall call, const QString &token) const
    {
        call.timeoutMs = kSignOutTimeoutMs;
        HttpRequest r = call.request(origin);
        for (const auto &[name, value] : base.headers())
            r.setHeader(name, value);
        if (!token.isEmpty())
            r.setHeader("Authorization", QStringLiteral("Bearer %1").arg(token).toUtf8());
        return r;
    }

    void listSessions(const QString &token, bool mayRefresh)
    {
        auto self = shared_from_this();
        http->send(request(Api::sessions(), token),
                   [self, token, mayRefresh](const HttpResponse &response) {
                       if (response.status == 401 && mayRefresh)
                           self->refresh();
                       else if (response.status == 200)
                           self->endOwnSession(response.body, token);
                   });
    }

    void refresh()
    {
        if (refreshToken.isEmpty())
            return;
        const HttpRequest r = request(Api::refreshToken(refreshToken), QString());
        auto self = shared_from_this();
        http->send(r, [self](const HttpResponse &response) {
            if (response.status != 200)
                return;
            const TokenAnswer answer =
                TokenAnswer::read(Json::parseObject(response.body).value_or(QJsonObject()));
            if (answer.namesAccessToken && !answer.accessToken.isEmpty())
                self->listSessions(answer.accessToken, false);
        });
    }

    void endOwnSession(const QByteArray &body, const QString &token)
    {
        // Ours by device id; a record without one counts when the backend marks it current.
        QString id;
        for (const Api::DeviceSession &record : Api::sessionsIn(body).value_or(QList<Api::DeviceSession>())) {
            const QString recordDevice = record.deviceId.value_or(QString());
            const bool ours = recordDevice.isEmpty() ? record.record.value(QStringLiteral("isCurrent")).toBool()
                                                     : recordDevice == deviceId;
            if (!ours)
                continue;
            id = record.id;
            break;
        }
        if (id.isEmpty())
            return;
        http->send(request(Api::endSession(id), token), [](const HttpResponse &) {});
    }
};
} // namespace

SessionManager::SessionManager(const Platform &platform, QObject *parent)
    : QObject(parent), m_platform(platform), m_keychain(std::make_unique<KeychainStore>(platform.keychain))
{
}

SessionManager::~SessionManager() = default;

// ---- keychain primitives

void SessionManager::setValueInKeychain(const QString &value, const QString &key)
{
    m_keychain->remove(key);
    if (!value.isEmpty())
        m_keychain->set(key, value.toUtf8());
}

QString SessionManager::getValueFromKeychain(const QString &key) const
{
    const auto data = m_keychain->get(key);
    if (!data)
        return {};
    // Invalid UTF-8 reads as absent.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*data);
    if (decoder.hasError())
        return {};
    return text;
}

void SessionManager::deleteFromKeychain(const QString &key)
{
    m_keychain->remove(key);
    m_platform.defaults->remove(SettingsKeys::SecureMarkerPrefix + key);
}

// ---- tokens

QString SessionManager::getAuthToken() const { return getValueFromKeychain(kAuthToken); }
void SessionManager::setAuthToken(const QString &token) { setValueInKeychain(token, kAuthToken); }
void SessionManager::setRefreshToken(const QString &token) { setValueInKeychain(token, kRefreshToken); }

void SessionManager::setTokenExpiry(const QDateTime &date)
{
    m_platform.defaults->setValue(SettingsKeys::TokenExpiry, date.toUTC());
    m_platform.defaults->synchronize();
}

bool SessionManager::isTokenExpired() const
{
    const auto expiry = m_platform.defaults->dateForKey(SettingsKeys::TokenExpiry);
    if (!expiry)
        return false;
    return m_platform.clock->now() > expiry->addSecs(-300);
}

// ---- sign-in state

bool SessionManager::getLoginStatus() const { return m_platform.defaults->boolForKey(SettingsKeys::IsLoggedIn); }

void SessionManager::setLoginStatus(bool loggedIn)
{
    m_platform.defaults->setValue(SettingsKeys::IsLoggedIn, loggedIn);
    m_platform.defaults->synchronize();
}

std::optional<QJsonObject> SessionManager::getUserData() const
{
    return Json::parseObject(m_platform.defaults->dataForKey(SettingsKeys::UserData));
}

void SessionManager::setUserData(const std::optional<QJsonObject> &user)
{
    if (user)
        m_platform.defaults->setValue(SettingsKeys::UserData, QJsonDocument(*user).toJson(QJsonDocument::Compact));
    else
        m_platform.defaults->remove(SettingsKeys::UserData);
    m_platform.defaults->synchronize();
}

std::optional<UserProfile> SessionManager::userProfile() const
{
    const auto user = getUserData();
    if (!user)
        return std::nullopt;
    return UserProfile::fromJson(*user);
}

QString SessionManager::getUserId() const
{
    // A null, empty or non-scalar "id" counts as absent, so "_id" still answers.
    const auto profile = userProfile();
    return profile ? profile->id : QString();
}

QString SessionManager::getUserEmail() const
{
    const auto profile = userProfile();
    return profile ? profile->email : QString();
}

QString SessionManager::deviceId()
{
    QString id = m_platform.defaults->stringForKey(SettingsKeys::DeviceId);
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_platform.defaults->setValue(SettingsKeys::DeviceId, id);
        m_platform.defaults->synchronize();
    }
    return id;
}

bool SessionManager::hasResumableSession() const { return getLoginStatus() && !getAuthToken().isEmpty(); }

void SessionManager::storeTokens(const TokenAnswer &answer)
{
    if (!answer.accessToken.isEmpty())
        setAuthToken(answer.accessToken);
    if (!answer.refreshToken.isEmpty())
        setRefreshToken(answer.refreshToken);
    // Without "expiresIn" the stored expiry stays as it was.
    if (const auto expiry = answer.expiryFrom(m_platform.clock->now()))
        setTokenExpiry(*expiry);
}

bool SessionManager::saveLoginSession(const QJsonObject &response)
{
    return saveLoginSession(TokenAnswer::read(response));
}

bool SessionManager::saveLoginSession(const TokenAnswer &answer)
{
    if (answer.accessToken.isEmpty())
        return false;
    storeTokens(answer);
    if (answer.user)
        setUserData(*answer.user);
    setLoginStatus(true);
    return true;
}

// ---- VPN credentials, remembered passwords

void SessionManager::setVpnUsername(const QString &username, const QString &password)
{
    if (username.isEmpty() || password.isEmpty())
        return;
    setValueInKeychain(username, kVpnUsername);
    setValueInKeychain(password, kVpnPassword);
}

QString SessionManager::getVpnUsername() const { return getValueFromKeychain(kVpnUsername); }
QString SessionManager::getVpnPassword() const { return getValueFromKeychain(kVpnPassword); }

void SessionManager::refreshVpnCredentials(std::function<void()> completion)
{
    // Whichever comes first, the fetch's end or the deadline, answers; the other does nothing.
    auto done = std::make_shared<bool>(false);
    auto finish = [done, completion] {
        if (*done)
            return;
        *done = true;
        if (completion)
            completion();
    };
    const TimerId deadline = m_platform.dispatcher->after(kVpnCredentialsWaitMs, this, finish);
    fetchUserProfile([this, finish, deadline](std::optional<QJsonObject>, std::optional<OstrelError>) {
        m_platform.dispatcher->cancel(deadline);
        finish();
    });
}

void SessionManager::setRememberedPassword(const QString &password, const QString &email)
{
    if (password.isEmpty() || email.isEmpty())
        return;
    setValueInKeychain(password, kRememberedPassword + QLatin1Char('_') + email);
}

QString SessionManager::getRememberedPasswordForEmail(const QString &email) const
{
    if (email.isEmpty())
        return {};
    return getValueFromKeychain(kRememberedPassword + QLatin1Char('_') + email);
}

void SessionManager::clearAllSessionData()
{
    for (const QString &key : {kAuthToken, kRefreshToken, kRememberedPassword, kVpnUsername, kVpnPassword})
        deleteFromKeychain(key);
    for (const QString &key : SettingsKeys::signOutKeys())
        m_platform.defaults->remove(key);
    m_platform.defaults->synchronize();
}

void SessionManager::signOut()
{
    const QString token = getAuthToken();
    if (!token.isEmpty() && m_platform.http && m_platform.config) {
        auto end = std::make_shared<ServerSignOut>();
        end->http = m_platform.http;
        prepareRequest(end->base);
        end->base.removeHeader("Authorization");
        end->origin = m_platform.config->dashboardBaseURL;
        end->deviceId = deviceId();
        end->refreshToken = getValueFromKeychain(kRefreshToken);
        end->listSessions(token, true);
    }
    clearAllSessionData();
}

// ---- requests

QUrl SessionManager::backendUrl(const QString &path) const
{
    return QUrl(m_platform.config->dashboardBaseURL + path);
}

void SessionManager::prepareRequest(HttpRequest &request)
{
    QString version = m_platform.bundle ? m_platform.bundle->shortVersion : QString();
    if (version.isEmpty())
        version = QStringLiteral("1.0");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.setHeader("User-Agent", QStringLiteral("OstrelVPN-macOS/%1").arg(version).toUtf8());
    request.setHeader("X-Device-ID", deviceId().toUtf8());
    const QString token = getAuthToken();
    if (!token.isEmpty())
        request.setHeader("Authorization", QStringLiteral("Bearer %1").arg(token).toUtf8());
}

std::optional<QJsonObject> SessionManager::jsonObject(const QByteArray &body) { return Json::parseObject(body); }

void SessionManager::refreshAccessToken(RefreshCompletion completion)
{
    m_platform.dispatcher->post(this, [this, completion = std::move(completion)]() mutable {
        if (m_pendingRefresh) {
            m_pendingRefresh->append(std::move(completion));
            return;
        }
        m_pendingRefresh = QList<RefreshCompletion>{std::move(completion)};
        performTokenRefresh([this](bool ok, const QString &token) {
            // Clear the list first: a waiter that asks again starts a fresh exchange.
            const QList<RefreshCompletion> waiters = m_pendingRefresh.value_or(QList<RefreshCompletion>{});
            m_pendingRefresh.reset();
            for (const auto &waiter : waiters)
                if (waiter)
                    waiter(ok, token);
        });
    });
}

void SessionManager::performTokenRefresh(RefreshCompletion completion)
{
    const QString refreshToken = getValueFromKeychain(kRefreshToken);
    if (refreshToken.isEmpty()) {
        completion(false, QString());
        return;
    }
    ApiCall call = Api::refreshToken(refreshToken);
    call.timeoutMs = kRefreshTimeoutMs;
    QPointer<SessionManager> self(this);
    // The finishing step belongs to the manager; when it is gone, so are its waiters.
    sendWithoutToken(call, [self, completion](const HttpResponse &response) {
        if (response.hasTransportError() || response.body.isEmpty() || response.status != 200) {
            completion(false, QString());
            return;
        }
        const auto body = Json::parseObject(response.body);
        const TokenAnswer answer = TokenAnswer::read(body.value_or(QJsonObject()));
        // The refresh answer names its token "accessToken"; the older "token" does not count here.
        if (!answer.namesAccessToken || answer.accessToken.isEmpty()) {
            completion(false, QString());
            return;
        }
        self->storeTokens(answer);
        completion(true, answer.accessToken);
    });
}

void SessionManager::sendAuthorized(const ApiCall &call, AuthorizedOptions options, AuthorizedCompletion completion)
{
    sendAuthorized(call.request(m_platform.config->dashboardBaseURL), std::move(options), std::move(completion));
}

void SessionManager::sendWithoutToken(const ApiCall &call, std::function<void(const HttpResponse &)> completion)
{
    HttpRequest request = call.request(m_platform.config->dashboardBaseURL);
    prepareRequest(request);
    request.removeHeader("Authorization");
    QPointer<SessionManager> self(this);
    m_platform.http->send(request, [self, completion = std::move(completion)](const HttpResponse &response) {
        if (self && completion)
            completion(response);
    });
}

void SessionManager::sendAuthorized(HttpRequest request, AuthorizedOptions options, AuthorizedCompletion completion)
{
    // Prepared on every attempt: the retry carries the token the refresh has just stored.
    prepareRequest(request);
    QPointer<SessionManager> self(this);
    m_platform.http->send(request, [self, request, options, completion](const HttpResponse &response) mutable {
        if (!self)
            return;
        const bool refused = response.status == 401 || (options.refusedOn403 && response.status == 403) ||
                             (!response.hasTransportError() && options.refusedBody &&
                              options.refusedBody(response.body));
        if (!refused || !options.allowRefresh) {
            if (completion)
                completion(response, false);
            return;
        }
        self->refreshAccessToken([self, request, options, completion, response](bool ok, const QString &) mutable {
            if (!self)
                return;
            if (!ok) {
                if (completion)
                    completion(response, true);
                return;
            }
            options.allowRefresh = false; // one retry, never more
            self->sendAuthorized(std::move(request), std::move(options), std::move(completion));
        });
    });
}

// ---- profile

void SessionManager::fetchUserProfile(ProfileCompletion completion)
{
    fetchUserProfileAllowingRefresh(true, std::move(completion));
}

void SessionManager::fetchUserProfileAllowingRefresh(bool allowRefresh, ProfileCompletion completion)
{
    QPointer<SessionManager> self(this);
    requestProfile(allowRefresh, [self, completion](const HttpResponse &response, bool refreshFailed) {
        if (!self)
            return;
        const int status = response.status;
        if (refreshFailed) {
            completion(std::nullopt,
                       OstrelError{QStringLiteral("SessionManager"), status, QStringLiteral("Session expired")});
            return;
        }
        const std::optional<QJsonObject> data = Api::profileData(response.body);
        if (response.hasTransportError()) {
            completion(std::nullopt, OstrelError{QStringLiteral("SessionManager"), 0, response.error});
            return;
        }
        if (status == 200 && data) {
            if (const auto creds = Json::object(data->value(QStringLiteral("vpnCredentials")))) {
                self->setVpnUsername(Json::string(creds->value(QStringLiteral("username")), QString()),
                                     Json::string(creds->value(QStringLiteral("password")), QString()));
            }
            QJsonObject merged = self->getUserData().value_or(QJsonObject());
            for (auto it = data->begin(); it != data->end(); ++it) {
                if (it.key() == QLatin1String("vpnCredentials") || it.value().isNull())
                    continue;
                merged.insert(it.key(), it.value());
            }
            self->setUserData(merged);
            self->cacheUserProfile(merged);
            completion(merged, std::nullopt);
            return;
        }
        completion(std::nullopt,
                   OstrelError{QStringLiteral("SessionManager"), status, QStringLiteral("HTTP %1").arg(status)});
    });
}

void SessionManager::requestProfile(bool allowRefresh, AuthorizedCompletion completion)
{
    ApiCall call = Api::me();
    call.timeoutMs = kProfileTimeoutMs;
    AuthorizedOptions options;
    options.allowRefresh = allowRefresh;
    options.refusedOn403 = true;
    sendAuthorized(call, options, std::move(completion));
}

void SessionManager::cacheUserProfile(const QJsonObject &profile)
{
    if (profile.isEmpty())
        return;
    m_platform.defaults->setValue(SettingsKeys::CachedUserData, QJsonDocument(profile).toJson(QJsonDocument::Compact));
    m_platform.defaults->setValue(SettingsKeys::LastUserDataFetch, m_platform.clock->now());
    m_platform.defaults->synchronize();
}

void SessionManager::updateUserProfile(const QJsonObject &fields,
                                       std::function<void(bool, std::optional<OstrelError>)> completion)
{
    ApiCall call = Api::updateProfile(fields);
    call.timeoutMs = kUpdateTimeoutMs;
    QPointer<SessionManager> self(this);
    // A refused token is refreshed once and the change sent again, as for every authorised call;
    // when the refresh fails the refused answer is reported like any other.
    sendAuthorized(call, {}, [self, fields, completion](const HttpResponse &response, bool) {
        if (!self)
            return;
        if (response.hasTransportError()) {
            completion(false, OstrelError{QStringLiteral("SessionManager"), 0, response.error});
            return;
        }
        if (response.status >= 200 && response.status <= 299) {
            QJsonObject merged = self->getUserData().value_or(QJsonObject());
            for (auto it = fields.begin(); it != fields.end(); ++it)
                merged.insert(it.key(), it.value());
            self->setUserData(merged);
            self->fetchUserProfile([](std::optional<QJsonObject>, std::optional<OstrelError>) {});
            completion(true, std::nullopt);
            return;
        }
        const QString message = Api::messageText(response.body).value_or(QString());
        completion(false, OstrelError{QStringLiteral("SessionManager"), response.status,
                                      message.isEmpty() ? QStringLiteral("Couldn't update profile. Try again.")
                                                        : message});
    });
}
