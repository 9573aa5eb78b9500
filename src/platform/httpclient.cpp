#include "platform/httpclient.h"

#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <optional>

namespace {
bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Requests that may change state on the server. Qt's HTTP layer quietly sends a request again
// when the connection drops before the answer; for these the server may already have acted
// (a rotated refresh token, a sent e-mail), so they go out exactly once.
bool changesState(const QByteArray &method)
{
    return !(sameName(method, "GET") || sameName(method, "HEAD") || sameName(method, "OPTIONS") ||
             sameName(method, "TRACE"));
}

// A request body that can be read once. Qt rewinds the body to send a request again; refusing
// the rewind makes it end the request with an error instead (also for an empty body).
class OneShotBody final : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    // Qt rewinds the body only to send the request again.
    bool seek(qint64) override { return false; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        const qint64 n = qMin(max, qint64(m_data.size()) - pos());
        if (n <= 0)
            return 0;
        memcpy(out, m_data.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
};

// With subjectAltName entries only they name the server; the common name is not looked at
// (Qt would accept a common name that matches even when the listed names do not).
bool altNamesMatch(const QSslCertificate &certificate, const QString &host)
{
    const auto names = certificate.subjectAlternativeNames();
    if (names.isEmpty())
        return true; // no list: Qt's own check of the common name stands
    const QHostAddress address(host);
    if (!address.isNull()) {
        for (const QString &ip : names.values(QSsl::IpAddressEntry))
            if (QHostAddress(ip).isEqual(address, QHostAddress::StrictConversion))
                return true;
        return false;
    }
    const QString wanted = QString::fromLatin1(QUrl::toAce(host)).toLower();
    for (const QString &entry : names.values(QSsl::DnsEntry)) {
        const QString pattern = entry.toLower();
        if (pattern == wanted)
            return true;
        // "*.example.com" stands for exactly one leftmost label of a name under a real domain.
        if (pattern.startsWith(QLatin1String("*.")) && pattern.count(QLatin1Char('.')) >= 2) {
            const qsizetype dot = wanted.indexOf(QLatin1Char('.'));
            if (dot > 0 && wanted.mid(dot) == pattern.mid(1))
                return true;
        }
    }
    return false;
}
} // namespace

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    removeHeader(name);
    m_headers.append({name, value});
}

void HttpRequest::removeHeader(const QByteArray &name)
{
    m_headers.removeIf([&](const auto &h) { return sameName(h.first, name); });
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : m_headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : m_headers)
        if (sameName(h.first, name))
            return true;
    return false;
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

struct QtHttpClient::Private
{
    QNetworkAccessManager nam;
    QString trustedCaFile;
    std::optional<QSslConfiguration> ssl; // built on the first request
    bool caRead = false;
    // State-changing requests start on a connection of their own and close it after the answer,
    // so they never go out on a kept-alive connection the server may already have dropped.
    QNetworkAccessManager once;
    HttpTaskId nextId = 1;
    struct Task
    {
        QPointer<QNetworkReply> reply;
        Completion done;
        std::unique_ptr<QFile> file;
        bool timedOut = false;
        bool cancelled = false;
        bool wrongHost = false;
        QTimer *timer = nullptr;
    };
    QHash<HttpTaskId, std::shared_ptr<Task>> tasks;

    HttpTaskId start(const HttpRequest &request, Completion done, const QString &filePath, Progress progress);
    const QSslConfiguration &sslConfiguration();
    void finish(HttpTaskId id);
};

