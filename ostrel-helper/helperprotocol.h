#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// The helper's wire protocol: one JSON object per line, UTF-8, at most maxLineBytes including
// the newline. Every message carries "v" (the protocol version). A client first sends
// {"v":1,"type":"hello"}; then "connect", "disconnect", "killSwitch" and "status" in any order.
// The helper answers with "hello", "state", "killSwitch", "bytes", "dialError", "ok" and "error"
// lines.
namespace HelperProtocol {

inline constexpr int version = 1;
inline constexpr int maxLineBytes = 32 * 1024;

enum class Protocol
{
    Udp,   // OpenVPN over UDP
    Tcp,   // OpenVPN over TCP
    Ikev2, // strongSwan, IKEv2 with EAP
    Ipsec  // strongSwan, IKEv1 main mode with XAuth
};

inline bool isIke(Protocol p)
{
    return p == Protocol::Ikev2 || p == Protocol::Ipsec;
}

struct Hello
{
};

struct Connect
{
    QString server; // an IP literal or a strict host name
    int port = 0;   // 1..65535
    Protocol protocol = Protocol::Udp;
    QString serverName; // IKE only: the identity the server's certificate must carry
    QString username; // never logged, never on a command line
    QString password;
    QByteArray caPem; // one or more PEM certificates
    bool killSwitch = false;
};

struct Disconnect
{
};

struct KillSwitch
{
    bool enabled = false;
};

struct Status
{
};

using Request = std::variant<Hello, Connect, Disconnect, KillSwitch, Status>;

struct Error
{
    // "malformed", "too-large", "unsupported-version", "unknown-type", "invalid-field"; the server
    // adds "out-of-order", "not-owner", "forbidden", "too-many-clients" and "failed".
    QString code;
    QString field; // the offending field, for "invalid-field"
    QString message;
};

// Reads one line (without or with its newline). Pure: no I/O, no state.
std::variant<Request, Error> parseRequest(const QByteArray &line);

// Field rules, exposed for the tests and for whoever builds requests.
bool isValidServer(const QString &server);
// maxBytes counts the UTF-8 encoding, not characters.
bool isValidCredentialText(const QString &text, int maxBytes);
bool isValidCaPem(const QByteArray &pem);

// A strict host name, never an IP literal: what an IKE server's certificate names.
bool isValidServerName(const QString &name);

QString protocolName(Protocol protocol); // "udp" / "tcp" / "ikev2" / "ipsec"

// Encoders of the helper's answers (each ends with a newline).
// ipsecPath: the IPsec data path the probe chose ("kernel", "userspace" or "unavailable");
// openvpnPath: OpenVPN's ("dco" or "userspace").
QByteArray encodeHello(const QString &ipsecPath, const QString &openvpnPath = QStringLiteral("userspace"));
QByteArray encodeState(int state);
QByteArray encodeBytes(qint64 received, qint64 sent);
QByteArray encodeDialError(int code, const QString &message);
QByteArray encodeKillSwitch(bool active); // whether the kill-switch table is in place now
QByteArray encodeOk(const QString &request);
QByteArray encodeError(const Error &error);

} // namespace HelperProtocol
