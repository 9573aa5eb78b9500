#pragma once

#include "sandbox/sandboxrequest.h"

#include <QJsonObject>
#include <QString>

class SandboxStore;

// The account endpoints under /api/: sign-in, token refresh, profile, subscription,
// registration, e-mail codes and password reset. Each operation gets an already routed
// call (body parsed, bearer token checked) and answers synchronously.
class AuthApi
{
public:
    static constexpr int otpLifetimeSecs = 600;
    static constexpr int otpAttempts = 5;
    static constexpr int resendIntervalSecs = 60;

    explicit AuthApi(SandboxStore &store);

    SandboxResponse login(const SandboxCall &call);
    SandboxResponse refreshToken(const SandboxCall &call);
    SandboxResponse me(const SandboxCall &call);
    SandboxResponse updateProfile(const SandboxCall &call);
    SandboxResponse currentSubscription(const SandboxCall &call);
    SandboxResponse subscriptionPlans(const SandboxCall &call);
    SandboxResponse registerMobile(const SandboxCall &call);
    SandboxResponse sendOtp(const SandboxCall &call);
    SandboxResponse verifyOtp(const SandboxCall &call);
    SandboxResponse forgotPassword(const SandboxCall &call);

    // The account as the app sees it: no password digest, VPN credentials or subscription.
    static QJsonObject userRecord(const QJsonObject &account);
    static bool isValidEmail(const QString &email);
    static QStringList passwordProblems(const QString &password);
    // Renders "@now+84h|millis"-style placeholders, so seeded plans stay current.
    static QJsonObject renderDates(const QJsonObject &object, const QDateTime &now);

private:
    SandboxResponse loginAnswer(const QString &accountId, const QString &message = {});
    // Checks the per-key interval; on refusal fills a 429 answer with Retry-After.
    bool allowOnce(const QString &key, const QString &message, SandboxResponse *refusal);
    void sendVerificationCode(const QString &email);
    SandboxResponse saved(SandboxResponse answer);

    SandboxStore &m_store;
};
