#include "support/fakehttp.h"

#include "platform/clock.h"

#include <QFile>
#include <QJsonDocument>

FakeHttp::FakeHttp(Dispatcher *dispatcher) : m_dispatcher(dispatcher) {}

HttpResponse FakeHttp::json(int status, const QJsonObject &body)
{
    HttpResponse r;
    r.status = status;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

HttpResponse FakeHttp::text(int status, const QByteArray &body)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

HttpResponse FakeHttp::transportError(const QString &message)
{
    HttpResponse r;
    r.error = message;
    return r;
}

void FakeHttp::on(const QByteArray &method, const QString &path, const HttpResponse &response)
{
    on(method, path, [response](const HttpRequest &) { return response; });
}

void FakeHttp::on(const QByteArray &method, const QString &path, Responder responder)
{
    m_routes.prepend(Route{method, path, std::move(responder), false});
}

void FakeHttp::onSequence(const QByteArray &method, const QString &path, const QList<HttpResponse> &responses)
{
    auto index = std::make_shared<int>(0);
    on(method, path, [responses, index](const HttpRequest &) {
        const int i = std::min<int>(*index, int(responses.size()) - 1);
        ++*index;
        return responses.at(i);
    });
}

void FakeHttp::hold(const QByteArray &method, const QString &path)
{
    m_routes.prepend(Route{method, path, nullptr, true});
}

void FakeHttp::clearRoutes() { m_routes.clear(); }

bool FakeHttp::matches(const QString &routePath, const HttpRequest &r)
{
    if (routePath.contains(QLatin1String("://")))
        return r.url.toString(QUrl::RemoveQuery) == routePath;
    return r.url.path() == routePath;
}

int FakeHttp::count(const QByteArray &method, const QString &path) const
{
    int n = 0;
    for (const auto &r : requests)
        if ((method.isEmpty() || r.method == method) && matches(path, r))
            ++n;
    return n;
}

HttpRequest FakeHttp::last(const QString &path) const
{
    for (auto it = requests.crbegin(); it != requests.crend(); ++it)
        if (path.isEmpty() || matches(path, *it))
            return *it;
    return {};
}

HttpTaskId FakeHttp::send(const HttpRequest &request, Completion done)
{
    return download(request, QString(), nullptr, std::move(done));
}

HttpTaskId FakeHttp::download(const HttpRequest &request, const QString &filePath, Progress, Completion done)
{
    requests.append(request);
    Pending p{m_nextId++, request, std::move(done), filePath};
    for (const Route &route : std::as_const(m_routes)) {
        if (route.method != request.method || !matches(route.path, request))
            continue;
        if (route.hold) {
            m_pending.append(p);
            return p.id;
        }
        deliver(p, route.responder(request));
        return p.id;
    }
    deliver(p, transportError(QStringLiteral("no route for %1 %2")
                                  .arg(QString::fromLatin1(request.method), request.url.toString())));
    return p.id;
}

void FakeHttp::deliver(const Pending &p, HttpResponse response)
{
    if (!p.filePath.isEmpty() && response.status != 0) {
        QFile f(p.filePath);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(response.body);
        response.body.clear();
    }
    auto done = p.done;
    m_dispatcher->post([done, response] {
        if (done)
            done(response);
    });
}

bool FakeHttp::release(const HttpResponse &response, const QString &path)
{
    for (int i = 0; i < m_pending.size(); ++i) {
        if (path.isEmpty() || matches(path, m_pending.at(i).request)) {
            const Pending p = m_pending.takeAt(i);
            deliver(p, response);
            return true;
        }
    }
    return false;
}

void FakeHttp::cancel(HttpTaskId id)
{
    for (int i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).id == id) {
            const Pending p = m_pending.takeAt(i);
            HttpResponse r;
            r.cancelled = true;
            r.error = QStringLiteral("cancelled");
            deliver(p, r);
            return;
        }
    }
}
