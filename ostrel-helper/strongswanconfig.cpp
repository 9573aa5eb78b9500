#include "ostrel-helper/strongswanconfig.h"

#include "ostrel-helper/helperprotocol.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QtEndian>

namespace StrongSwanConfig {

namespace {

QByteArray runPath(const char *name)
{
    return QByteArray(runDir) + '/' + name;
}

enum Element : quint8
{
    SectionStart = 1,
    SectionEnd = 2,
    KeyValue = 3,
    ListStart = 4,
    ListItem = 5,
    ListEnd = 6,
};

void putName(QByteArray *out, const QByteArray &name)
{
    out->append(char(quint8(qMin<qsizetype>(name.size(), 255))));
    out->append(name.left(255));
}

void putValue(QByteArray *out, const QByteArray &value)
{
    const quint16 n = quint16(qMin<qsizetype>(value.size(), 0xffff));
    out->append(char(n >> 8));
    out->append(char(n & 0xff));
    out->append(value.left(n));
}

void putMessage(QByteArray *out, const QVariantMap &message)
{
    for (auto it = message.cbegin(); it != message.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        if (it.value().typeId() == QMetaType::QVariantMap) {
            out->append(char(SectionStart));
            putName(out, name);
            putMessage(out, it.value().toMap());
            out->append(char(SectionEnd));
        } else if (it.value().typeId() == QMetaType::QVariantList) {
            out->append(char(ListStart));
            putName(out, name);
            for (const QVariant &item : it.value().toList()) {
                out->append(char(ListItem));
                putValue(out, item.toByteArray());
            }
            out->append(char(ListEnd));
        } else {
            out->append(char(KeyValue));
            putName(out, name);
            putValue(out, it.value().toByteArray());
        }
    }
}

QVariantList list(const QList<QByteArray> &items)
{
    QVariantList l;
    for (const QByteArray &i : items)
        l.append(i);
    return l;
}

} // namespace

QByteArray strongswanConf(IpsecProbe::DataPath path, quint32 socketMark)
{
    QStringList plugins = IpsecProbe::basePlugins();
    // Ahead of kernel-netlink: the first kernel interface loaded is the one charon installs SAs with.
    if (path == IpsecProbe::DataPath::Userspace)
        plugins.insert(plugins.indexOf(QStringLiteral("kernel-netlink")), QStringLiteral("kernel-libipsec"));
    const QByteArray mark = "0x" + QByteArray::number(socketMark, 16);
    QByteArray s;
    s += "charon {\n";
    s += "  load_modular = no\n";
    s += "  load = " + plugins.join(QLatin1Char(' ')).toLatin1() + "\n";
    // Random local ports: a system strongSwan may hold 500 and 4500.
    s += "  port = 0\n  port_nat_t = 0\n";
    // A server that does not answer is given up in about ten seconds, not minutes.
    s += "  retransmit_timeout = 1.0\n  retransmit_base = 1.4\n  retransmit_tries = 4\n";
    s += "  install_virtual_ip = yes\n";
    s += "  routing_table = " + QByteArray::number(routingTable) + "\n";
    s += "  routing_table_prio = 220\n";
    s += "  filelog {\n    stderr {\n      default = 1\n      ike_name = no\n    }\n  }\n";
    s += "  syslog {\n    daemon {\n      default = -1\n    }\n  }\n";
    s += "  plugins {\n";
    s += "    vici {\n      socket = unix://" + runPath(viciSocketName) + "\n    }\n";
    s += "    socket-default {\n      fwmark = " + mark + "\n    }\n";
    // The daemon's own (marked) packets stay out of the routes into the tunnel.
    s += "    kernel-netlink {\n      fwmark = !" + mark + "\n    }\n";
    s += "    resolve {\n      file = " + runPath(resolverFileName) + "\n    }\n";
    if (path == IpsecProbe::DataPath::Userspace)
        s += "    kernel-libipsec {\n      allow_peer_ts = yes\n    }\n";
    s += "  }\n";
    s += "}\n";
    return s;
}

QByteArray encodeMessage(const QVariantMap &message)
{
    QByteArray out;
    putMessage(&out, message);
    return out;
}

QByteArray encodePacket(PacketType type, const QByteArray &name, const QVariantMap &message)
{
    QByteArray body(1, char(type));
    putName(&body, name);
    if (type == CmdRequest)
        body += encodeMessage(message);
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

std::optional<QVariantMap> decodeMessage(const QByteArray &data)
{
    QList<QVariantMap> stack{QVariantMap()};
    QList<QString> names;
    QString listName;
    QVariantList items;
    bool inList = false;
    qsizetype i = 0;
    const auto byte = [&](quint8 *b) {
        if (i >= data.size())
            return false;
        *b = quint8(data.at(i++));
        return true;
    };
    const auto name = [&](QString *n) {
        quint8 len;
        if (!byte(&len) || i + len > data.size())
            return false;
        *n = QString::fromUtf8(data.mid(i, len));
        i += len;
        return true;
    };
    const auto value = [&](QByteArray *v) {
        quint8 hi, lo;
        if (!byte(&hi) || !byte(&lo))
            return false;
        const int len = (hi << 8) | lo;
        if (i + len > data.size())
            return false;
        *v = data.mid(i, len);
        i += len;
        return true;
    };
    while (i < data.size()) {
        quint8 type = 0;
        byte(&type);
        QString n;
        QByteArray v;
        if (inList && type != ListItem && type != ListEnd)
            return std::nullopt;
        switch (type) {
        case SectionStart:
            if (!name(&n) || stack.size() > 32)
                return std::nullopt;
            names.append(n);
            stack.append(QVariantMap());
            break;
        case SectionEnd:
            if (stack.size() < 2)
                return std::nullopt;
            {
                const QVariantMap done = stack.takeLast();
                stack.last().insert(names.takeLast(), done);
            }
            break;
        case KeyValue:
            if (!name(&n) || !value(&v))
                return std::nullopt;
            stack.last().insert(n, v);
            break;
        case ListStart:
            if (!name(&listName))
                return std::nullopt;
            inList = true;
            items.clear();
            break;
        case ListItem:
            if (!inList || !value(&v))
                return std::nullopt;
            items.append(v);
            break;
        case ListEnd:
            if (!inList)
                return std::nullopt;
            stack.last().insert(listName, items);
            inList = false;
            break;
        default:
            return std::nullopt;
        }
    }
    if (stack.size() != 1 || inList)
        return std::nullopt;
    return stack.first();
}

std::optional<Packet> takePacket(QByteArray *buffer, bool *error)
{
    *error = false;
    if (buffer->size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(buffer->constData());
    // charon's own limit on a packet is far below this.
    if (length < 1 || length > 512 * 1024) {
        *error = true;
        return std::nullopt;
    }
    if (buffer->size() < qsizetype(4 + length))
        return std::nullopt;
    const QByteArray body = buffer->mid(4, length);
    Packet p;
    p.type = PacketType(quint8(body.at(0)));
    qsizetype at = 1;
    if (p.type == EventRegister || p.type == EventUnregister || p.type == Event || p.type == CmdRequest) {
        const int len = body.size() > 1 ? quint8(body.at(1)) : -1;
        if (len < 0 || 2 + len > body.size()) {
            *error = true;
            return std::nullopt;
        }
        p.name = body.mid(2, len);
        at = 2 + len;
    }
    if (p.type == CmdResponse || p.type == Event || p.type == CmdRequest) {
        const auto message = decodeMessage(body.mid(at));
        if (!message) {
            *error = true;
            return std::nullopt;
        }
        p.message = *message;
    } else if (p.type > Event) {
        *error = true;
        return std::nullopt;
    }
    buffer->remove(0, 4 + length);
    return p;
}

QVariantMap connection(const HelperProtocol::Connect &request, IpsecProbe::DataPath path)
{
    const bool ikev1 = request.protocol == HelperProtocol::Protocol::Ipsec;
    QVariantMap local;
    QVariantMap remote;
    if (ikev1) {
        // Hybrid authentication: the server signs with its certificate, the user answers XAuth.
        local.insert(QStringLiteral("auth"), QByteArray("xauth"));
        local.insert(QStringLiteral("xauth_id"), request.username.toUtf8());
    } else {
        local.insert(QStringLiteral("auth"), QByteArray("eap-mschapv2"));
        local.insert(QStringLiteral("eap_id"), request.username.toUtf8());
    }
    remote.insert(QStringLiteral("auth"), QByteArray("pubkey"));
    // The name from the dial data must be in the certificate, which must chain to the dial's CA.
    remote.insert(QStringLiteral("id"), request.serverName.toUtf8());
    remote.insert(QStringLiteral("cacerts"), QVariantList{request.caPem});

    QVariantMap child;
    child.insert(QStringLiteral("remote_ts"), list({"0.0.0.0/0", "::/0"}));
    child.insert(QStringLiteral("dpd_action"), QByteArray("clear"));
    child.insert(QStringLiteral("esp_proposals"), list({"aes256gcm16", "aes128gcm16", "aes256-sha256"}));

    QVariantMap conn;
    conn.insert(QStringLiteral("version"), ikev1 ? QByteArray("1") : QByteArray("2"));
    conn.insert(QStringLiteral("remote_addrs"), list({request.server.toLatin1()}));
    conn.insert(QStringLiteral("remote_port"), QByteArray::number(request.port));
    conn.insert(QStringLiteral("vips"), list({"0.0.0.0", "::"}));
    conn.insert(QStringLiteral("mobike"), ikev1 ? QByteArray("no") : QByteArray("yes"));
    conn.insert(QStringLiteral("dpd_delay"), QByteArray("10s"));
    // libipsec speaks ESP in UDP only.
    conn.insert(QStringLiteral("encap"), path == IpsecProbe::DataPath::Userspace ? QByteArray("yes")
                                                                                  : QByteArray("no"));
    conn.insert(QStringLiteral("unique"), QByteArray("never"));
    conn.insert(QStringLiteral("keyingtries"), QByteArray("1"));
    conn.insert(QStringLiteral("local"), local);
    conn.insert(QStringLiteral("remote"), remote);
    conn.insert(QStringLiteral("children"), QVariantMap{{QLatin1String(connectionName), child}});
    return QVariantMap{{QLatin1String(connectionName), conn}};
}

QVariantMap sharedSecret(const HelperProtocol::Connect &request)
{
    const bool ikev1 = request.protocol == HelperProtocol::Protocol::Ipsec;
    return {{QStringLiteral("type"), ikev1 ? QByteArray("XAUTH") : QByteArray("EAP")},
            {QStringLiteral("data"), request.password.toUtf8()},
            {QStringLiteral("owners"), QVariantList{request.username.toUtf8()}}};
}

QVariantMap initiate()
{
    return {{QStringLiteral("child"), QByteArray(connectionName)},
            {QStringLiteral("ike"), QByteArray(connectionName)},
            {QStringLiteral("timeout"), QByteArray("0")},
            {QStringLiteral("init-limits"), QByteArray("no")},
            {QStringLiteral("loglevel"), QByteArray("1")}};
}

std::optional<ByteCounts> byteCounts(const QVariantMap &event)
{
    const QVariantMap ike = event.value(QLatin1String(connectionName)).toMap();
    if (ike.isEmpty())
        return std::nullopt;
    ByteCounts c;
    const QVariantMap children = ike.value(QStringLiteral("child-sas")).toMap();
    for (const QVariant &v : children) {
        const QVariantMap child = v.toMap();
        c.received += child.value(QStringLiteral("bytes-in")).toByteArray().toLongLong();
        c.sent += child.value(QStringLiteral("bytes-out")).toByteArray().toLongLong();
    }
    return c;
}

bool isAuthenticationFailure(const QByteArray &line)
{
    // IKEv2: the server's notify or its EAP answer; IKEv1: the server ends XAuth with a failure.
    return line.contains("AUTHENTICATION_FAILED") || line.contains("ERROR_AUTHENTICATION_FAILURE") ||
           line.contains("EAP_FAILURE") || line.contains("EAP_MSCHAPV2 method failed") ||
           (line.contains("XAuth") && line.contains("fail"));
}

QStringList resolvers(const QByteArray &file)
{
    QStringList out;
    for (const QByteArray &raw : file.split('\n')) {
        const QList<QByteArray> words = raw.simplified().split(' ');
        if (words.size() >= 2 && words.at(0) == "nameserver" && !QHostAddress(QString::fromLatin1(words.at(1))).isNull() &&
            !out.contains(QString::fromLatin1(words.at(1))))
            out.append(QString::fromLatin1(words.at(1)));
    }
    return out;
}

QString tunInterfaceOf(const QByteArray &fdinfo)
{
    for (const QByteArray &line : fdinfo.split('\n')) {
        if (!line.startsWith("iff:"))
            continue;
        const QByteArray name = line.mid(4).trimmed();
        // A kernel interface name: at most 15 bytes, no blanks or slashes.
        static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.-]{1,15}\\z"));
        return valid.match(QString::fromLatin1(name)).hasMatch() ? QString::fromLatin1(name) : QString();
    }
    return {};
}

QByteArray redactedLogLine(const QByteArray &line, const QString &username)
{
    const QByteArray user = username.toUtf8();
    if (user.isEmpty())
        return line;
    QByteArray out = line;
    return out.replace(user, "[user]");
}

} // namespace StrongSwanConfig
