#include "ostrel-helper/iketunnel.h"

#include "ostrel-helper/openvpnconfig.h"
#include "ostrel-helper/privatefile.h"
#include "ostrel-helper/strongswanconfig.h"
#include "ostrel-helper/tunnel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace SS = StrongSwanConfig;

namespace {

const QString kConfFile = QStringLiteral("strongswan.conf");
const QString kPidFile = QStringLiteral("charon.pid"); // charon's own, at /run in its namespace

// On the user-space path every ESP packet comes through charon's UDP socket, whose default receive
// buffer overflows under a download (each drop is a retransmission for TCP inside), and charon
// has no setting for it: the helper enlarges the buffers of charon's UDP sockets through copies
// of their descriptors. Best effort; the tunnel works without it, only slower.
void widenUdpBuffers(pid_t pid, int bytes)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // Whatever is not a socket fails SO_TYPE and is left alone.
    for (const QString &entry : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const int fd = int(::syscall(SYS_pidfd_getfd, pidfd, entry.toInt(), 0));
        if (fd < 0)
            continue;
        int type = 0, domain = 0;
        socklen_t len = sizeof(int);
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM &&
            ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &(len = sizeof(int))) == 0 &&
            (domain == AF_INET || domain == AF_INET6)) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes));
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes));
        }
        ::close(fd);
    }
    ::close(pidfd);
}

// The process whose /run is this folder: the same pid file seen from inside and outside.
bool isOurCharon(pid_t pid, const QString &workDir)
{
    struct stat inside = {};
    struct stat outside = {};
    const QByteArray in = "/proc/" + QByteArray::number(pid) + "/root/run/" + QFile::encodeName(kPidFile);
    const QByteArray out = QFile::encodeName(QDir(workDir).filePath(kPidFile));
    return ::stat(in.constData(), &inside) == 0 && ::stat(out.constData(), &outside) == 0 &&
           inside.st_dev == outside.st_dev && inside.st_ino == outside.st_ino;
}

void runQuietly(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(5000);
}

} // namespace

IkeTunnel::IkeTunnel(QString charonProgram, QString workDir, IpsecProbe::DataPath path, QObject *parent)
    : QObject(parent), m_charon(std::move(charonProgram)), m_workDir(std::move(workDir)), m_path(path)
{
    m_viciRetry = new QTimer(this);
    m_viciRetry->setInterval(20);
    connect(m_viciRetry, &QTimer::timeout, this, &IkeTunnel::tryVici);
    m_dialTimer = new QTimer(this);
    m_dialTimer->setSingleShot(true);
    connect(m_dialTimer, &QTimer::timeout, this,
            [this] { fail(Tunnel::ConnectionRefused, QStringLiteral("The VPN server did not answer.")); });
    m_bytesTimer = new QTimer(this);
    m_bytesTimer->setInterval(1000);
    connect(m_bytesTimer, &QTimer::timeout, this, &IkeTunnel::pollBytes);
}

IkeTunnel::~IkeTunnel()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    QDir(m_workDir).removeRecursively();
}

QString IkeTunnel::interfaceName() const
{
    return m_interface.isEmpty() ? QLatin1String(SS::userspaceInterface) : m_interface;
}

