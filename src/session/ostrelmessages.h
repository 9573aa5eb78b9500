#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class QDate;
class QJsonValue;
class QLocale;
class QWidget;
class SessionManager;

// The service's message inbox and the pending-deletion offer: device registration, the newest
// message for the connect screen's banner, reports of what the user did with a message, and the
// offer to keep an account that is scheduled for deletion. Stateless: every operation works on
// the given session's backend. Called on the main thread; completions run on the main thread.
// Everything goes through SessionManager::sendAuthorized. Failures are silent except for the
// keep-the-account request, which reports its outcome in an alert.
class OstrelMessages
{
public:
    using MessageCompletion = std::function<void(const std::optional<QJsonObject> &message)>;
    // The window the keep offer is shown on, asked when the offer is due; null: app-modal.
    using WindowProvider = std::function<QWidget *()>;

    // POST /api/push/devices; the answer is ignored.
    static void registerDevice(SessionManager *session);
    static QJsonObject registrationBody(SessionManager *session);
    // The first two letters of the first preferred language of `locale`, "en" when it names none.
    static QString languageCode(const QLocale &locale);

    // GET /api/push/inbox; the completion gets the newest usable message, or none.
    static void fetchNewest(SessionManager *session, MessageCompletion completion);
    // The first object of the body's "data" array with a string "id" and a non-blank "title".
    static std::optional<QJsonObject> newestIn(const QByteArray &body);

    // POST /api/push/messages/<id>/<action>; nothing is sent for an empty id.
    static void report(SessionManager *session, const QString &messageId, const QString &action);

    // GET /api/auth/me (no token refresh) and, when the account is pending deletion, askToKeep.
    static void checkPendingDeletion(SessionManager *session, WindowProvider window);
    // The date text for the offer when the profile answer says "pending_deletion"; none otherwise.
    static std::optional<QString> pendingDeletionDateText(const QByteArray &body);
    // An internet date-time (with or without fractional seconds) as a long date without the
    // weekday in the default locale, e.g. "December 24, 2026"; "soon" for anything else.
    static QString deletionDateText(const QJsonValue &value);
    static QString longDate(const QDate &date, const QLocale &locale);

    // The keep-the-account alert; "Keep the account" sends the cancel request and shows its result.
    static void askToKeep(SessionManager *session, const QString &dateText, WindowProvider window);
};
