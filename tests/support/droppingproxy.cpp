#include "support/droppingproxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>

#include <memory>

namespace {
// Length of the first whole request in buffer (headers and Content-Length body), 0 while incomplete.
qsizetype completeRequestLength(const QByteArray &buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return 0;
    qsizetype bodyLength = 0;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
            bodyLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    const qsizetype total = headerEnd + 4 + bodyLength;
    return buffer.size() >= total ? total : 0;
}
} // namespace

DroppingProxy::DroppingProxy(const QSslConfiguration &serverSide, const QUrl &upstream,
                             const QSslConfiguration &upstreamTls, QObject *parent)
    : QTcpServer(parent), m_serverSide(serverSide), m_upstream(upstream), m_upstreamTls(upstreamTls)
{
}

bool DroppingProxy::listenOnLoopback()
{
    return listen(QHostAddress::LocalHost, 0);
}

QUrl DroppingProxy::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort()));
}

void DroppingProxy::incomingConnection(qintptr descriptor)
{
    ++m_connections;
    auto *client = new QSslSocket(this);
    if (!client->setSocketDescriptor(descriptor)) {
        delete client;
        return;
    }
    client->setSslConfiguration(m_serverSide);
    auto buffer = std::make_shared<QByteArray>();
    connect(client, &QSslSocket::readyRead, this, [this, client, buffer] {
        buffer->append(client->readAll());
        if (const qsizetype length = completeRequestLength(*buffer)) {
            const QByteArray request = buffer->left(length);
            buffer->clear();
            forward(client, request);
        }
    });
    connect(client, &QSslSocket::disconnected, client, &QObject::deleteLater);
    client->startServerEncryption();
}

void DroppingProxy::forward(QSslSocket *client, const QByteArray &request)
{
    ++m_forwarded;
    auto *upstream = new QSslSocket(this);
    upstream->setSslConfiguration(m_upstreamTls);
    QPointer<QSslSocket> alive(client);
    connect(upstream, &QSslSocket::encrypted, upstream, [upstream, request] { upstream->write(request); });
    // The server has handled the request once it answers: the client never sees that answer.
    connect(upstream, &QSslSocket::readyRead, upstream, [upstream, alive] {
        if (alive)
            alive->abort();
        upstream->abort();
        upstream->deleteLater();
    });
    upstream->connectToHostEncrypted(m_upstream.host(), quint16(m_upstream.port()));
}
