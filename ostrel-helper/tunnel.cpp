#include "ostrel-helper/tunnel.h"

#include "ostrel-helper/openvpnconfig.h"
#include "ostrel-helper/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kConfigFile = QStringLiteral("client.conf");
const QString kPidFile = QStringLiteral("openvpn.pid");
const QString kHostRouteFile = QStringLiteral("host-route"); // the "ip" arguments that remove it

// OpenVPN runs as an account with no rights once set up: "nobody" with Debian's "nogroup",
// or the "nobody" group elsewhere; without such an account it keeps running as root.
void unprivilegedAccount(QString *user, QString *group)
{
    user->clear();
    group->clear();
    if (!getpwnam("nobody"))
        return;
    *user = QStringLiteral("nobody");
    if (getgrnam("nogroup"))
        *group = QStringLiteral("nogroup");
    else if (getgrnam("nobody"))
        *group = QStringLiteral("nobody");
}

bool runIp(const QString &ip, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ip, args);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The helper blocks SIGTERM/SIGINT for its signalfd and ignores SIGPIPE; OpenVPN must not
// inherit that, or it cannot be stopped and never cleans up. Runs between fork and exec, so
// async-signal-safe calls only.
void resetSignalsInChild()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
}

QList<QByteArray> commandLineOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray raw = f.readAll();
    if (raw.endsWith('\0'))
        raw.chop(1);
    return raw.split('\0');
}

// Only an OpenVPN started with our own config file counts: a recycled pid is someone else's.
// A stand-in run through its interpreter has the program as its second word.
bool isOurOpenVpn(pid_t pid, const QString &configPath)
{
    const QList<QByteArray> words = commandLineOf(pid);
    const QByteArray config = QFile::encodeName(configPath);
    bool named = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i < 2 && QFileInfo(QFile::decodeName(words.at(i))).fileName().contains(QLatin1String("openvpn")))
            named = true;
        if (named && words.at(i) == "--config" && i + 1 < words.size() && words.at(i + 1) == config)
            return true;
    }
    return false;
}

// A handle on the process itself: once taken, a recycled pid can no longer be confused with it.
class ProcessHandle
{
public:
    explicit ProcessHandle(pid_t pid) : m_fd(int(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ProcessHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    bool valid() const { return m_fd >= 0; }
    void signal(int sig) const { ::syscall(SYS_pidfd_send_signal, m_fd, sig, nullptr, 0); }
    // Readable once the process has ended (a zombie counts).
    bool waitGone(int ms) const
    {
        pollfd p = {m_fd, POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
        }
        return n > 0;
    }

private:
    int m_fd;
};

} // namespace

Tunnel::Tunnel(QString openvpnProgram, QString workDir, QObject *parent)
    : QObject(parent), m_openvpn(std::move(openvpnProgram)), m_workDir(std::move(workDir))
{
    m_managementRetry = new QTimer(this);
    m_managementRetry->setInterval(20);
    connect(m_managementRetry, &QTimer::timeout, this, &Tunnel::tryManagement);
    m_dialTimer = new QTimer(this);
    m_dialTimer->setSingleShot(true);
    connect(m_dialTimer, &QTimer::timeout, this,
            [this] { fail(ConnectionRefused, QStringLiteral("The VPN server did not answer.")); });
}

Tunnel::~Tunnel()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(3000);
        removeHostRoute();
    }
    removeFiles();
}

void Tunnel::reapLeftover(const QString &workDir, const QString &ipProgram)
{
    QDir dir(workDir);
    if (!dir.exists())
        return;
    QFile pidFile(dir.filePath(kPidFile));
    if (pidFile.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt(&ok));
        const QString config = dir.filePath(kConfigFile);
        // The handle first, then the check: the process checked is the one signalled.
        const ProcessHandle process(ok && pid > 1 ? pid : -1);
        if (process.valid() && isOurOpenVpn(pid, config)) {
            std::fprintf(stderr, "ostrel-helper: stopping a leftover OpenVPN (pid %d)\n", int(pid));
            process.signal(SIGTERM);
            if (!process.waitGone(2000)) {
                process.signal(SIGKILL);
                process.waitGone(1000);
            }
        }
    }
    // With the process gone its tun device normally goes too; one left by a crash is removed.
    runIp(ipProgram,
          {QStringLiteral("link"), QStringLiteral("delete"), QLatin1String(OpenVpnConfig::interfaceName)});
    // The host route to the server outlives an OpenVPN that was killed.
    QStringList removal;
    QFile route(dir.filePath(kHostRouteFile));
    if (route.open(QIODevice::ReadOnly))
        removal = QString::fromUtf8(route.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only ever a route removal, whatever the file holds.
    const qsizetype at = removal.value(0) == QLatin1String("-6") ? 1 : 0;
    if (removal.size() > at + 2 && removal.at(at) == QLatin1String("route") &&
        removal.at(at + 1) == QLatin1String("del"))
        runIp(ipProgram, removal);
    dir.removeRecursively();
}

