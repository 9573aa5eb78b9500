#include "ostrel-helper/helperprotocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <arpa/inet.h>

#include <optional>

namespace HelperProtocol {

namespace {

// Every length is in UTF-8 bytes: that is what OpenVPN and its server count.
constexpr int kMaxServerBytes = 253;
constexpr int kMaxUsernameBytes = 256;
constexpr int kMaxPasswordBytes = 1024;
constexpr int kMaxCaBytes = 16 * 1024;

Error invalid(const QString &field, const QString &message)
{
    return Error{QStringLiteral("invalid-field"), field, message};
}

QByteArray line(const QJsonObject &o)
{
    QJsonObject out = o;
    out.insert(QStringLiteral("v"), version);
    return QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n';
}

// The JSON object of one line, with the version checked: the same rules both ways.
std::optional<Error> readObject(const QByteArray &raw, QJsonObject *out)
{
    QByteArray text = raw;
    if (text.endsWith('\n'))
        text.chop(1);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return Error{QStringLiteral("malformed"), {}, QStringLiteral("not a JSON object")};
    *out = doc.object();
    const QJsonValue v = out->value(QLatin1String("v"));
    if (!v.isDouble() || v.toDouble() != version)
        return Error{QStringLiteral("unsupported-version"), {}, QStringLiteral("protocol version 1 only")};
    return std::nullopt;
}

// A whole number in [min, max]. Range first: converting a number beyond the target type is undefined.
bool readInteger(const QJsonValue &value, double min, double max, qint64 *out)
{
    const double d = value.toDouble();
    if (!value.isDouble() || !(d >= min && d <= max) || d != double(qint64(d)))
        return false;
    *out = qint64(d);
    return true;
}

// An optional text field: absent reads as empty, anything but a string is refused.
bool readOptionalText(const QJsonObject &o, const char *key, QString *out)
{
    const QJsonValue value = o.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

bool isIpLiteral(const QString &s)
{
    const QByteArray a = s.toLatin1();
    // inet_pton reads up to the first NUL: what follows one would pass unread.
    if (a.contains('\0'))
        return false;
    unsigned char buf[16];
    return inet_pton(AF_INET, a.constData(), buf) == 1 || inet_pton(AF_INET6, a.constData(), buf) == 1;
}

std::variant<Request, Error> parseConnect(const QJsonObject &o)
{
    Connect c;
    const QJsonValue server = o.value(QLatin1String("server"));
    if (!server.isString() || !isValidServer(server.toString()))
        return invalid(QStringLiteral("server"),
                       QStringLiteral("server must be an IP address or a host name"));
    c.server = server.toString();

    qint64 port = 0;
    if (!readInteger(o.value(QLatin1String("port")), 1, 65535, &port))
        return invalid(QStringLiteral("port"), QStringLiteral("port must be a number from 1 to 65535"));
    c.port = int(port);

    const QString protocol = o.value(QLatin1String("protocol")).toString();
    if (protocol == QLatin1String("udp"))
        c.protocol = Protocol::Udp;
    else if (protocol == QLatin1String("tcp"))
        c.protocol = Protocol::Tcp;
    else if (protocol == QLatin1String("ikev2"))
        c.protocol = Protocol::Ikev2;
    else if (protocol == QLatin1String("ipsec"))
        c.protocol = Protocol::Ipsec;
    else
        return invalid(QStringLiteral("protocol"),
                       QStringLiteral("protocol must be udp, tcp, ikev2 or ipsec"));

    if (isIke(c.protocol)) {
        // The certificate check needs a name: an IKE dial without one would trust any server the CA signed.
        const QJsonValue name = o.value(QLatin1String("serverName"));
        if (!name.isString() || !isValidServerName(name.toString()))
            return invalid(QStringLiteral("serverName"),
                           QStringLiteral("serverName must be the server's host name"));
        c.serverName = name.toString();
    }

    const QJsonValue username = o.value(QLatin1String("username"));
    if (!username.isString() || !isValidCredentialText(username.toString(), kMaxUsernameBytes))
        return invalid(QStringLiteral("username"),
                       QStringLiteral("username must be 1 to 256 bytes of printable text"));
    c.username = username.toString();
    const QJsonValue password = o.value(QLatin1String("password"));
    if (!password.isString() || !isValidCredentialText(password.toString(), kMaxPasswordBytes))
        return invalid(QStringLiteral("password"),
                       QStringLiteral("password must be 1 to 1024 bytes of printable text"));
    c.password = password.toString();

    const QJsonValue ca = o.value(QLatin1String("ca"));
    if (!ca.isString() || ca.toString().toUtf8().size() > kMaxCaBytes ||
        !isValidCaPem(ca.toString().toLatin1()))
        return invalid(QStringLiteral("ca"), QStringLiteral("ca must be PEM certificates"));
    c.caPem = ca.toString().toLatin1();

    const QJsonValue killSwitch = o.value(QLatin1String("killSwitch"));
    if (!killSwitch.isUndefined() && !killSwitch.isBool())
        return invalid(QStringLiteral("killSwitch"), QStringLiteral("killSwitch must be true or false"));
    c.killSwitch = killSwitch.toBool(false);
    return Request(c);
}

} // namespace

bool isValidServer(const QString &server)
{
    if (server.isEmpty() || server.toUtf8().size() > kMaxServerBytes)
        return false;
    if (isIpLiteral(server))
        return true;
    // Letters, digits and inner hyphens per label; no leading hyphen anywhere, so nothing reads as
    // an option, and no spaces, quotes or other characters that mean something to a config parser.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\z"));
    const QStringList labels = server.split(QLatin1Char('.'));
    for (const QString &l : labels)
        if (!label.match(l).hasMatch())
            return false;
    // An all-numeric name is a mistyped address, not a host.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+\\z"));
    return !numeric.match(server).hasMatch();
}

bool isValidServerName(const QString &name)
{
    return isValidServer(name) && !isIpLiteral(name);
}

bool isValidCredentialText(const QString &text, int maxBytes)
{
    if (text.isEmpty() || text.toUtf8().size() > maxBytes)
        return false;
    // The credentials file is line-based: no control characters of any kind.
    for (const QChar ch : text)
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator ||
            ch == QChar::ParagraphSeparator)
            return false;
    return true;
}

bool isValidCaPem(const QByteArray &pem)
{
    static const QRegularExpression shape(QStringLiteral(
        "^(-----BEGIN CERTIFICATE-----\\n([A-Za-z0-9+/=]{1,76}\\n)+-----END CERTIFICATE-----\\n?)+\\z"));
    QByteArray normalized = pem;
    normalized.replace("\r\n", "\n");
    if (!normalized.endsWith('\n'))
        normalized += '\n';
    return !pem.isEmpty() && shape.match(QString::fromLatin1(normalized)).hasMatch();
}

std::variant<Request, Error> parseRequest(const QByteArray &raw)
{
    if (raw.size() > maxLineBytes)
        return Error{QStringLiteral("too-large"), {}, QStringLiteral("message too large")};
    QJsonObject o;
    if (const auto error = readObject(raw, &o))
        return *error;
    const QString type = o.value(QLatin1String("type")).toString();
    if (type == QLatin1String("hello"))
        return Request(Hello{});
    if (type == QLatin1String("connect"))
        return parseConnect(o);
    if (type == QLatin1String("disconnect"))
        return Request(Disconnect{});
    if (type == QLatin1String("status"))
        return Request(Status{});
    if (type == QLatin1String("killSwitch")) {
        const QJsonValue enabled = o.value(QLatin1String("enabled"));
        if (!enabled.isBool())
            return invalid(QStringLiteral("enabled"), QStringLiteral("enabled must be true or false"));
        return Request(KillSwitch{enabled.toBool()});
    }
    return Error{QStringLiteral("unknown-type"), {}, QStringLiteral("unknown message type")};
}

ErrorCode errorCode(const Error &error)
{
    static const struct
    {
        const char *name;
        ErrorCode code;
    } kCodes[] = {{"malformed", ErrorCode::Malformed},
                  {"too-large", ErrorCode::TooLarge},
                  {"unsupported-version", ErrorCode::UnsupportedVersion},
                  {"unknown-type", ErrorCode::UnknownType},
                  {"invalid-field", ErrorCode::InvalidField},
                  {"out-of-order", ErrorCode::OutOfOrder},
                  {"not-owner", ErrorCode::NotOwner},
                  {"forbidden", ErrorCode::Forbidden},
                  {"too-many-clients", ErrorCode::TooManyClients},
                  {"failed", ErrorCode::Failed}};
    for (const auto &c : kCodes)
        if (error.code == QLatin1String(c.name))
            return c.code;
    return ErrorCode::Other;
}

QString protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Tcp:
        return QStringLiteral("tcp");
    case Protocol::Ikev2:
        return QStringLiteral("ikev2");
    case Protocol::Ipsec:
        return QStringLiteral("ipsec");
    case Protocol::Udp:
        break;
    }
    return QStringLiteral("udp");
}

