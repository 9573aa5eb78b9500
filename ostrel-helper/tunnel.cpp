#include "ostrel-helper/tunnel.h"

#include "ostrel-helper/openvpnconfig.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the file with mode 0600 before any byte is written, so a secret is never readable by others.
bool writePrivateFile(const QString &path, const QByteArray &data)
{
    const QByteArray p = QFile::encodeName(path);
    ::unlink(p.constData());
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += n;
    }
    return ::close(fd) == 0;
}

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
    }
    removeFiles();
}

void Tunnel::reapLeftover(const QString &workDir, const QString &ipProgram)
{
    Q_UNUSED(ipProgram);
    QDir(workDir).removeRecursively();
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
    QDir().mkpath(m_workDir);
    QDir dir(m_workDir);
    removeFiles();
    if (!QDir().mkpath(m_workDir) || ::chmod(QFile::encodeName(m_workDir).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot prepare %1").arg(m_workDir);
        return false;
    }
    OpenVpnConfig::Files files;
    files.ca = dir.filePath(QStringLiteral("ca.pem"));
    files.auth = m_authPath = dir.filePath(QStringLiteral("auth"));
    files.management = m_managementPath = dir.filePath(QStringLiteral("management.sock"));
    const QString configPath = dir.filePath(QStringLiteral("client.conf"));
    if (!writePrivateFile(files.ca, request.caPem) ||
        !writePrivateFile(files.auth, OpenVpnConfig::authFile(request)) ||
        !writePrivateFile(configPath, OpenVpnConfig::clientConfig(request, files))) {
        *error = QStringLiteral("cannot write the tunnel configuration");
        removeFiles();
        return false;
    }

    m_connected = m_stopping = m_reported = m_authFailed = false;
    m_dnsServers.clear();
    m_logBuffer.clear();
    m_process = new QProcess(this);
    m_process->setProgram(m_openvpn);
    m_process->setArguments(OpenVpnConfig::arguments(configPath));
    m_process->setWorkingDirectory(m_workDir);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyRead, this, [this] {
        // OpenVPN's own log, passed on for the journal; it never contains the password.
        const QByteArray out = m_process->readAll();
        std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
        m_logBuffer += out;
        for (qsizetype nl; (nl = m_logBuffer.indexOf('\n')) >= 0;) {
            const QStringList dns = OpenVpnConfig::pushedDnsServers(m_logBuffer.left(nl));
            if (!dns.isEmpty())
                m_dnsServers = dns;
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
            // OpenVPN has read the credentials; they stay on disk no longer than needed.
            QFile::remove(m_authPath);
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
    removeFiles();
    emit stopped();
}

void Tunnel::removeFiles()
{
    if (!m_workDir.isEmpty())
        QDir(m_workDir).removeRecursively();
}
