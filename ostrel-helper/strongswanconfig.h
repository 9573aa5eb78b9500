#pragma once

#include "ostrel-helper/ipsecprobe.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace HelperProtocol {
struct Connect;
}

// What the helper gives its own strongSwan daemon (charon) and how it talks to it: the private
// strongswan.conf, and the VICI messages that load one connection per dial. Pure functions.
//
// charon runs in a mount namespace of its own where the tunnel's private folder is /run, so its
// pid file, VICI socket and resolver file land there and never meet a system strongSwan's.
namespace StrongSwanConfig {

// The folder as charon sees it.
inline constexpr char runDir[] = "/run";
inline constexpr char viciSocketName[] = "charon.vici";
inline constexpr char resolverFileName[] = "resolv.conf";
inline constexpr char connectionName[] = "ostrel";
// kernel-libipsec's TUN device (the first free "ipsecN"; the helper's charon is normally alone).
inline constexpr char userspaceInterface[] = "ipsec0";
// Routes to the tunnel live in a table of their own, not the system strongSwan's 220.
inline constexpr int routingTable = 0x6f73;

// The daemon's settings: only the plugins a dial needs, the socket mark on IKE (and, on the
// user-space path, UDP-encapsulated ESP) so the kill switch can tell its packets, and routing
// that leaves marked packets out of the tunnel.
QByteArray strongswanConf(IpsecProbe::DataPath path, quint32 socketMark);

// VICI's wire format: a message is a tree of sections (QVariantMap), key/values (QByteArray) and
// lists (QVariantList of QByteArray). Packets carry a 4-byte big-endian length in front.
enum PacketType : quint8
{
    CmdRequest = 0,
    CmdResponse = 1,
    CmdUnknown = 2,
    EventRegister = 3,
    EventUnregister = 4,
    EventConfirm = 5,
    EventUnknown = 6,
    Event = 7,
};

QByteArray encodeMessage(const QVariantMap &message);
// Named packets (requests, registrations); the message only for requests.
QByteArray encodePacket(PacketType type, const QByteArray &name, const QVariantMap &message = {});

struct Packet
{
    PacketType type = CmdUnknown;
    QByteArray name; // events only
    QVariantMap message;
};
// One packet from the front of buffer, which loses those bytes; nullopt while incomplete. A
// malformed packet sets *error and leaves the buffer alone.
std::optional<Packet> takePacket(QByteArray *buffer, bool *error);
std::optional<QVariantMap> decodeMessage(const QByteArray &data);

// The connection of a dial (request already checked), for "load-conn".
QVariantMap connection(const HelperProtocol::Connect &request, IpsecProbe::DataPath path);
// The user's password, for "load-shared": EAP for IKEv2, XAuth for IKEv1.
QVariantMap sharedSecret(const HelperProtocol::Connect &request);
QVariantMap initiate();

// Totals of the dial's child SAs, from a "list-sa" event.
struct ByteCounts
{
    qint64 received = 0;
    qint64 sent = 0;
};
std::optional<ByteCounts> byteCounts(const QVariantMap &listSaEvent);

// Whether charon's log line says the server refused the user's credentials.
bool isAuthenticationFailure(const QByteArray &logLine);
// The resolvers in the file charon's resolve plugin wrote (IP literals only).
QStringList resolvers(const QByteArray &resolverFile);
// The device a TUN descriptor is attached to, from its /proc/<pid>/fdinfo text ("iff:\tipsec0");
// empty for any other descriptor.
QString tunInterfaceOf(const QByteArray &fdinfo);
// charon's log line with the user name masked.
QByteArray redactedLogLine(const QByteArray &line, const QString &username);

} // namespace StrongSwanConfig