QByteArray encodeRequest(const Request &request)
{
    struct Encoder
    {
        QJsonObject operator()(const Hello &) const { return {{"type", "hello"}}; }
        QJsonObject operator()(const Disconnect &) const { return {{"type", "disconnect"}}; }
        QJsonObject operator()(const Status &) const { return {{"type", "status"}}; }
        QJsonObject operator()(const KillSwitch &k) const
        {
            return {{"type", "killSwitch"}, {"enabled", k.enabled}};
        }
        QJsonObject operator()(const Connect &c) const
        {
            QJsonObject o{{"type", "connect"},
                          {"server", c.server},
                          {"port", c.port},
                          {"protocol", protocolName(c.protocol)},
                          {"username", c.username},
                          {"password", c.password},
                          {"ca", QString::fromLatin1(c.caPem)},
                          {"killSwitch", c.killSwitch}};
            if (isIke(c.protocol))
                o.insert(QStringLiteral("serverName"), c.serverName);
            return o;
        }
    };
    return line(std::visit(Encoder{}, request));
}

std::variant<HelperMessage, Error> parseHelperMessage(const QByteArray &raw)
{
    QJsonObject o;
    if (const auto error = readObject(raw, &o))
        return *error;
    const QString type = o.value(QLatin1String("type")).toString();
    if (type == QLatin1String("state")) {
        qint64 state = 0;
        if (!readInteger(o.value(QLatin1String("state")), 1, 5, &state) || state == 4)
            return invalid(QStringLiteral("state"), QStringLiteral("state must be 1, 2, 3 or 5"));
        return HelperMessage(StateReport{TunnelState(state)});
    }
    if (type == QLatin1String("bytes")) {
        // Exact in a JSON number (a double) up to 2^53.
        constexpr double kMaxCount = 9007199254740992.0;
        ByteCount b;
        if (!readInteger(o.value(QLatin1String("received")), 0, kMaxCount, &b.received))
            return invalid(QStringLiteral("received"), QStringLiteral("received must be a byte count"));
        if (!readInteger(o.value(QLatin1String("sent")), 0, kMaxCount, &b.sent))
            return invalid(QStringLiteral("sent"), QStringLiteral("sent must be a byte count"));
        return HelperMessage(b);
    }
    if (type == QLatin1String("dialError")) {
        DialError d;
        const QJsonValue code = o.value(QLatin1String("code"));
        qint64 c = 0;
        if (!code.isUndefined() && !readInteger(code, 1, 1 << 30, &c))
            return invalid(QStringLiteral("code"), QStringLiteral("code must be a positive number"));
        d.code = int(c);
        if (!readOptionalText(o, "message", &d.message))
            return invalid(QStringLiteral("message"), QStringLiteral("message must be text"));
        return HelperMessage(d);
    }
    if (type == QLatin1String("killSwitch")) {
        const QJsonValue active = o.value(QLatin1String("active"));
        if (!active.isBool())
            return invalid(QStringLiteral("active"), QStringLiteral("active must be true or false"));
        return HelperMessage(KillSwitchReport{active.toBool()});
    }
    if (type == QLatin1String("hello")) {
        Greeting g;
        if (!readOptionalText(o, "ipsec", &g.ipsecPath))
            return invalid(QStringLiteral("ipsec"), QStringLiteral("ipsec must be text"));
        if (!readOptionalText(o, "openvpn", &g.openvpnPath))
            return invalid(QStringLiteral("openvpn"), QStringLiteral("openvpn must be text"));
        return HelperMessage(g);
    }
    if (type == QLatin1String("ok")) {
        Ok ok;
        if (!readOptionalText(o, "request", &ok.request))
            return invalid(QStringLiteral("request"), QStringLiteral("request must be text"));
        return HelperMessage(ok);
    }
    if (type == QLatin1String("error")) {
        Error e;
        const QJsonValue code = o.value(QLatin1String("code"));
        if (!code.isString() || code.toString().isEmpty())
            return invalid(QStringLiteral("code"), QStringLiteral("code must be text"));
        e.code = code.toString();
        if (!readOptionalText(o, "field", &e.field))
            return invalid(QStringLiteral("field"), QStringLiteral("field must be text"));
        if (!readOptionalText(o, "message", &e.message))
            return invalid(QStringLiteral("message"), QStringLiteral("message must be text"));
        return HelperMessage(e);
    }
    return Error{QStringLiteral("unknown-type"), {}, QStringLiteral("unknown message type")};
}

