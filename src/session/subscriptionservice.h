#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class SessionManager;
struct Platform;

// Display-ready summary of the current subscription; made only by SubscriptionService::parse.
struct OstrelSubscription
{
    QString planName;
    QString statusText;
    qint64 daysLeft = 0;
    bool isTrial = false;
    std::optional<QDateTime> expiryDate;
    std::optional<QDateTime> startDate;
    double dataUsedGB = 0;
    double dataLimitGB = 0;
    std::optional<QString> resellerMessage;
};

// Fetches and caches the current subscription. Callers use it on the main thread; the
// completion runs on the main thread once (synchronously when there is no access token).
class SubscriptionService : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(const std::optional<OstrelSubscription> &)>;

    explicit SubscriptionService(SessionManager *session, QObject *parent = nullptr);

    std::optional<OstrelSubscription> cached() const { return m_cachedSub; }
    void fetchCurrent(Completion completion = nullptr) { fetchAllowingRefresh(true, std::move(completion)); }
    void fetchAllowingRefresh(bool allowRefresh, Completion completion = nullptr);

    // Reading rules; `now` is the reference for days left.
    static bool isAuthFailure(const QByteArray &body);
    static std::optional<OstrelSubscription> parse(const QByteArray &body, const QDateTime &now);
    static QString displayNameForPlan(const QJsonValue &plan, bool isTrial);
    static QString displayStatus(const QJsonValue &status, bool isTrial);
    static std::optional<QDateTime> dateFrom(const QJsonValue &value);
    static qint64 daysUntil(const std::optional<QDateTime> &date, const QDateTime &now);

signals:
    // The cached record changed (a fetch parsed a new one).
    void subscriptionUpdated();

private:
    SessionManager *m_session;
    std::optional<OstrelSubscription> m_cachedSub;
};
