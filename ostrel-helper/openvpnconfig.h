#pragma once

#include "atom/atomtunneldevice.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace HelperProtocol {
struct Connect;
}

// The OpenVPN client configuration the helper writes itself, and what it reads back from
// OpenVPN's management interface. Pure functions.
namespace OpenVpnConfig {

// The device the app's SDK expects the tunnel on.
inline constexpr const char *interfaceName = AtomTunnelDevice::interfaceName;
// OpenVPN marks its own socket with this, so the kill switch lets through the tunnel and nothing else.
inline constexpr quint32 socketMark = 0x6f73;
// SO_SNDBUF / SO_RCVBUF of OpenVPN's socket (the kernel caps them at wmem_max / rmem_max).
inline constexpr int socketBufferBytes = 4 * 1024 * 1024;

struct Files
{
    QString ca;         // server CA, PEM
    QString auth;       // unused: the credentials go through the management interface only
    QString management; // unix socket of the management interface
    QString pid = {};   // OpenVPN writes its pid here, so a later helper can find a leftover
    // OpenVPN drops to these once the tunnel is set up; no drop when the user is empty.
    QString user = QStringLiteral("nobody");
    QString group = QStringLiteral("nogroup");
    // The kernel offers ovpn-dco: OpenVPN may hand it the data channel. Otherwise the data path
    // stays in user space without OpenVPN probing for the module at every dial.
    bool dataChannelOffload = false;
};

// The options a server may push; everything else it pushes is ignored. Prefixes, as OpenVPN
// matches them ("route " is not "route-gateway ").
QStringList acceptedPushOptions();

// Every value in the text comes from a validated request; nothing from it ever becomes an argument.
// The credentials are not in it: OpenVPN asks for them over the management interface.
QByteArray clientConfig(const HelperProtocol::Connect &request, const Files &files);
// The whole command line after the program: only our own config file.
QStringList arguments(const QString &configPath);
// "user\npass\n" (the old credentials-file form; nothing writes it any more)
QByteArray authFile(const HelperProtocol::Connect &request);

// A management command argument in double quotes, with backslash and double quote escaped.
// Empty when the text holds a line break or NUL, which would end the command early.
QByteArray managementQuoted(const QString &text);
// OpenVPN reads a management command into a buffer of 256 bytes and takes the rest of a longer
// line as a command of its own (and logs it): our commands stay below that.
inline constexpr int maxManagementCommandBytes = 250;
// The answer to ">PASSWORD:Need 'Auth' username/password": both commands, each ending in a
// newline. Empty when either value cannot be quoted or a command would be too long.
QByteArray credentialsReply(const QString &username, const QString &password);

// OpenVPN's log line with the user name it echoes from a management command masked; any other
// line unchanged.
QByteArray redactedLogLine(const QByteArray &line);

// A v4-mapped IPv6 literal ("::ffff:10.77.0.1") as the IPv4 address it stands for; any other
// text unchanged.
QString normalizedAddress(const QString &address);

// The host route to the server that OpenVPN added, from its log line
// ("net_route_v4_add: 10.77.0.1/32 via 10.77.0.254 dev [NULL] table 0 metric -1"), as the
// arguments of "ip route del"/"ip -6 route del". Empty for any other line or route.
QStringList hostRouteRemoval(const QByteArray &logLine, const QString &server);

struct ManagementEvent
{
    enum Kind
    {
        Other,
        State,     // text: CONNECTING, WAIT, AUTH, GET_CONFIG, ASSIGN_IP, CONNECTED, RECONNECTING, EXITING...
        ByteCount, // received, sent
        AuthFailed, // the server refused the user name or password
        Hold,       // waiting for "hold release"
        Fatal,
        NeedCredentials // ">PASSWORD:Need 'Auth' username/password": asked at every (re)negotiation
    };
    Kind kind = Other;
    QString text;
    QString detail; // for State: the reason field (e.g. "auth-failure", "SUCCESS")
    qint64 received = 0;
    qint64 sent = 0;
};

ManagementEvent parseManagementLine(const QByteArray &line);

// The resolvers a server pushed, from OpenVPN's log line that carries its PUSH_REPLY; only IP
// literals count. Empty for any other line.
QStringList pushedDnsServers(const QByteArray &logLine);
// The resolver file that sends every lookup to those servers.
QByteArray resolvConf(const QStringList &servers);

} // namespace OpenVpnConfig
