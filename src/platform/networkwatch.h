#pragma once

#include <QMetaType>
#include <QObject>
#include <QStringList>

// What the machine's default network path looks like.
struct NetworkPath
{
    bool satisfied = false;         // some interface carries a default route
    bool usesWifi = false;          // ... and one of them is a Wi-Fi interface
    bool usesWiredEthernet = false; // ... and one of them is a physical Ethernet port

    bool operator==(const NetworkPath &) const = default;
};
Q_DECLARE_METATYPE(NetworkPath)

// Watches the machine's network for the connect screen: the default path (any interface) and
// whether a Wi-Fi path is usable. start() begins delivery; the first report of each kind comes on
// a later turn of the main queue, and later reports whenever the value changes. Signals are
// emitted on the main thread. The watch runs until it is destroyed.
class NetworkWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~NetworkWatch() override = default;

    virtual void start() = 0;
    // Names of the network interfaces that are up now (what tells whether another VPN holds a
    // tunnel). Any time, main thread.
    virtual QStringList upInterfaceNames() const = 0;

signals:
    void defaultPathChanged(const NetworkPath &path);
    void wifiPathChanged(bool usable);
};
