#include "sandbox/httpsfrontend.h"

#include "sandbox/sandboxrequest.h"
#include "sandbox/sandboxservice.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

} // namespace

HttpsFrontend::HttpsFrontend(SandboxService &service, QObject *parent)
    : QAbstractHttpServer(parent), m_service(service)
{
}

bool HttpsFrontend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    SandboxRequest r;
    r.method = methodName(request.method());
    r.path = request.url().path();
    r.query = request.url().query(QUrl::FullyEncoded);
    r.headers = request.headers();
    r.body = request.body();
    r.remote = request.remoteAddress();
    SandboxResponse response = m_service.handle(r);
    if (r.method == "HEAD")
        response.body.clear(); // headers only; Content-Length then says 0

    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    if (response.delayMs <= 0) {
        write(*responder, response);
        return true;
    }
    // The client may hang up while it waits; the socket is then gone and nothing is written.
    QPointer<QTcpSocket> alive(socket);
    QTimer::singleShot(response.delayMs, this, [responder, alive, response] {
        if (alive && alive->isOpen())
            write(*responder, response);
    });
    return true;
}

void HttpsFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    auto responder = makeResponder(request, socket);
    write(responder, SandboxResponse::message(404, QStringLiteral("Not found.")));
}

void HttpsFrontend::write(QHttpServerResponder &responder, const SandboxResponse &response)
{
    const int status = SandboxService::isSupportedStatus(response.status) ? response.status : 500;
    responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
    for (const auto &h : response.headers)
        responder.writeHeader(h.first, h.second);
    if (status != 204 && status != 304)
        responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
}