QtHttpClient::QtHttpClient(const QString &trustedCaFile) : d(std::make_unique<Private>())
{
    d->trustedCaFile = trustedCaFile;
    d->nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    d->once.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Loading the TLS backend, OpenSSL and the system store takes a noticeable part of start-up;
// nothing needs them before the first request. The CA file is read again on each request until
// it has been read: the sandbox writes it on its first start, which may come after the app's.
const QSslConfiguration &QtHttpClient::Private::sslConfiguration()
{
    if (!ssl)
        ssl = QSslConfiguration::defaultConfiguration();
    if (!caRead && !trustedCaFile.isEmpty()) {
        const auto extra = QSslCertificate::fromPath(trustedCaFile, QSsl::Pem);
        if (!extra.isEmpty()) {
            ssl->addCaCertificates(extra);
            caRead = true;
        }
    }
    return *ssl;
}

QtHttpClient::~QtHttpClient()
{
    const auto tasks = d->tasks;
    for (const auto &t : tasks)
        if (t->reply)
            t->reply->abort();
}

HttpTaskId QtHttpClient::Private::start(const HttpRequest &request, Completion done, const QString &filePath,
                                        Progress progress)
{
    const HttpTaskId id = nextId++;
    auto task = std::make_shared<Task>();
    task->done = std::move(done);

    if (!filePath.isEmpty()) {
        task->file = std::make_unique<QFile>(filePath);
        if (!task->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            HttpResponse r;
            r.error = QStringLiteral("Could not write %1").arg(filePath);
            auto cb = std::move(task->done);
            QTimer::singleShot(0, &nam, [cb, r] { cb(r); });
            return id;
        }
    }

    QNetworkRequest req(request.url);
    req.setSslConfiguration(sslConfiguration());
    if (!request.followRedirects)
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &h : request.headers())
        req.setRawHeader(h.first, h.second);
    // Our own timer measures the whole request, as a URL session's time-out does.
    QNetworkReply *reply = nullptr;
    if (changesState(request.method)) {
        req.setRawHeader("Connection", "close");
        auto *body = new OneShotBody(request.body);
        reply = once.sendCustomRequest(req, request.method, body);
        body->setParent(reply);
    } else {
        reply = nam.sendCustomRequest(req, request.method, request.body);
    }
    task->reply = reply;
    // Runs before any request byte is written; aborting here sends nothing.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [task, reply, host = request.url.host()] {
        if (!altNamesMatch(reply->sslConfiguration().peerCertificate(), host)) {
            task->wrongHost = true;
            reply->abort();
        }
    });
    tasks.insert(id, task);

    if (task->file) {
        QObject::connect(reply, &QIODevice::readyRead, reply, [task, reply] {
            if (task->file)
                task->file->write(reply->readAll());
        });
    }
    if (progress) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [progress](qint64 r, qint64 t) { progress(r, t); });
    }
    if (request.timeoutMs > 0) {
        task->timer = new QTimer(reply);
        task->timer->setSingleShot(true);
        QObject::connect(task->timer, &QTimer::timeout, reply, [task, reply] {
            task->timedOut = true;
            reply->abort();
        });
        task->timer->start(request.timeoutMs);
    }
    QObject::connect(reply, &QNetworkReply::finished, &nam, [this, id] { finish(id); });
    return id;
}

void QtHttpClient::Private::finish(HttpTaskId id)
{
    auto task = tasks.take(id);
    if (!task || !task->reply)
        return;
    QNetworkReply *reply = task->reply;
    HttpResponse r;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    r.timedOut = task->timedOut;
    r.cancelled = task->cancelled;
    if (status.isValid() && !task->timedOut && !task->cancelled && !task->wrongHost) {
        r.status = status.toInt();
        for (const auto &h : reply->rawHeaderPairs())
            r.headers.append(h);
        if (task->file)
            task->file->write(reply->readAll());
        else
            r.body = reply->readAll();
    } else {
        r.error =
            task->timedOut    ? QStringLiteral("The request timed out.")
            : task->cancelled ? QStringLiteral("cancelled")
            : task->wrongHost
                ? QStringLiteral("The host name did not match any of the valid hosts for this certificate")
                : reply->errorString();
        // A failed handshake poisons the cached connection to that host until cleared.
        if (reply->error() == QNetworkReply::SslHandshakeFailedError || task->wrongHost) {
            nam.clearConnectionCache();
            once.clearConnectionCache();
        }
    }
    if (task->file)
        task->file->close();
    reply->deleteLater();
    if (task->done)
        task->done(r);
}

HttpTaskId QtHttpClient::send(const HttpRequest &request, Completion done)
{
    return d->start(request, std::move(done), QString(), nullptr);
}

HttpTaskId QtHttpClient::download(const HttpRequest &request, const QString &filePath, Progress progress,
                                  Completion done)
{
    return d->start(request, std::move(done), filePath, std::move(progress));
}

void QtHttpClient::cancel(HttpTaskId id)
{
    auto it = d->tasks.constFind(id);
    if (it == d->tasks.constEnd() || !(*it)->reply)
        return;
    (*it)->cancelled = true;
    (*it)->reply->abort();
}
