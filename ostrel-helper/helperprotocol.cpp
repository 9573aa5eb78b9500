#include "ostrel-helper/helperprotocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <arpa/inet.h>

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

    const QJsonValue port = o.value(QLatin1String("port"));
    const double p = port.toDouble(-1);
    // Range first: converting a number beyond int is undefined.
    if (!port.isDouble() || p < 1 || p > 65535 || p != double(int(p)))
        return invalid(QStringLiteral("port"), QStringLiteral("port must be a number from 1 to 65535"));
    c.port = int(p);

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
    QByteArray text = raw;
    if (text.endsWith('\n'))
        text.chop(1);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return Error{QStringLiteral("malformed"), {}, QStringLiteral("not a JSON object")};
    const QJsonObject o = doc.object();
    const QJsonValue v = o.value(QLatin1String("v"));
    if (!v.isDouble() || v.toDouble() != version)
        return Error{QStringLiteral("unsupported-version"), {}, QStringLiteral("protocol version 1 only")};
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

QByteArray encodeHello(const QString &ipsecPath, const QString &openvpnPath)
{
    return line({{"type", "hello"}, {"ipsec", ipsecPath}, {"openvpn", openvpnPath}});
}

QByteArray encodeState(int state)
{
    return line({{"type", "state"}, {"state", state}});
}

QByteArray encodeBytes(qint64 received, qint64 sent)
{
    return line({{"type", "bytes"}, {"received", double(received)}, {"sent", double(sent)}});
}

QByteArray encodeDialError(int code, const QString &message)
{
    return line({{"type", "dialError"}, {"code", code}, {"message", message}});
}

QByteArray encodeKillSwitch(bool active)
{
    return line({{"type", "killSwitch"}, {"active", active}});
}

QByteArray encodeOk(const QString &request)
{
    return line({{"type", "ok"}, {"request", request}});
}

QByteArray encodeError(const Error &error)
{
    QJsonObject o{{"type", "error"}, {"code", error.code}, {"message", error.message}};
    if (!error.field.isEmpty())
        o.insert(QStringLiteral("field"), error.field);
    return line(o);
}

} // namespace HelperProtocol
