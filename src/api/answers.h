#pragma once

#include "api/tokenanswer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

struct HttpResponse;

// Typed readings of the backend's answers. Lenient: a member of the wrong type reads as absent.
namespace Api {

// The body's "message" when the body is a JSON object holding text there, blank or not.
std::optional<QString> messageText(const QByteArray &body);
// The same, but only when it is not blank: what a status line shows.
std::optional<QString> messageIn(const QByteArray &body);
// The body's "success" when the body is a JSON object (Json::boolean's reading); absent otherwise.
std::optional<bool> successIn(const QByteArray &body);
// "Retry-After" as whole seconds, when it leads with a number (" 15 ", "15s"); saturates.
std::optional<qint64> retryAfter(const HttpResponse &response);

// The answer to a sign-in.
struct SignInAnswer
{
    bool isObject = false;              // the body is a JSON object at all
    TokenAnswer session;
    std::optional<bool> success;        // "success"
    bool requiresEmailVerification = false;
    std::optional<bool> emailVerified;  // the user record's "emailVerified"
};
SignInAnswer signInAnswer(const QByteArray &body);

// The answer to account creation: the session it may carry and its "errors" as lines.
struct RegisterAnswer
{
    TokenAnswer session;
    QString errorsText; // each entry of "errors" on its own line; containers as compact JSON
};
RegisterAnswer registerAnswer(const QByteArray &body);

// The session a verified code hands over: the one in "data" when that names "token", else the
// body's own when it carries an access token; none otherwise.
std::optional<TokenAnswer> verifiedSession(const QByteArray &body);

// The profile record in "data"; none when the body has no object there.
std::optional<QJsonObject> profileData(const QByteArray &body);

// One signed-in device of the account.
struct DeviceSession
{
    QString id;                       // see idText
    std::optional<QString> deviceId;  // when the record names one as text
    bool isCurrent = false;           // the backend's own mark of the asking device
    QJsonObject record;               // the whole record, for display
};
// The "sessions" array; none when the body holds no such array.
std::optional<QList<DeviceSession>> sessionsIn(const QByteArray &body);

// The newest release the update feed names ("data"); none without one.
struct Release
{
    std::optional<QString> version;
    std::optional<QString> minSupportedVersion;
    QJsonObject record; // the whole "data" object: the image's location, size and digest
};
std::optional<Release> releaseIn(const QByteArray &body);

} // namespace Api
