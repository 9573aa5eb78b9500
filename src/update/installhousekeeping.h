#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AlertPresenter;
class UserDefaults;
struct Platform;

// A mounted volume as the housekeeping sees it.
struct MountedVolume
{
    QString rootPath;
    QString device; // e.g. /dev/sdb1 or /dev/loop3
    bool ejectable = false;
};

// Mounted volumes and their unmounting; udisks over the system bus in the app, a fake in tests.
class InstallerVolumes
{
public:
    virtual ~InstallerVolumes() = default;
    virtual QList<MountedVolume> mounted() const = 0;
    virtual bool eject(const MountedVolume &volume) = 0;
};

// QStorageInfo for the list; org.freedesktop.UDisks2 to unmount (and detach a loop device).
// Removable media count as ejectable: mounts under /media/ and /run/media/.
class UDisksVolumes final : public InstallerVolumes
{
public:
    QList<MountedVolume> mounted() const override;
    bool eject(const MountedVolume &volume) override;
};

// Launch-time housekeeping: an app started from an installer location (a mounted volume or the
// temporary folder) offers to move itself into ~/Applications, unless it is a development build or
// the user declined for that same location before; an app that runs from there ejects the
// installer volume that still holds a copy of it. Every failure is silent.
class InstallHousekeeping
{
public:
    struct Environment
    {
        QString bundlePath;      // the running bundle
        QString identifier;      // its bundle identifier
        QString executable;      // the executable, relative to the bundle
        QString applicationsDir; // ~/Applications
        QString tempDir;         // the temporary folder
        std::shared_ptr<InstallerVolumes> volumes;
        std::function<void(std::function<void()>)> runInBackground; // empty: a worker thread
        std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
        std::function<void()> quit; // empty: QCoreApplication::quit on the next turn
        qint64 processId = 0;       // 0: this process
        // Built for the sandbox (not a release): runs from the build tree and never moves.
        bool developmentBuild = false;

        static Environment forRunningApp(const Platform &platform);
    };

    InstallHousekeeping(const Platform &platform, Environment env);

    // done(true): the mover runs and the app is quitting, so the launch stops there. done runs on
    // the main thread, at once unless the user is asked.
    void moveToApplicationsIfNeeded(std::function<void(bool moving)> done);
    // Unmounts every ejectable volume that holds "Ostrel VPN.app" with our identifier. Any thread.
    void ejectInstallerDisks();

    QString installTarget() const;
    bool isInstallerLocation(const QString &bundlePath) const;
    static QStringList moverArguments(qint64 pid, const QString &bundle, const QString &target,
                                      const QString &executable);

private:
    static void ejectFrom(const Environment &env);

    AlertPresenter *m_alerts;
    UserDefaults *m_defaults;
    Environment m_env;
};
