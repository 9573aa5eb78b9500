#include "platform/httpclient.h"

#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <optional>

namespace {
bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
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
    HttpTaskId nextId = 1;
    struct Task
    {
        QPointer<QNetworkReply> reply;
        Completion done;
        std::unique_ptr<QFile> file;
        bool timedOut = false;
        bool cancelled = false;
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
}

// Loading the TLS backend, OpenSSL and the system store takes a noticeable part of start-up;
// nothing needs them before the first request.
const QSslConfiguration &QtHttpClient::Private::sslConfiguration()
{
    if (!ssl) {
        ssl = QSslConfiguration::defaultConfiguration();
        if (!trustedCaFile.isEmpty()) {
            const auto extra = QSslCertificate::fromPath(trustedCaFile, QSsl::Pem);
            if (!extra.isEmpty())
                ssl->addCaCertificates(extra);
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
    for (const auto &h : request.headers())
        req.setRawHeader(h.first, h.second);
    // Our own timer measures the whole request, as a URL session's time-out does.
    QNetworkReply *reply = nam.sendCustomRequest(req, request.method, request.body);
    task->reply = reply;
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
    if (status.isValid() && !task->timedOut && !task->cancelled) {
        r.status = status.toInt();
        for (const auto &h : reply->rawHeaderPairs())
            r.headers.append(h);
        if (task->file)
            task->file->write(reply->readAll());
        else
            r.body = reply->readAll();
    } else {
        r.error = task->timedOut    ? QStringLiteral("The request timed out.")
                  : task->cancelled ? QStringLiteral("cancelled")
                                    : reply->errorString();
        // A failed handshake poisons the cached connection to that host until cleared.
        if (reply->error() == QNetworkReply::SslHandshakeFailedError)
            nam.clearConnectionCache();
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
