#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace HelperProtocol {
struct Connect;
}

// The OpenVPN client configuration the helper writes itself, and what it reads back from
// OpenVPN's management interface. Pure functions.
namespace OpenVpnConfig {

inline constexpr char interfaceName[] = "ostrel0";
// OpenVPN marks its own socket with this, so the kill switch lets through the tunnel and nothing else.
inline constexpr quint32 socketMark = 0x6f73;

struct Files
{
    QString ca;         // server CA, PEM
    QString auth;       // user name and password, one per line, mode 0600
    QString management; // unix socket of the management interface
};

// Every value in the text comes from a validated request; nothing from it ever becomes an argument.
QByteArray clientConfig(const HelperProtocol::Connect &request, const Files &files);
// The whole command line after the program: only our own config file.
QStringList arguments(const QString &configPath);
// "user\npass\n"
QByteArray authFile(const HelperProtocol::Connect &request);

struct ManagementEvent
{
    enum Kind
    {
        Other,
        State,     // text: CONNECTING, WAIT, AUTH, GET_CONFIG, ASSIGN_IP, CONNECTED, RECONNECTING, EXITING...
        ByteCount, // received, sent
        AuthFailed, // the server refused the user name or password
        Hold,       // waiting for "hold release"
        Fatal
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