void IkeTunnel::reapLeftover(const QString &workDir, const QString &ipProgram)
{
    QDir dir(workDir);
    if (!dir.exists())
        return;
    QFile pidFile(dir.filePath(kPidFile));
    if (pidFile.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt(&ok));
        const int fd = ok && pid > 1 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        // The handle first, then the check: the process checked is the one signalled.
        if (fd >= 0 && isOurCharon(pid, workDir)) {
            std::fprintf(stderr, "ostrel-helper: stopping a leftover charon (pid %d)\n", int(pid));
            ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0) {
                ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
                ::poll(&p, 1, 1000);
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    // A killed charon leaves its routing rules (its TUN device and routes go with it).
    const QString table = QString::number(SS::routingTable);
    for (const char *family : {"-4", "-6"})
        for (int i = 0; i < 4; ++i)
            runQuietly(ipProgram, {QLatin1String(family), QStringLiteral("rule"), QStringLiteral("del"),
                                   QStringLiteral("table"), table});
    dir.removeRecursively();
}

bool IkeTunnel::start(const HelperProtocol::Connect &request, QString *error)
{
    if (m_process) {
        *error = QStringLiteral("a tunnel is already running");
        return false;
    }
    if (m_path == IpsecProbe::DataPath::Unavailable) {
        *error = QStringLiteral("strongSwan is not installed");
        return false;
    }
    QDir(m_workDir).removeRecursively();
    if (!QDir().mkpath(m_workDir) || ::chmod(QFile::encodeName(m_workDir).constData(), 0700) != 0 ||
        !PrivateFile::write(QDir(m_workDir).filePath(kConfFile),
                            SS::strongswanConf(m_path, OpenVpnConfig::socketMark),
                            PrivateFile::Mode::Replace)) {
        *error = QStringLiteral("cannot prepare %1").arg(m_workDir);
        QDir(m_workDir).removeRecursively();
        return false;
    }
    m_request = request;
    m_interface.clear();
    m_connected = m_stopping = m_reported = m_authFailed = false;
    m_dnsServers.clear();
    m_logBuffer.clear();
    m_controlBuffer.clear();
    m_initiateBuffer.clear();
    m_pending.clear();

    // charon writes its pid file (and would put its sockets) in /run: it gets a mount namespace
    // of its own whose /run is the private folder. resolvconf, where installed, would hand the
    // server's resolvers to the system behind the helper's back, so charon does not see it (the
    // resolve plugin then writes the private file the helper reads).
    const QByteArray bindFrom = QFile::encodeName(QFileInfo(m_workDir).absoluteFilePath());
    const QString resolvconf = QFileInfo(QStringLiteral("/sbin/resolvconf")).canonicalFilePath();
    const QByteArray hideDir =
        resolvconf.isEmpty() ? QByteArray() : QFile::encodeName(QFileInfo(resolvconf).absolutePath());
    QProcessEnvironment env;
    env.insert(QStringLiteral("STRONGSWAN_CONF"), QLatin1String(SS::runDir) + QLatin1Char('/') + kConfFile);
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    m_process = new QProcess(this);
    m_process->setProgram(m_charon);
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(QStringLiteral("/"));
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setChildProcessModifier([bindFrom, hideDir] {
        // Between fork and exec: async-signal-safe calls only.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                sigaction(sig, &dfl, nullptr);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(bindFrom.constData(), SS::runDir, nullptr, MS_BIND, nullptr) != 0)
            ::_exit(126);
        if (!hideDir.isEmpty() &&
            ::mount("none", hideDir.constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=4k") != 0)
            ::_exit(126);
    });
    connect(m_process, &QProcess::readyRead, this, [this] {
        m_logBuffer += m_process->readAll();
        for (qsizetype nl; (nl = m_logBuffer.indexOf('\n')) >= 0;) {
            const QByteArray line = m_logBuffer.left(nl);
            m_logBuffer.remove(0, nl + 1);
            if (SS::isAuthenticationFailure(line))
                m_authFailed = true;
            const QByteArray shown = "charon: " + SS::redactedLogLine(line, m_request.username) + '\n';
            std::fwrite(shown.constData(), 1, size_t(shown.size()), stderr);
        }
        if (m_logBuffer.size() > 64 * 1024)
            m_logBuffer.clear();
    });
    connect(m_process, &QProcess::finished, this, &IkeTunnel::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            processFinished();
    });
    m_process->start();
    m_viciRetry->start();
    m_dialTimer->start(dialTimeoutMs);
    return true;
}

void IkeTunnel::tryVici()
{
    const QString path = QDir(m_workDir).filePath(QLatin1String(SS::viciSocketName));
    if (!m_process || m_control || !QFile::exists(path))
        return;
    auto *control = new QLocalSocket(this);
    control->connectToServer(path);
    if (!control->waitForConnected(200)) {
        delete control;
        return;
    }
    m_initiate = new QLocalSocket(this);
    m_initiate->connectToServer(path);
    if (!m_initiate->waitForConnected(200)) {
        delete control;
        delete m_initiate;
        m_initiate = nullptr;
        return;
    }
    m_viciRetry->stop();
    m_control = control;
    connect(m_control, &QLocalSocket::readyRead, this, &IkeTunnel::readControl);
    connect(m_initiate, &QLocalSocket::readyRead, this, &IkeTunnel::readInitiate);
    for (const char *event : {"ike-updown", "child-updown", "list-sa"}) {
        m_pending.append(QByteArray("register ") + event);
        m_control->write(SS::encodePacket(SS::EventRegister, event));
    }
    request("load-conn", SS::connection(m_request, m_path));
    request("load-shared", SS::sharedSecret(m_request));
    // The initiating connection hears the dial's own log, which tells a refused password.
    m_initiate->write(SS::encodePacket(SS::EventRegister, "control-log"));
}

void IkeTunnel::request(const QByteArray &command, const QVariantMap &message)
{
    m_pending.append(command);
    m_control->write(SS::encodePacket(SS::CmdRequest, command, message));
}

void IkeTunnel::readControl()
{
    m_controlBuffer += m_control->readAll();
    for (;;) {
        bool error = false;
        const auto packet = SS::takePacket(&m_controlBuffer, &error);
        if (error) {
            fail(Tunnel::ConnectionRefused, QStringLiteral("The VPN connection could not be started."));
            return;
        }
        if (!packet)
            return;
        if (packet->type == SS::Event) {
            handleEvent(packet->name, packet->message);
            continue;
        }
        const QByteArray command = m_pending.isEmpty() ? QByteArray() : m_pending.takeFirst();
        const bool ok = packet->type == SS::EventConfirm ||
                        (packet->type == SS::CmdResponse &&
                         packet->message.value(QStringLiteral("success"), QByteArray("yes")).toByteArray() ==
                             "yes");
        if (!ok) {
            std::fprintf(stderr, "ostrel-helper: charon refused %s: %s\n", command.constData(),
                         packet->message.value(QStringLiteral("errmsg")).toByteArray().constData());
            fail(Tunnel::ConnectionRefused, QStringLiteral("The VPN connection could not be started."));
            return;
        }
        if (command == "load-shared") {
            // charon holds the password now; the helper needs it no longer.
            forgetCredentials();
            m_initiate->write(SS::encodePacket(SS::CmdRequest, "initiate", SS::initiate()));
        }
    }
}

void IkeTunnel::readInitiate()
{
    m_initiateBuffer += m_initiate->readAll();
    for (;;) {
        bool error = false;
        const auto packet = SS::takePacket(&m_initiateBuffer, &error);
        if (error || !packet)
            return;
        if (packet->type == SS::Event) {
            if (SS::isAuthenticationFailure(packet->message.value(QStringLiteral("msg")).toByteArray()))
                m_authFailed = true;
            continue;
        }
        if (packet->type != SS::CmdResponse)
            continue;
        if (packet->message.value(QStringLiteral("success")).toByteArray() != "yes") {
            if (m_authFailed)
                fail(Tunnel::InvalidCredentials, QStringLiteral("The VPN user name or password is wrong."));
            else
                fail(Tunnel::ConnectionRefused, QStringLiteral("The VPN server refused the connection."));
            return;
        }
        if (m_connected || m_reported || m_stopping)
            return;
        // Which TUN device charon holds: the one its routes lead to.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(m_process->processId());
        for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
            if (QFile::symLinkTarget(QDir(fds).filePath(fd)) != QLatin1String("/dev/net/tun"))
                continue;
            QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(m_process->processId()).arg(fd));
            if (info.open(QIODevice::ReadOnly))
                m_interface = SS::tunInterfaceOf(info.readAll());
            break;
        }
        QFile resolv(QDir(m_workDir).filePath(QLatin1String(SS::resolverFileName)));
        if (resolv.open(QIODevice::ReadOnly))
            m_dnsServers = SS::resolvers(resolv.readAll());
        widenUdpBuffers(pid_t(m_process->processId()), OpenVpnConfig::socketBufferBytes);
        m_connected = true;
        m_dialTimer->stop();
        m_bytesTimer->start();
        emit connected();
    }
}

