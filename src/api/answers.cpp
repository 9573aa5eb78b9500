#include "api/answers.h"

#include "api/backendcall.h"
#include "platform/httpclient.h"
#include "platform/json.h"

#include <QJsonDocument>
#include <QStringList>

std::optional<QString> Api::messageText(const QByteArray &body)
{
    const auto object = Json::parseObject(body);
    return object ? Json::string(object->value(QStringLiteral("message"))) : std::nullopt;
}

std::optional<QString> Api::messageIn(const QByteArray &body)
{
    const auto message = messageText(body);
    // A blank message would hide the status line and make the failure look like nothing happened.
    if (!message || message->trimmed().isEmpty())
        return std::nullopt;
    return message;
}

std::optional<bool> Api::successIn(const QByteArray &body)
{
    const auto object = Json::parseObject(body);
    return object ? Json::boolean(object->value(QStringLiteral("success"))) : std::nullopt;
}

std::optional<qint64> Api::retryAfter(const HttpResponse &response)
{
    const QByteArray value = response.header("Retry-After").trimmed();
    int i = 0;
    bool negative = false;
    if (i < value.size() && (value.at(i) == '+' || value.at(i) == '-'))
        negative = value.at(i++) == '-';
    qint64 result = 0;
    int digits = 0;
    for (; i < value.size() && value.at(i) >= '0' && value.at(i) <= '9'; ++i, ++digits)
        result = std::min<qint64>(result * 10 + (value.at(i) - '0'), 1'000'000'000);
    if (digits == 0)
        return std::nullopt;
    return negative ? -result : result;
}

Api::SignInAnswer Api::signInAnswer(const QByteArray &body)
{
    SignInAnswer answer;
    const auto object = Json::parseObject(body);
    if (!object)
        return answer;
    answer.isObject = true;
    answer.session = TokenAnswer::read(*object);
    answer.success = Json::boolean(object->value(QStringLiteral("success")));
    answer.requiresEmailVerification =
        Json::boolean(object->value(QStringLiteral("requiresEmailVerification")), false);
    if (answer.session.user)
        answer.emailVerified = Json::boolean(answer.session.user->value(QStringLiteral("emailVerified")));
    return answer;
}

Api::RegisterAnswer Api::registerAnswer(const QByteArray &body)
{
    const QJsonObject object = Json::parseObject(body).value_or(QJsonObject());
    RegisterAnswer answer;
    answer.session = TokenAnswer::read(object);
    QStringList lines;
    for (const QJsonValue &value : Json::array(object.value(QStringLiteral("errors"))).value_or(QJsonArray())) {
        if (value.isString())
            lines << value.toString();
        else if (value.isDouble())
            lines << QString::number(value.toDouble());
        else if (value.isBool())
            lines << (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (value.isObject())
            lines << QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        else if (value.isArray())
            lines << QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    answer.errorsText = lines.join(QLatin1Char('\n'));
    return answer;
}

std::optional<TokenAnswer> Api::verifiedSession(const QByteArray &body)
{
    const QJsonObject object = Json::parseObject(body).value_or(QJsonObject());
    const auto data = Json::object(object.value(QStringLiteral("data")));
    const TokenAnswer inData = TokenAnswer::read(data.value_or(QJsonObject()));
    if (inData.namesToken)
        return inData;
    const TokenAnswer inBody = TokenAnswer::read(object);
    if (inBody.carriesAccessToken())
        return inBody;
    return std::nullopt;
}

std::optional<QJsonObject> Api::profileData(const QByteArray &body)
{
    const auto object = Json::parseObject(body);
    return object ? Json::object(object->value(QStringLiteral("data"))) : std::nullopt;
}

std::optional<QList<Api::DeviceSession>> Api::sessionsIn(const QByteArray &body)
{
    const auto object = Json::parseObject(body);
    const auto list = object ? Json::array(object->value(QStringLiteral("sessions"))) : std::nullopt;
    if (!list)
        return std::nullopt;
    QList<DeviceSession> sessions;
    for (const QJsonValue &v : *list) {
        DeviceSession s;
        s.record = v.toObject();
        s.id = idText(s.record.value(QStringLiteral("id")));
        s.deviceId = Json::string(s.record.value(QStringLiteral("deviceId")));
        s.isCurrent = Json::boolean(s.record.value(QStringLiteral("isCurrent")), false);
        sessions << s;
    }
    return sessions;
}

std::optional<Api::Release> Api::releaseIn(const QByteArray &body)
{
    const auto object = Json::parseObject(body);
    const auto data = object ? Json::object(object->value(QStringLiteral("data"))) : std::nullopt;
    if (!data)
        return std::nullopt;
    Release release;
    release.record = *data;
    release.version = Json::string(data->value(QStringLiteral("version")));
    release.minSupportedVersion = Json::string(data->value(QStringLiteral("minSupportedVersion")));
    return release;
}
