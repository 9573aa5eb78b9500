#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

struct HttpRequest
{
    QUrl url;
    QByteArray method = "GET";
    QByteArray body;
    int timeoutMs = 60000;
    bool followRedirects = true; // false: a redirect answer is the response

    void setHeader(const QByteArray &name, const QByteArray &value); // replaces, case-insensitive
    void removeHeader(const QByteArray &name);
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }

private:
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

struct HttpResponse
{
    int status = 0;     // 0 when no HTTP answer arrived (transport error, time-out, cancel)
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString error;      // transport error description; empty when an HTTP answer arrived
    bool timedOut = false;
    bool cancelled = false;

    bool hasTransportError() const { return status == 0; }
    QByteArray header(const QByteArray &name) const; // case-insensitive
};

using HttpTaskId = std::uint64_t;

// Sends HTTP(S) requests. Completions run on the main thread, exactly once per task, also after
// cancel() (with cancelled set). Progress callbacks of downloads also run on the main thread.
class HttpClient
{
public:
    virtual ~HttpClient() = default;
    using Completion = std::function<void(const HttpResponse &)>;
    using Progress = std::function<void(qint64 received, qint64 total)>; // total -1 when unknown

    virtual HttpTaskId send(const HttpRequest &request, Completion done) = 0;
    // Streams the body to filePath (created or truncated); the response body stays empty.
    virtual HttpTaskId download(const HttpRequest &request, const QString &filePath, Progress progress,
                                Completion done) = 0;
    virtual void cancel(HttpTaskId id) = 0;
};

// QNetworkAccessManager on the main thread. Trusts the system store plus the certificates of
// an optional PEM file (the local sandbox's CA in development builds).
class QtHttpClient final : public HttpClient
{
public:
    explicit QtHttpClient(const QString &trustedCaFile = QString());
    ~QtHttpClient() override;
    HttpTaskId send(const HttpRequest &request, Completion done) override;
    HttpTaskId download(const HttpRequest &request, const QString &filePath, Progress progress,
                        Completion done) override;
    void cancel(HttpTaskId id) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
