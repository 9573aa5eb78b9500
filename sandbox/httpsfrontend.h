#pragma once

#include <QAbstractHttpServer>

class SandboxService;
struct SandboxResponse;
class QHttpServerResponder;

// Qt HttpServer front of the service: turns each request into a SandboxRequest, hands it to
// the service and writes the answer, after the scripted delay when there is one. Runs on the
// thread that owns it.
class HttpsFrontend : public QAbstractHttpServer
{
    Q_OBJECT
public:
    explicit HttpsFrontend(SandboxService &service, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    static void write(QHttpServerResponder &responder, const SandboxResponse &response);

    SandboxService &m_service;
};
