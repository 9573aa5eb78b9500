#include "update/installhousekeeping.h"

#include "platform/alertpresenter.h"
#include "platform/bundleinfo.h"
#include "platform/platform.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>

namespace {

constexpr char kBundleName[] = "Ostrel VPN.app";

// $1 the app's process, $2 the running bundle, $3 the install target, $4 the executable inside it.
// Opens the target whether or not the copy worked.
constexpr char kMoverScript[] = "PATH=/usr/bin:/bin; export PATH; "
                                "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; "
                                "rm -rf \"$3\" && mkdir -p \"$(dirname \"$3\")\" && cp -a \"$2\" \"$3\"; "
                                "exec \"$3/$4\"";

bool under(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString f = QDir::cleanPath(folder);
    return path.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

} // namespace

// ---- volumes

QList<MountedVolume> UDisksVolumes::mounted() const
{
    QList<MountedVolume> list;
    for (const QStorageInfo &s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady())
            continue;
        MountedVolume v;
        v.rootPath = s.rootPath();
        v.device = QString::fromLocal8Bit(s.device());
        v.ejectable = (v.rootPath.startsWith(QLatin1String("/media/")) ||
                       v.rootPath.startsWith(QLatin1String("/run/media/"))) &&
                      v.device.startsWith(QLatin1String("/dev/"));
        list.append(v);
    }
    return list;
}

bool UDisksVolumes::eject(const MountedVolume &volume)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !volume.device.startsWith(QLatin1String("/dev/")))
        return false;
    const QString name = volume.device.mid(5);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return false;
    QString node;
    for (const QChar c : name)
        node += (c.isLetterOrNumber() && c.unicode() < 128)
                    ? QString(c)
                    : QStringLiteral("_%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    const QString object = QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + node;
    const QString service = QStringLiteral("org.freedesktop.UDisks2");
    QDBusMessage unmount = QDBusMessage::createMethodCall(
        service, object, QStringLiteral("org.freedesktop.UDisks2.Filesystem"), QStringLiteral("Unmount"));
    unmount << QVariantMap();
    if (bus.call(unmount, QDBus::Block, 30000).type() == QDBusMessage::ErrorMessage)
        return false;
    // A mounted image goes away with its loop device.
    if (name.startsWith(QLatin1String("loop"))) {
        QDBusMessage detach = QDBusMessage::createMethodCall(
            service, object, QStringLiteral("org.freedesktop.UDisks2.Loop"), QStringLiteral("Delete"));
        detach << QVariantMap();
        bus.call(detach, QDBus::Block, 30000);
    }
    return true;
}

// ---- housekeeping

InstallHousekeeping::Environment InstallHousekeeping::Environment::forRunningApp(const Platform &platform)
{
    Environment env;
    if (platform.bundle) {
        env.bundlePath = platform.bundle->bundlePath;
        env.identifier = platform.bundle->identifier;
        if (!platform.bundle->executablePath.isEmpty() && !env.bundlePath.isEmpty())
            env.executable = QDir(env.bundlePath).relativeFilePath(platform.bundle->executablePath);
    }
    env.applicationsDir = QDir::homePath() + QStringLiteral("/Applications");
    env.tempDir = QDir::tempPath();
    env.volumes = std::make_shared<UDisksVolumes>();
#if defined(OSTREL_RELEASE)
    env.developmentBuild = !OSTREL_RELEASE;
#endif
    return env;
}

InstallHousekeeping::InstallHousekeeping(const Platform &platform, Environment env)
    : m_alerts(platform.alerts), m_defaults(platform.defaults), m_env(std::move(env))
{
    if (m_env.executable.isEmpty())
        m_env.executable = QStringLiteral("Contents/MacOS/ostrel-vpn");
}

QString InstallHousekeeping::installTarget() const
{
    return m_env.applicationsDir + QLatin1Char('/') + QLatin1String(kBundleName);
}

