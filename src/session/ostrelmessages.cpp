#include "session/ostrelmessages.h"

#include "api/answers.h"
#include "api/endpoints.h"
#include "platform/alertpresenter.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/httpclient.h"
#include "platform/json.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "session/sessionmanager.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>

namespace {
// Requests whose answer nobody reads still go through the authorised sender, so an expired
// token is refreshed once for them like for any other call.
void sendIgnoringAnswer(SessionManager *session, const ApiCall &call)
{
    session->sendAuthorized(call, {}, [](const HttpResponse &, bool) {});
}
} // namespace

QString OstrelMessages::languageCode(const QLocale &locale)
{
    const QStringList languages = locale.uiLanguages();
    const QString first = languages.isEmpty() ? QString() : languages.first();
    // The C locale names no language.
    if (first.size() < 2 || first == QLatin1String("C") || first == QLatin1String("POSIX"))
        return QStringLiteral("en");
    return first.left(2);
}

QJsonObject OstrelMessages::registrationBody(SessionManager *session)
{
    const Platform &p = session->platform();
    QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    if (zone.isEmpty())
        zone = QStringLiteral("UTC");
    return QJsonObject{
        {"deviceId", session->deviceId()},
        {"platform", "macos"},
        {"appVersion", p.bundle ? p.bundle->shortVersion : QString()},
        {"language", languageCode(QLocale())},
        {"timezone", zone},
        {"marketingOptIn", p.defaults->boolForKey(SettingsKeys::MarketingOptIn)},
    };
}

void OstrelMessages::registerDevice(SessionManager *session)
{
    sendIgnoringAnswer(session, Api::registerPushDevice(registrationBody(session)));
}

std::optional<QJsonObject> OstrelMessages::newestIn(const QByteArray &body)
{
    const auto object = Json::parseObject(body);
    const auto data = object ? Json::array(object->value(QStringLiteral("data"))) : std::nullopt;
    if (!data)
        return std::nullopt;
    for (const QJsonValue &v : *data) {
        const auto message = Json::object(v);
        if (!message)
            continue;
        const auto id = Json::string(message->value(QStringLiteral("id")));
        const auto title = Json::string(message->value(QStringLiteral("title")));
        if (id && title && !title->trimmed().isEmpty())
            return message;
    }
    return std::nullopt;
}

void OstrelMessages::fetchNewest(SessionManager *session, MessageCompletion completion)
{
    // The status is not looked at: whatever answer carries a usable message is taken.
    session->sendAuthorized(Api::inbox(session->deviceId()), {},
                            [completion = std::move(completion)](const HttpResponse &response, bool) {
                                if (completion)
                                    completion(newestIn(response.body));
                            });
}

void OstrelMessages::report(SessionManager *session, const QString &messageId, const QString &action)
{
    if (messageId.isEmpty())
        return;
    sendIgnoringAnswer(session, Api::reportMessage(messageId, action, session->deviceId()));
}

QString OstrelMessages::longDate(const QDate &date, const QLocale &locale)
{
    // The locale's long form names the weekday; the offer names only the day.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(weekday);
    return locale.toString(date, format.trimmed());
}

QString OstrelMessages::deletionDateText(const QJsonValue &value)
{
    static const QRegularExpression internetDateTime(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})\\z"),
        QRegularExpression::CaseInsensitiveOption);
    const auto text = Json::string(value);
    if (!text || !internetDateTime.match(*text).hasMatch())
        return QStringLiteral("soon");
    const QDateTime when = QDateTime::fromString(text->toUpper(), Qt::ISODateWithMs);
    if (!when.isValid())
        return QStringLiteral("soon");
    return longDate(when.toLocalTime().date(), QLocale());
}

std::optional<QString> OstrelMessages::pendingDeletionDateText(const QByteArray &body)
{
    const auto object = Json::parseObject(body);
    if (!object)
        return std::nullopt;
    const QJsonObject account = Json::object(object->value(QStringLiteral("data"))).value_or(*object);
    if (account.value(QStringLiteral("status")).toVariant().toString() != QLatin1String("pending_deletion"))
        return std::nullopt;
    return deletionDateText(account.value(QStringLiteral("deletionScheduledAt")));
}

void OstrelMessages::checkPendingDeletion(SessionManager *session, WindowProvider window)
{
    session->requestProfile(false, [session, window = std::move(window)](const HttpResponse &response, bool) {
        if (const auto date = pendingDeletionDateText(response.body))
            askToKeep(session, *date, window);
    });
}

void OstrelMessages::askToKeep(SessionManager *session, const QString &dateText, WindowProvider window)
{
    AlertRequest offer;
    offer.style = AlertRequest::Style::Warning;
    offer.title = QStringLiteral("This account is scheduled for deletion on %1.").arg(dateText);
    offer.text = QStringLiteral("Keeping it cancels the request. Auto-renewal stays off either way, and you "
                                "can turn it back on in Billing.");
    offer.buttons = {QStringLiteral("Keep the account"), QStringLiteral("Not now")};
    offer.sheetParent = window ? window() : nullptr;

    QPointer<SessionManager> guard(session);
    session->platform().alerts->present(offer, [guard](int button) {
        if (button != 0 || !guard)
            return;
        SessionManager *s = guard.data();
        s->sendAuthorized(
            Api::cancelDeletion(), {},
            [guard](const HttpResponse &response, bool) {
                if (!guard)
                    return;
                AlertRequest result;
                if (response.status >= 200 && response.status <= 299) {
                    result.title = QStringLiteral("Account kept");
                    result.text = QStringLiteral("Your account has been restored. Auto-renewal "
                                                 "stays off, so turn it back on in Billing if you "
                                                 "want it.");
                } else {
                    result.title = QStringLiteral("Could not restore the account");
                    const auto message = Api::messageText(response.body);
                    result.text = message ? *message
                                          : QStringLiteral("Please try again, or contact %1.")
                                                .arg(guard->platform().config->supportEmailAddress);
                }
                guard->platform().alerts->present(result, [](int) {});
            });
    });
}
