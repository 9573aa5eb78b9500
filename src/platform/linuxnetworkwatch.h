#pragma once

#include "platform/networkwatch.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class Dispatcher;
class QSocketNotifier;

// The network watch on Linux: an rtnetlink socket says when links, addresses or routes change;
// each burst of changes leads to one fresh look at /sys/class/net (wireless/ marks Wi-Fi, device/
// a physical port, flags whether it is up) and at the default routes in /proc/net. Where no
// netlink socket can be opened, the same look is taken every few seconds instead. Wi-Fi counts as
// usable only once a wireless link that is up has an address and carries a default route, so a
// link still waiting for DHCP is not yet usable.
class LinuxNetworkWatch final : public NetworkWatch
{
    Q_OBJECT
public:
    // Names of the interfaces holding a routable address (IPv4 other than link-local, or global
    // IPv6); nothing when the machine cannot be asked.
    using AddressLookup = std::function<std::optional<QSet<QString>>()>;
    static std::optional<QSet<QString>> interfacesWithAddress();

    // The folders and the address lookup default to the machine's own; tests bring their own.
    explicit LinuxNetworkWatch(Dispatcher *dispatcher, QString sysClassNet = QStringLiteral("/sys/class/net"),
                               QString procNet = QStringLiteral("/proc/net"),
                               AddressLookup addresses = &LinuxNetworkWatch::interfacesWithAddress,
                               QObject *parent = nullptr);
    ~LinuxNetworkWatch() override;

    void start() override;
    QStringList upInterfaceNames() const override;

    struct Snapshot
    {
        NetworkPath path;
        bool wifiUsable = false;
        QStringList upInterfaces;
    };
    // One look at the folders (public so tests can check the reading without the socket).
    Snapshot scan() const;
    // Re-reads now and reports what changed. Tests call it after editing their tree.
    void rescan();

private:
    void openNetlink();
    void readNetlink();
    void scheduleRescan();

    Dispatcher *m_dispatcher;
    QString m_sysClassNet;
    QString m_procNet;
    AddressLookup m_addresses;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_rescanQueued = false;
    bool m_started = false;
    std::optional<NetworkPath> m_lastPath;
    std::optional<bool> m_lastWifi;
};