bool InstallHousekeeping::isInstallerLocation(const QString &bundlePath) const
{
    return bundlePath.startsWith(QLatin1String("/media/")) ||
           bundlePath.startsWith(QLatin1String("/run/media/")) || under(bundlePath, m_env.tempDir);
}

QStringList InstallHousekeeping::moverArguments(qint64 pid, const QString &bundle, const QString &target,
                                                const QString &executable)
{
    return {QStringLiteral("-c"),
            QString::fromLatin1(kMoverScript),
            QStringLiteral("ostrel-move"),
            QString::number(pid),
            bundle,
            target,
            executable};
}

void InstallHousekeeping::moveToApplicationsIfNeeded(std::function<void(bool moving)> done)
{
    const QString bundle = QDir::cleanPath(m_env.bundlePath);
    if (m_env.bundlePath.isEmpty()) {
        done(false);
        return;
    }
    if (under(bundle, m_env.applicationsDir)) {
        // A copy of the environment: the work may outlive this object.
        auto work = [env = m_env] { ejectFrom(env); };
        if (m_env.runInBackground)
            m_env.runInBackground(work);
        else
            QThreadPool::globalInstance()->start(work);
        done(false);
        return;
    }
    if (!isInstallerLocation(bundle) || m_env.developmentBuild) {
        done(false);
        return;
    }
    // "Not now" holds for this location; a copy started from elsewhere is asked again.
    if (m_defaults && m_defaults->stringForKey(SettingsKeys::MoveDeclinedBundlePath) == bundle) {
        done(false);
        return;
    }

    // ~/Applications may not exist yet: then the home folder has to take it.
    const QString probeDir = QFileInfo::exists(m_env.applicationsDir)
                                 ? m_env.applicationsDir
                                 : QFileInfo(m_env.applicationsDir).absolutePath();
    QFile probe(probeDir + QStringLiteral("/.ostrel-move-") +
                QUuid::createUuid().toString(QUuid::WithoutBraces));
    const bool writable = probe.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    probe.close();
    probe.remove();
    if (!writable) {
        done(false);
        return;
    }

    AlertRequest alert;
    alert.title = QStringLiteral("Move Ostrel VPN to Applications?");
    alert.text =
        QStringLiteral("Ostrel VPN is running from the installer. Move it to your Applications folder so it "
                       "stays installed and updates itself.");
    alert.buttons = {QStringLiteral("Move to Applications"), QStringLiteral("Not now")};
    const Environment env = m_env;
    const QString target = installTarget();
    UserDefaults *defaults = m_defaults;
    m_alerts->present(alert, [env, bundle, target, done, defaults](int button) {
        if (button != 0) {
            if (defaults) {
                defaults->setValue(SettingsKeys::MoveDeclinedBundlePath, bundle);
                defaults->synchronize();
            }
            done(false);
            return;
        }
        const qint64 pid = env.processId ? env.processId : QCoreApplication::applicationPid();
        const QStringList args = moverArguments(pid, bundle, target, env.executable);
        const bool started = env.startDetached ? env.startDetached(QStringLiteral("/bin/sh"), args)
                                               : QProcess::startDetached(QStringLiteral("/bin/sh"), args);
        if (started) {
            if (env.quit)
                env.quit();
            else
                QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
        done(started);
    });
}

void InstallHousekeeping::ejectInstallerDisks()
{
    ejectFrom(m_env);
}

void InstallHousekeeping::ejectFrom(const Environment &env)
{
    if (!env.volumes)
        return;
    for (const MountedVolume &v : env.volumes->mounted()) {
        if (!v.ejectable)
            continue;
        const BundleInfo copy = BundleInfo::read(v.rootPath + QLatin1Char('/') + QLatin1String(kBundleName));
        if (!copy.identifier.isEmpty() && copy.identifier == env.identifier)
            env.volumes->eject(v);
    }
}
