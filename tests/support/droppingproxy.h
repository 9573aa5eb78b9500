#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>

class QSslSocket;

// An HTTPS man in the middle for tests of lost answers: it takes the client's TLS connection
// with the given server-side settings, reads one whole HTTP request, forwards it to the
// upstream server over HTTPS and, as soon as the upstream starts answering, drops the client's
// connection without passing a byte of the answer on. So the server has handled the request
// while the client sees a connection reset.
class DroppingProxy : public QTcpServer
{
    Q_OBJECT
public:
    DroppingProxy(const QSslConfiguration &serverSide, const QUrl &upstream,
                  const QSslConfiguration &upstreamTls, QObject *parent = nullptr);

    bool listenOnLoopback();
    QUrl url() const; // https://127.0.0.1:PORT
    int connections() const { return m_connections; }
    int requestsForwarded() const { return m_forwarded; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void forward(QSslSocket *client, const QByteArray &request);

    QSslConfiguration m_serverSide;
    QUrl m_upstream;
    QSslConfiguration m_upstreamTls;
    int m_connections = 0;
    int m_forwarded = 0;
};
