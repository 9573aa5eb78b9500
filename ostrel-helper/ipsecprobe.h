#pragma once

#include <QString>
#include <QStringList>

// Which IPsec data path the helper can offer: the kernel's ESP (xfrm), strongSwan's user-space
// ESP over a TUN device (kernel-libipsec), or none. Decided once at start.
namespace IpsecProbe {

enum class DataPath
{
    Kernel,
    Userspace,
    Unavailable
};

struct Findings
{
    bool charon = false;        // the daemon and every plugin a dial loads, except libipsec
    bool libipsecPlugin = false; // kernel-libipsec, for the user-space path
    bool tunDevice = false;      // /dev/net/tun, which libipsec needs
    bool kernelEsp = false;      // the kernel accepts an ESP state
};

// Pure: the kernel when it has ESP, else user space when it can run, else nothing.
DataPath choose(const Findings &findings);
QString name(DataPath path); // "kernel", "userspace", "unavailable"

// The plugins every dial loads (the data path's own kernel plugin aside).
QStringList basePlugins();

// Looks at this machine. kernelEsp adds (and drops) an ESP state in a network namespace of its
// own that ends with the probe, so nothing of it is ever seen outside.
Findings look(const QString &charon, const QString &pluginDir, const QString &ipProgram);

} // namespace IpsecProbe
