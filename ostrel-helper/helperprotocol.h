#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// The helper's wire protocol, both directions: one JSON object per line, UTF-8, at most
// maxLineBytes including the newline. Every message carries "v" (the protocol version). A client
// first sends {"v":1,"type":"hello"}; then "connect", "disconnect", "killSwitch" and "status" in
// any order. The helper answers with "hello", "state", "killSwitch", "bytes", "dialError", "ok"
// and "error" lines. The helper and the app's engine both read and write it only through here.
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
    bool operator==(const Hello &) const = default;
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

    bool operator==(const Connect &) const = default;
};

struct Disconnect
{
    bool operator==(const Disconnect &) const = default;
};

struct KillSwitch
{
    bool enabled = false;

    bool operator==(const KillSwitch &) const = default;
};

struct Status
{
    bool operator==(const Status &) const = default;
};

using Request = std::variant<Hello, Connect, Disconnect, KillSwitch, Status>;

struct Error
{
    // "malformed", "too-large", "unsupported-version", "unknown-type", "invalid-field"; the server
    // adds "out-of-order", "not-owner", "forbidden", "too-many-clients" and "failed".
    QString code;
    QString field; // the offending field, for "invalid-field"
    QString message;

    bool operator==(const Error &) const = default;
};

// An error's code as a reader acts on it; Other for codes this side does not know.
enum class ErrorCode
{
    Malformed,
    TooLarge,
    UnsupportedVersion,
    UnknownType,
    InvalidField,
    OutOfOrder,
    NotOwner,
    Forbidden,
    TooManyClients,
    Failed,
    Other
};
ErrorCode errorCode(const Error &error);

// Reads one line (without or with its newline). Pure: no I/O, no state.
std::variant<Request, Error> parseRequest(const QByteArray &line);
// One line as a client sends it, newline included. Connect carries serverName only for IKE.
QByteArray encodeRequest(const Request &request);

// Field rules, exposed for the tests and for whoever builds requests.
bool isValidServer(const QString &server);
// maxBytes counts the UTF-8 encoding, not characters.
bool isValidCredentialText(const QString &text, int maxBytes);
bool isValidCaPem(const QByteArray &pem);

// A strict host name, never an IP literal: what an IKE server's certificate names.
bool isValidServerName(const QString &name);

QString protocolName(Protocol protocol); // "udp" / "tcp" / "ikev2" / "ipsec"

// The tunnel's state in the SDK's numbers, which is what goes on the wire.
enum class TunnelState
{
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Disconnecting = 5
};

// What the helper sends its clients. A helper "error" line reads as an Error among them.
struct Greeting
{
    QString ipsecPath; // "kernel", "userspace" or "unavailable"; empty from a helper that does not say
    QString openvpnPath; // "dco" or "userspace"; empty from a helper that does not say
    bool operator==(const Greeting &) const = default;
};

struct StateReport
{
    TunnelState state = TunnelState::Disconnected;
    bool operator==(const StateReport &) const = default;
};

struct ByteCount // the tunnel's totals so far
{
    qint64 received = 0;
    qint64 sent = 0;
    bool operator==(const ByteCount &) const = default;
};

struct DialError
{
    int code = 0; // the SDK's error code; 0 when the helper gave none
    QString message;
    bool operator==(const DialError &) const = default;
};

struct KillSwitchReport
{
    bool active = false; // whether the kill-switch table is in place now
    bool operator==(const KillSwitchReport &) const = default;
};

struct Ok
{
    QString request; // the request type it answers
    bool operator==(const Ok &) const = default;
};

using HelperMessage = std::variant<Greeting, StateReport, ByteCount, DialError, KillSwitchReport, Ok, Error>;

// Reads one of the helper's lines. An Error on the outside is a line that could not be read; a
// well-formed "error" line is a HelperMessage holding an Error. No length limit: the reader
// bounds its own buffer.
std::variant<HelperMessage, Error> parseHelperMessage(const QByteArray &line);
// One line as the helper sends it, newline included.
QByteArray encodeMessage(const HelperMessage &message);

} // namespace HelperProtocol
