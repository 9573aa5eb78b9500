#pragma once

#include "api/backendcall.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The backend's endpoints, one call each: path, method, body and time-out. Sign-in and account
// creation go without a token; everything else through the session's authorised sender.
namespace Api {

// ---- without a token
ApiCall login(const QString &email, const QString &password);
ApiCall registerAccount(const QString &username, const QString &email, const QString &password);
ApiCall sendCode(const QString &email, const QString &purpose);
ApiCall verifyCode(const QString &email, const QString &code, const QString &purpose);
ApiCall forgotPassword(const QString &email);
ApiCall refreshToken(const QString &refreshToken);

// ---- authorised
ApiCall me();
ApiCall updateProfile(const QJsonObject &fields);
ApiCall changePassword(const QString &current, const QString &updated);
ApiCall sessions();
ApiCall endSession(const QString &id);
ApiCall requestDeletion(const QString &password, const std::optional<QString> &reason);
ApiCall cancelDeletion();
ApiCall linkTv(const QString &code);
ApiCall currentSubscription();
ApiCall plans();
ApiCall latestRelease(const QString &currentVersion, const QString &language);
ApiCall registerPushDevice(const QJsonObject &registration);
ApiCall inbox(const QString &deviceId);
ApiCall reportMessage(const QString &messageId, const QString &action, const QString &deviceId);

} // namespace Api
