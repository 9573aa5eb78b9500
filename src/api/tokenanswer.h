#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class QDateTime;
class QJsonValue;

// The session a backend answer hands over: sign-in, account creation, e-mail verification and
// the token refresh all answer with these members, and all of them are read here, one way.
struct TokenAnswer
{
    // "accessToken", or "token" when "accessToken" is absent; empty when that value is not text.
    QString accessToken;
    QString refreshToken; // "refreshToken" when it is text
    // "expiresIn" in seconds, present exactly when the member is.
    std::optional<double> lifetimeSeconds;
    std::optional<QJsonObject> user; // "user" when it is an object

    // Which members the answer names, whatever their values (JSON null included).
    bool namesAccessToken = false; // "accessToken"
    bool namesToken = false;       // "token", the older name of the access token
    bool namesRefreshToken = false;
    bool namesUser = false;

    static TokenAnswer read(const QJsonObject &answer);

    // The lifetime "expiresIn" gives: a number is seconds (fractions kept, true and false count as
    // 1 and 0); text ending in "h" or "m" is its integer in hours or minutes, other text its
    // integer; any other value is an hour.
    static double lifetimeFrom(const QJsonValue &expiresIn);

    bool carriesAccessToken() const { return namesAccessToken || namesToken; }
    // now + the lifetime, kept within the range a date can hold; nothing without "expiresIn".
    std::optional<QDateTime> expiryFrom(const QDateTime &now) const;
};
