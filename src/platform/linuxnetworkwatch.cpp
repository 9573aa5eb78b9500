#include "platform/linuxnetworkwatch.h"

#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned kIffUp = 0x1;
constexpr int kArphrdEther = 1;
constexpr unsigned kRtfUp = 0x1;
constexpr unsigned kRtfReject = 0x200;
// Without netlink (a sandbox that forbids the socket) the folders are read this often.
constexpr std::int64_t kPollMs = 5000;

QString readSmallFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.read(256)).trimmed();
}

// Interfaces that carry a default route, IPv4 or IPv6.
QSet<QString> defaultRouteInterfaces(const QString &procNet)
{
    QSet<QString> result;
    QFile v4(procNet + QStringLiteral("/route"));
    if (v4.open(QIODevice::ReadOnly)) {
        v4.readLine(); // header
        while (!v4.atEnd()) {
            const QStringList f =
                QString::fromLatin1(v4.readLine()).split(QLatin1Char('\t'), Qt::SkipEmptyParts);
            if (f.size() < 8)
                continue;
            bool ok = false;
            const unsigned flags = f.at(3).toUInt(&ok, 16);
            if (!ok || !(flags & kRtfUp) || (flags & kRtfReject))
                continue;
            if (f.at(1) == QLatin1String("00000000") && f.at(7).trimmed() == QLatin1String("00000000"))
                result.insert(f.at(0).trimmed());
        }
    }
    QFile v6(procNet + QStringLiteral("/ipv6_route"));
    if (v6.open(QIODevice::ReadOnly)) {
        while (!v6.atEnd()) {
            const QStringList f = QString::fromLatin1(v6.readLine()).simplified().split(QLatin1Char(' '));
            if (f.size() < 10)
                continue;
            bool ok = false;
            const unsigned flags = f.at(8).toUInt(&ok, 16);
            if (!ok || !(flags & kRtfUp) || (flags & kRtfReject))
                continue;
            if (f.at(0) == QString(32, QLatin1Char('0')) && f.at(1) == QLatin1String("00") &&
                f.at(9) != QLatin1String("lo"))
                result.insert(f.at(9));
        }
    }
    return result;
}

} // namespace

std::optional<QSet<QString>> LinuxNetworkWatch::interfacesWithAddress()
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    QSet<QString> result;
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name)
            continue;
        bool routable = false;
        if (a->ifa_addr->sa_family == AF_INET) {
            const quint32 v4 = ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
            // 169.254/16 is what a link gives itself when DHCP found nobody.
            routable = v4 != 0 && (v4 >> 24) != 127 && (v4 & 0xffff0000u) != 0xa9fe0000u;
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(a->ifa_addr)->sin6_addr;
            routable = !IN6_IS_ADDR_LINKLOCAL(&v6) && !IN6_IS_ADDR_UNSPECIFIED(&v6) && !IN6_IS_ADDR_LOOPBACK(&v6);
        }
        if (routable)
            result.insert(QString::fromLocal8Bit(a->ifa_name));
    }
    ::freeifaddrs(list);
    return result;
}

LinuxNetworkWatch::LinuxNetworkWatch(Dispatcher *dispatcher, QString sysClassNet, QString procNet,
                                     AddressLookup addresses, QObject *parent)
    : NetworkWatch(parent), m_dispatcher(dispatcher), m_sysClassNet(std::move(sysClassNet)),
      m_procNet(std::move(procNet)), m_addresses(std::move(addresses))
{
}

LinuxNetworkWatch::~LinuxNetworkWatch()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void LinuxNetworkWatch::start()
{
    if (m_started)
        return;
    m_started = true;
    openNetlink();
    if (m_fd < 0)
        m_dispatcher->every(kPollMs, this, [this] { rescan(); });
    scheduleRescan();
}

void LinuxNetworkWatch::openNetlink()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readNetlink(); });
}

void LinuxNetworkWatch::readNetlink()
{
    // The messages only say that something changed; the folders say what is true now.
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break; // drained (EAGAIN), or an overrun (ENOBUFS): a fresh look covers both
    }
    scheduleRescan();
}

void LinuxNetworkWatch::scheduleRescan()
{
    if (m_rescanQueued)
        return;
    m_rescanQueued = true;
    m_dispatcher->post(this, [this] {
        m_rescanQueued = false;
        rescan();
    });
}

LinuxNetworkWatch::Snapshot LinuxNetworkWatch::scan() const
{
    Snapshot snapshot;
    const QSet<QString> defaults = defaultRouteInterfaces(m_procNet);
    // Where the addresses cannot be read, the default route through the link has to do.
    const std::optional<QSet<QString>> addressed = m_addresses ? m_addresses() : std::nullopt;
    const QStringList names =
        QDir(m_sysClassNet).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString base = m_sysClassNet + QLatin1Char('/') + name;
        bool ok = false;
        // 0x-prefixed in sysfs, so base 0.
        const unsigned flags = readSmallFile(base + QStringLiteral("/flags")).toUInt(&ok, 0);
        // The flags file holds the administrative state only; whether the link works is operstate
        // ("unknown" for loopback and tunnels, which then tell it by their carrier).
        const QString operstate = readSmallFile(base + QStringLiteral("/operstate"));
        const bool working = operstate == QLatin1String("up") ||
                             (operstate == QLatin1String("unknown") &&
                              readSmallFile(base + QStringLiteral("/carrier")) != QLatin1String("0"));
        const bool up = ok && (flags & kIffUp) && working;
        if (!up)
            continue;
        snapshot.upInterfaces.append(name);
        const bool wireless = QFileInfo::exists(base + QStringLiteral("/wireless")) ||
                              QFileInfo::exists(base + QStringLiteral("/phy80211"));
        const bool wired = !wireless &&
                           readSmallFile(base + QStringLiteral("/type")).toInt() == kArphrdEther &&
                           QFileInfo::exists(base + QStringLiteral("/device"));
        // Up is not yet usable: DHCP may still be at work. Usable means a path through the link.
        if (wireless && defaults.contains(name) && (!addressed || addressed->contains(name)))
            snapshot.wifiUsable = true;
        if (defaults.contains(name)) {
            snapshot.path.satisfied = true;
            snapshot.path.usesWifi = snapshot.path.usesWifi || wireless;
            snapshot.path.usesWiredEthernet = snapshot.path.usesWiredEthernet || wired;
        }
    }
    return snapshot;
}

void LinuxNetworkWatch::rescan()
{
    const Snapshot snapshot = scan();
    if (m_lastPath != snapshot.path) {
        m_lastPath = snapshot.path;
        emit defaultPathChanged(snapshot.path);
    }
    if (m_lastWifi != snapshot.wifiUsable) {
        m_lastWifi = snapshot.wifiUsable;
        emit wifiPathChanged(snapshot.wifiUsable);
    }
}

QStringList LinuxNetworkWatch::upInterfaceNames() const
{
    return scan().upInterfaces;
}
