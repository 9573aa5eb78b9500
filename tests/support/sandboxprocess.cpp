#include "support/sandboxprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

QByteArray SandboxProcess::Reply::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

SandboxProcess::SandboxProcess(QStringList extraArgs, QString stateDir)
    : m_args(std::move(extraArgs)), m_stateDir(std::move(stateDir))
{
    // First, so that a cost among extraArgs (the later one) wins.
    m_args.prepend(QString::number(passwordCost));
    m_args.prepend(QStringLiteral("--password-cost"));
    if (m_stateDir.isEmpty()) {
        m_tempDir =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ostrel-sandbox-XXXXXX"));
        m_stateDir = m_tempDir->path();
    }
}

SandboxProcess::~SandboxProcess()
{
    stop();
}

QString SandboxProcess::executablePath()
{
    const QByteArray binaryDir = qgetenv("OSTREL_BINARY_DIR");
    if (binaryDir.isEmpty())
        return {};
    return QString::fromLocal8Bit(binaryDir) + QStringLiteral("/sandbox/ostrel-sandbox");
}

bool SandboxProcess::start(int timeoutMs)
{
    stop();
    m_error.clear();
    const QString exe = executablePath();
    if (exe.isEmpty() || !QFile::exists(exe)) {
        m_error = QStringLiteral("ostrel-sandbox not found (OSTREL_BINARY_DIR=%1)")
                      .arg(QString::fromLocal8Bit(qgetenv("OSTREL_BINARY_DIR")));
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel); // its complaints show in the test log
    m_process->start(exe, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                      QStringLiteral("--state-dir"), m_stateDir} +
                              m_args);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("ostrel-sandbox did not start: %1").arg(m_process->errorString());
        return false;
    }
    static const QRegularExpression line(QStringLiteral("^listening on https://127\\.0\\.0\\.1:(\\d+)$"));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (m_process->canReadLine() ||
            m_process->waitForReadyRead(int(qMax<qint64>(1, timeoutMs - clock.elapsed())))) {
            while (m_process->canReadLine()) {
                const QString text = QString::fromUtf8(m_process->readLine()).trimmed();
                const auto m = line.match(text);
                if (m.hasMatch()) {
                    m_port = quint16(m.captured(1).toUInt());
                    m_network = std::make_unique<QNetworkAccessManager>();
                    return true;
                }
            }
        }
        if (m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("ostrel-sandbox exited with code %1 before listening")
                          .arg(m_process->exitCode());
            return false;
        }
    }
    m_error = QStringLiteral("ostrel-sandbox did not report listening within %1 ms").arg(timeoutMs);
    stop();
    return false;
}

void SandboxProcess::stop()
{
    m_network.reset();
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    m_port = 0;
}

bool SandboxProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running && m_port != 0;
}

QUrl SandboxProcess::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
}

QString SandboxProcess::caPemPath() const
{
    return QDir(m_stateDir).filePath(QStringLiteral("ca.pem"));
}

QSslConfiguration SandboxProcess::sslConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    cas += QSslCertificate::fromPath(caPemPath(), QSsl::Pem);
    config.setCaCertificates(cas);
    return config;
}

SandboxProcess::Reply SandboxProcess::request(const QByteArray &method, const QString &path,
                                              const QByteArray &body,
                                              const QList<QPair<QByteArray, QByteArray>> &headers,
                                              int timeoutMs)
{
    Reply result;
    if (!m_network) {
        result.error = QStringLiteral("sandbox not running");
        return result;
    }
    QNetworkRequest req(QUrl(baseUrl().toString() + path));
    req.setSslConfiguration(sslConfiguration());
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &h : headers)
        req.setRawHeader(h.first, h.second);
    QNetworkReply *reply = m_network->sendCustomRequest(req, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
    } else {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        result.status = status.isValid() ? status.toInt() : 0;
        result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
        if (result.status == 0)
            result.error = reply->errorString();
    }
    reply->deleteLater();
    return result;
}

SandboxProcess::Reply SandboxProcess::get(const QString &path,
                                          const QList<QPair<QByteArray, QByteArray>> &headers)
{
    return request("GET", path, {}, headers);
}

SandboxProcess::Reply SandboxProcess::post(const QString &path, const QJsonObject &body,
                                           const QList<QPair<QByteArray, QByteArray>> &headers)
{
    return request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

QJsonObject SandboxProcess::login(const QString &email, const QString &password)
{
    const Reply r =
        post(QStringLiteral("/api/auth/login"), QJsonObject{{"email", email}, {"password", password}});
    return r.status == 200 ? r.json() : QJsonObject();
}

QJsonArray SandboxProcess::outbox()
{
    return get(QStringLiteral("/_sandbox/outbox")).json().value(QLatin1String("outbox")).toArray();
}

QString SandboxProcess::latestCode(const QString &email)
{
    const QJsonArray mails = outbox();
    for (qsizetype i = mails.size() - 1; i >= 0; --i) {
        const QJsonObject m = mails.at(i).toObject();
        if (m.value(QLatin1String("to")).toString().compare(email, Qt::CaseInsensitive) == 0)
            return m.value(QLatin1String("code")).toString();
    }
    return {};
}

QJsonArray SandboxProcess::requestLog()
{
    return get(QStringLiteral("/_sandbox/requests")).json().value(QLatin1String("requests")).toArray();
}

bool SandboxProcess::clearRequestLog()
{
    return request("DELETE", QStringLiteral("/_sandbox/requests")).status == 204;
}

bool SandboxProcess::addFault(const Fault &fault)
{
    QJsonObject body{{"method", QString::fromLatin1(fault.method)},
                     {"path", fault.path},
                     {"delayMs", fault.delayMs},
                     {"count", fault.count}};
    if (fault.status != 0)
        body.insert(QLatin1String("status"), fault.status);
    if (!fault.body.isUndefined() && !fault.body.isNull())
        body.insert(QLatin1String("body"), fault.body);
    QJsonObject headers;
    for (const auto &h : fault.headers)
        headers.insert(QString::fromLatin1(h.first), QString::fromLatin1(h.second));
    body.insert(QLatin1String("headers"), headers);
    return post(QStringLiteral("/_sandbox/faults"), body).status == 201;
}

bool SandboxProcess::clearFaults()
{
    return request("DELETE", QStringLiteral("/_sandbox/faults")).status == 204;
}

bool SandboxProcess::expireTokens()
{
    return request("POST", QStringLiteral("/_sandbox/expire-tokens")).status == 204;
}

bool SandboxProcess::setAccessTokenLifetime(int seconds)
{
    return post(QStringLiteral("/_sandbox/config"), QJsonObject{{"accessTokenLifetime", seconds}}).status ==
           200;
}
