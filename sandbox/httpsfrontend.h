#pragma once

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThreadPool>

class QSslSocket;
class SandboxService;
struct SandboxResponse;

// The HTTPS server in front of the service. Reads requests with HttpRequestParser (limits hold
// before a body is buffered), hands each to the service on a worker thread and writes the answer
// on the owning thread, after the scripted delay when there is one. One request per connection
// at a time, answered in order; "Connection: close" and HTTP/1.0 close after the answer, and a
// connection quiet for the idle time-out is closed. The service runs one call at a time under a
// lock. Password digests are worked out on a pool of their own, bounded by the cores; a request
// waiting for one lets go of the lock and of its worker, so a burst of sign-ins neither stalls
// the listener nor holds up other requests, whatever the number of cores.
class HttpsFrontend : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int defaultIdleTimeoutMs = 30000;

    explicit HttpsFrontend(SandboxService &service, QObject *parent = nullptr);
    ~HttpsFrontend() override;

    void sslSetup(const QSslConfiguration &config) { m_tls = config; }
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    Connection *connectionOf(QSslSocket *socket) const;
    void readFrom(QSslSocket *socket);
    void dispatch(QSslSocket *socket);
    void answer(quint64 id, SandboxResponse response);
    void write(QSslSocket *socket, const SandboxResponse &response, bool keepAlive);
    void finishExchange(QSslSocket *socket, bool keepAlive);

    SandboxService &m_service;
    QSslConfiguration m_tls;
    int m_idleTimeoutMs = defaultIdleTimeoutMs;
    QMutex m_serviceLock;
    QThreadPool m_hashing;
    QThreadPool m_workers;
    quint64 m_nextId = 1;
    struct Waiting
    {
        QPointer<QSslSocket> socket;
        bool head = false;
        bool keepAlive = true;
    };
    QHash<quint64, Waiting> m_waiting; // owning thread only
    QHash<QObject *, Connection *> m_connections;
};