bool Tunnel::isRunning() const
{
    return m_process != nullptr;
}

bool Tunnel::start(const HelperProtocol::Connect &request, QString *error)
{
    if (m_process) {
        *error = QStringLiteral("a tunnel is already running");
        return false;
    }
    // Checked before anything starts: OpenVPN would cut a longer answer and log the rest.
    if (OpenVpnConfig::credentialsReply(request.username, request.password).isEmpty()) {
        *error = QStringLiteral("the user name or password is too long for OpenVPN");
        return false;
    }
    QDir().mkpath(m_workDir);
    QDir dir(m_workDir);
    removeFiles();
    if (!QDir().mkpath(m_workDir) || ::chmod(QFile::encodeName(m_workDir).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot prepare %1").arg(m_workDir);
        return false;
    }
    OpenVpnConfig::Files files;
    files.ca = dir.filePath(QStringLiteral("ca.pem"));
    files.management = m_managementPath = dir.filePath(QStringLiteral("management.sock"));
    files.pid = dir.filePath(kPidFile);
    unprivilegedAccount(&files.user, &files.group);
    files.dataChannelOffload = m_offload;
    const QString configPath = dir.filePath(kConfigFile);
    if (!PrivateFile::write(files.ca, request.caPem, PrivateFile::Mode::Replace) ||
        !PrivateFile::write(configPath, OpenVpnConfig::clientConfig(request, files),
                            PrivateFile::Mode::Replace)) {
        *error = QStringLiteral("cannot write the tunnel configuration");
        removeFiles();
        return false;
    }

    m_connected = m_stopping = m_reported = m_authFailed = false;
    m_server = OpenVpnConfig::normalizedAddress(request.server);
    m_username = request.username;
    m_password = request.password;
    m_hostRouteRemoval.clear();
    m_dnsServers.clear();
    m_logBuffer.clear();
    m_process = new QProcess(this);
    m_process->setProgram(m_openvpn);
    m_process->setArguments(OpenVpnConfig::arguments(configPath));
    m_process->setWorkingDirectory(m_workDir);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setChildProcessModifier(resetSignalsInChild);
    connect(m_process, &QProcess::readyRead, this, [this] {
        // OpenVPN's own log, passed on for the journal a line at a time, without the user name
        // it echoes from the management interface (it never shows the password).
        m_logBuffer += m_process->readAll();
        for (qsizetype nl; (nl = m_logBuffer.indexOf('\n')) >= 0;) {
            const QByteArray line = m_logBuffer.left(nl);
            const QByteArray shown = OpenVpnConfig::redactedLogLine(line) + '\n';
            std::fwrite(shown.constData(), 1, size_t(shown.size()), stderr);
            const QStringList dns = OpenVpnConfig::pushedDnsServers(line);
            if (!dns.isEmpty())
                m_dnsServers = dns;
            const QStringList route = OpenVpnConfig::hostRouteRemoval(line, m_server);
            if (!route.isEmpty() && m_hostRouteRemoval.isEmpty()) {
                m_hostRouteRemoval = route;
                // For a helper that starts after this one died.
                PrivateFile::write(QDir(m_workDir).filePath(kHostRouteFile),
                                   route.join(QLatin1Char('\n')).toUtf8(), PrivateFile::Mode::Replace);
            }
            m_logBuffer.remove(0, nl + 1);
        }
        if (m_logBuffer.size() > 64 * 1024)
            m_logBuffer.clear();
    });
    connect(m_process, &QProcess::finished, this, &Tunnel::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            processFinished();
    });
    m_process->start();
    m_managementRetry->start();
    m_dialTimer->start(dialTimeoutMs);
    return true;
}