QByteArray encodeMessage(const HelperMessage &message)
{
    struct Encoder
    {
        QJsonObject operator()(const Greeting &g) const
        {
            return {{"type", "hello"}, {"ipsec", g.ipsecPath}, {"openvpn", g.openvpnPath}};
        }
        QJsonObject operator()(const StateReport &s) const
        {
            return {{"type", "state"}, {"state", int(s.state)}};
        }
        QJsonObject operator()(const ByteCount &b) const
        {
            return {{"type", "bytes"}, {"received", double(b.received)}, {"sent", double(b.sent)}};
        }
        QJsonObject operator()(const DialError &d) const
        {
            QJsonObject o{{"type", "dialError"}, {"message", d.message}};
            if (d.code != 0)
                o.insert(QStringLiteral("code"), d.code);
            return o;
        }
        QJsonObject operator()(const KillSwitchReport &k) const
        {
            return {{"type", "killSwitch"}, {"active", k.active}};
        }
        QJsonObject operator()(const Ok &ok) const { return {{"type", "ok"}, {"request", ok.request}}; }
        QJsonObject operator()(const Error &e) const
        {
            QJsonObject o{{"type", "error"}, {"code", e.code}, {"message", e.message}};
            if (!e.field.isEmpty())
                o.insert(QStringLiteral("field"), e.field);
            return o;
        }
    };
    return line(std::visit(Encoder{}, message));
}

} // namespace HelperProtocol
