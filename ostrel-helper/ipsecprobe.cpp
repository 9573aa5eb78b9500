/*
 * Finds out which IPsec path this machine can run. look() gathers the facts from the file system
 * and from one trial run of ip, choose() reduces them to a data path without touching the system,
 * and name() gives that path as text. basePlugins() feeds look(), so a name in that list is a hard
 * requirement for both data paths.
 */
#include "ostrel-helper/ipsecprobe.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sched.h>
#include <unistd.h>

namespace IpsecProbe {

DataPath choose(const Findings &f)
{
    if (!f.charon)
        return DataPath::Unavailable;
    if (f.kernelEsp)
        return DataPath::Kernel;
    // Both are needed: with the plugin present but no TUN device, and no kernel ESP, the answer is
    // Unavailable.
    if (f.libipsecPlugin && f.tunDevice)
        return DataPath::Userspace;
    return DataPath::Unavailable;
}

QString name(DataPath path)
{
    switch (path) {
    case DataPath::Kernel:
        return QStringLiteral("kernel");
    case DataPath::Userspace:
        return QStringLiteral("userspace");
    case DataPath::Unavailable:
        break;
    }
    return QStringLiteral("unavailable");
}

QStringList basePlugins()
{
    return {QStringLiteral("random"),        QStringLiteral("nonce"),        QStringLiteral("openssl"),
            QStringLiteral("pem"),           QStringLiteral("x509"),         QStringLiteral("pubkey"),
            QStringLiteral("pkcs1"),         QStringLiteral("pkcs8"),        QStringLiteral("constraints"),
            QStringLiteral("revocation"),    QStringLiteral("hmac"),         QStringLiteral("gcm"),
            QStringLiteral("kdf"),           QStringLiteral("socket-default"), QStringLiteral("kernel-netlink"),
            QStringLiteral("vici"),          QStringLiteral("eap-identity"), QStringLiteral("eap-mschapv2"),
            QStringLiteral("xauth-generic"), QStringLiteral("resolve"),      QStringLiteral("attr")};
}

namespace {

bool pluginPresent(const QString &dir, const QString &plugin)
{
    // "vici" is looked up as libstrongswan-vici.so; the file only has to exist, it is not loaded.
    return QFileInfo::exists(QDir(dir).filePath(QStringLiteral("libstrongswan-%1.so").arg(plugin)));
}

// An ESP state with an AEAD transform, as a tunnel would install; the kernel without ESP answers
// "Requested type not found".
bool kernelAcceptsEsp(const QString &ip)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Its own network namespace: the state vanishes with the process, and the host's stays untouched.
    p.setChildProcessModifier([] {
        // Runs in the child between fork and exec, hence _exit. If the namespace can't be made, ip
        // never runs, so no state reaches the host, and code 126 reads as a refusal.
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(126);
    });
    // The 40 hex digits are 20 bytes: a 16-byte AES key and the 4-byte salt that rfc4106 appends.
    p.start(ip, {QStringLiteral("xfrm"), QStringLiteral("state"), QStringLiteral("add"), QStringLiteral("src"),
                 QStringLiteral("192.0.2.1"), QStringLiteral("dst"), QStringLiteral("192.0.2.2"),
                 QStringLiteral("proto"), QStringLiteral("esp"), QStringLiteral("spi"), QStringLiteral("0x100"),
                 QStringLiteral("mode"), QStringLiteral("tunnel"), QStringLiteral("aead"),
                 QStringLiteral("rfc4106(gcm(aes))"), QStringLiteral("0x") + QString(40, QLatin1Char('1')),
                 QStringLiteral("128")});
    // Failing to start, or taking over five seconds, also counts as no kernel ESP.
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

Findings look(const QString &charon, const QString &pluginDir, const QString &ipProgram)
{
    Findings f;
    f.charon = QFileInfo(charon).isExecutable();
    for (const QString &plugin : basePlugins())
        f.charon = f.charon && pluginPresent(pluginDir, plugin);
    f.libipsecPlugin = pluginPresent(pluginDir, QStringLiteral("kernel-libipsec"));
    f.tunDevice = QFileInfo::exists(QStringLiteral("/dev/net/tun"));
    // Skipped without a usable charon, so false here need not mean that the kernel lacks ESP.
    f.kernelEsp = f.charon && kernelAcceptsEsp(ipProgram);
    return f;
}

} // namespace IpsecProbe