void Tunnel::tryManagement()
{
    if (!m_process || m_management || !QFile::exists(m_managementPath))
        return;
    // The socket file may exist a moment before OpenVPN listens on it: try again shortly.
    auto *socket = new QLocalSocket(this);
    socket->connectToServer(m_managementPath);
    if (!socket->waitForConnected(200)) {
        delete socket;
        return;
    }
    m_managementRetry->stop();
    m_management = socket;
    connect(m_management, &QLocalSocket::readyRead, this, &Tunnel::readManagement);
    m_management->write("state on\nbytecount 1\nhold release\n");
}

void Tunnel::readManagement()
{
    while (m_management && m_management->canReadLine())
        handleLine(m_management->readLine());
}

void Tunnel::handleLine(const QByteArray &line)
{
    using E = OpenVpnConfig::ManagementEvent;
    const E e = OpenVpnConfig::parseManagementLine(line);
    switch (e.kind) {
    case E::ByteCount:
        emit bytesTransmitted(e.received, e.sent);
        break;
    case E::NeedCredentials: {
        // Asked again at each renegotiation, since OpenVPN keeps no copy (auth-nocache).
        const QByteArray reply = OpenVpnConfig::credentialsReply(m_username, m_password);
        m_management->write(reply); // never empty: start() refused such credentials
        break;
    }
    case E::AuthFailed:
        m_authFailed = true;
        fail(InvalidCredentials, QStringLiteral("The VPN user name or password is wrong."));
        break;
    case E::Fatal:
        if (!m_connected)
            fail(ConnectionRefused, QStringLiteral("The VPN connection could not be started."));
        break;
    case E::State:
        if (e.text == QLatin1String("CONNECTED") && !m_connected && !m_reported) {
            m_connected = true;
            m_dialTimer->stop();
            emit connected();
        } else if (e.text == QLatin1String("RECONNECTING") || e.text == QLatin1String("EXITING")) {
            if (e.detail == QLatin1String("auth-failure"))
                fail(InvalidCredentials, QStringLiteral("The VPN user name or password is wrong."));
            else if (m_connected && !m_stopping && !m_reported) {
                m_reported = true;
                emit dropped();
                stop();
            } else if (!m_connected)
                fail(ConnectionRefused, QStringLiteral("The VPN server refused the connection."));
        }
        break;
    default:
        break;
    }
}

void Tunnel::fail(int code, const QString &message)
{
    if (m_reported || m_stopping)
        return;
    m_reported = true;
    m_dialTimer->stop();
    emit dialFailed(code, message);
    stop();
}

void Tunnel::stop()
{
    if (!m_process || m_stopping)
        return;
    m_stopping = true;
    m_dialTimer->stop();
    m_managementRetry->stop();
    m_process->terminate();
    QTimer::singleShot(5000, this, [p = QPointer<QProcess>(m_process)] {
        if (p)
            p->kill();
    });
}

void Tunnel::processFinished()
{
    if (!m_process)
        return;
    // The exit can be seen before OpenVPN's last management lines (an auth failure) are read.
    if (m_management) {
        m_management->waitForReadyRead(100);
        readManagement();
    }
    if (!m_stopping && !m_reported) {
        m_reported = true;
        if (m_connected)
            emit dropped();
        else
            emit dialFailed(ConnectionRefused, QStringLiteral("The VPN connection could not be started."));
    }
    m_dialTimer->stop();
    m_managementRetry->stop();
    if (m_management) {
        m_management->disconnect(this);
        m_management->abort();
        m_management->deleteLater();
        m_management = nullptr;
    }
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    m_connected = false;
    removeHostRoute();
    removeFiles();
    forgetCredentials();
    emit stopped();
}

void Tunnel::removeHostRoute()
{
    if (m_hostRouteRemoval.isEmpty())
        return;
    // OpenVPN 2.6 keeps CAP_NET_ADMIN and usually removes it itself; this covers a build without
    // that, or a process that was killed. A failure means the route is gone already.
    runIp(m_ip, m_hostRouteRemoval);
    m_hostRouteRemoval.clear();
}

void Tunnel::forgetCredentials()
{
    m_username.fill(QLatin1Char(' '));
    m_password.fill(QLatin1Char(' '));
    m_username.clear();
    m_password.clear();
}

void Tunnel::removeFiles()
{
    if (!m_workDir.isEmpty())
        QDir(m_workDir).removeRecursively();
}

bool Tunnel::kernelOffersDco(const QString &ipProgram)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The device vanishes with the namespace; the host's links stay untouched.
    p.setChildProcessModifier([] {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(126);
    });
    p.start(ipProgram, {QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("ostrel-dco"),
                        QStringLiteral("type"), QStringLiteral("ovpn-dco")});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