void IkeTunnel::handleEvent(const QByteArray &name, const QVariantMap &message)
{
    if (name == "list-sa") {
        if (const auto counts = SS::byteCounts(message))
            emit bytesTransmitted(counts->received, counts->sent);
        return;
    }
    // An SA of ours going down once connected (dead-peer detection, the server's delete) is a drop.
    const bool up = message.value(QStringLiteral("up")).toByteArray() == "yes";
    if (!up && m_connected && !m_stopping && !m_reported &&
        message.contains(QLatin1String(SS::connectionName))) {
        m_reported = true;
        emit dropped();
        stop();
    }
}

void IkeTunnel::pollBytes()
{
    if (m_control && m_pending.isEmpty())
        request("list-sas", {{QStringLiteral("ike"), QByteArray(SS::connectionName)},
                             {QStringLiteral("noblock"), QByteArray("yes")}});
}

void IkeTunnel::fail(int code, const QString &message)
{
    if (m_reported || m_stopping)
        return;
    m_reported = true;
    m_dialTimer->stop();
    emit dialFailed(code, message);
    stop();
}

void IkeTunnel::stop()
{
    if (!m_process || m_stopping)
        return;
    m_stopping = true;
    m_dialTimer->stop();
    m_viciRetry->stop();
    m_bytesTimer->stop();
    // charon deletes its SAs with the server and removes its routes and device on SIGTERM.
    m_process->terminate();
    QTimer::singleShot(5000, this, [p = QPointer<QProcess>(m_process)] {
        if (p)
            p->kill();
    });
}

void IkeTunnel::processFinished()
{
    if (!m_process)
        return;
    if (!m_stopping && !m_reported) {
        m_reported = true;
        if (m_connected)
            emit dropped();
        else
            emit dialFailed(Tunnel::ConnectionRefused, QStringLiteral("The VPN connection could not be started."));
    }
    m_dialTimer->stop();
    m_viciRetry->stop();
    m_bytesTimer->stop();
    for (QLocalSocket *s : {m_control, m_initiate}) {
        if (s) {
            s->disconnect(this);
            s->abort();
            s->deleteLater();
        }
    }
    m_control = m_initiate = nullptr;
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    m_connected = false;
    m_interface.clear();
    QDir(m_workDir).removeRecursively();
    forgetCredentials();
    m_request = {};
    emit stopped();
}

void IkeTunnel::forgetCredentials()
{
    m_request.password.fill(QLatin1Char(' '));
    m_request.password.clear();
}
