#pragma once

#include "platform/httpclient.h"

#include <QJsonObject>
#include <QList>

#include <functional>

class Dispatcher;

// Scripted HTTP for tests. Every request is recorded; answers come from routes matched by
// method and URL path (or full URL), delivered through the dispatcher on a later turn.
// Held routes keep their requests pending until the test releases them.
class FakeHttp final : public HttpClient
{
public:
    using Responder = std::function<HttpResponse(const HttpRequest &)>;
    explicit FakeHttp(Dispatcher *dispatcher);

    static HttpResponse json(int status, const QJsonObject &body);
    static HttpResponse text(int status, const QByteArray &body);
    static HttpResponse transportError(const QString &message = QStringLiteral("The Internet connection appears to be offline."));

    void on(const QByteArray &method, const QString &path, const HttpResponse &response);
    void on(const QByteArray &method, const QString &path, Responder responder);
    // Answers in turn; the last answer repeats.
    void onSequence(const QByteArray &method, const QString &path, const QList<HttpResponse> &responses);
    void hold(const QByteArray &method, const QString &path);
    void clearRoutes();

    // Answers the oldest held request for that route (any route when path is empty).
    bool release(const HttpResponse &response, const QString &path = QString());
    int pendingCount() const { return int(m_pending.size()); }

    QList<HttpRequest> requests;
    int count(const QByteArray &method, const QString &path) const;
    HttpRequest last(const QString &path = QString()) const;

    HttpTaskId send(const HttpRequest &request, Completion done) override;
    HttpTaskId download(const HttpRequest &request, const QString &filePath, Progress progress,
                        Completion done) override;
    void cancel(HttpTaskId id) override;

private:
    struct Route
    {
        QByteArray method;
        QString path;
        Responder responder;
        bool hold = false;
    };
    struct Pending
    {
        HttpTaskId id;
        HttpRequest request;
        Completion done;
        QString filePath;
    };
    static bool matches(const QString &routePath, const HttpRequest &r);
    void deliver(const Pending &p, HttpResponse response);

    Dispatcher *m_dispatcher;
    QList<Route> m_routes;
    QList<Pending> m_pending;
    HttpTaskId m_nextId = 1;
};
