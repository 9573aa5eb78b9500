/*
 * Serves HTTP over TLS, carrying each request from its socket to the service and the answer back.
 * readFrom() fills a connection's buffer, dispatch() parses it and hands a complete request to a
 * worker thread, and the worker posts the response back to answer(), which writes it at once or
 * after a delay. Sockets, connections and the table of waiting requests are touched only on this
 * object's thread; workers know a request by its number alone. The busy flag allows one request
 * per connection at a time, which keeps answers in order, and finishExchange() clears it for the
 * next one.
 */
#include "sandbox/httpsfrontend.h"

#include "sandbox/httprequestparser.h"
#include "sandbox/passwordhasher.h"
#include "sandbox/sandboxrequest.h"
#include "sandbox/sandboxservice.h"

#include <QMutexLocker>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

// A child of its socket, so it is destroyed along with it and needs no delete of its own.
struct HttpsFrontend::Connection : QObject
{
    explicit Connection(QSslSocket *socket)
        : QObject(socket), parser(SandboxService::maxBodyBytes), idle(this)
    {
        idle.setSingleShot(true);
    }
    QByteArray buffer;
    HttpRequestParser parser;
    QTimer idle;
    bool busy = false; // a request is with the service or its answer is being delayed
};

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// write() decides these headers itself; a second copy from the service could contradict the real
// body length or the connection's fate.
bool isFramingHeader(const QByteArray &name)
{
    return name.compare("content-length", Qt::CaseInsensitive) == 0 ||
           name.compare("connection", Qt::CaseInsensitive) == 0 ||
           name.compare("transfer-encoding", Qt::CaseInsensitive) == 0;
}

} // namespace

HttpsFrontend::HttpsFrontend(SandboxService &service, QObject *parent)
    : QTcpServer(parent), m_service(service)
{
    m_workers.setMaxThreadCount(qMax(4, QThread::idealThreadCount()));
    m_hashing.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
}

HttpsFrontend::~HttpsFrontend()
{
    // Running workers use this object's lock and service, so they must end before the members are
    // destroyed.
    m_workers.waitForDone();
}

void HttpsFrontend::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto *c = new Connection(socket);
    m_connections.insert(socket, c);
    // Drops the entry as the socket dies, so that connectionOf() returns null instead of a
    // Connection deleted with it.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
    connect(&c->idle, &QTimer::timeout, socket, [socket, c] {
        if (!c->busy)
            socket->abort(); // quiet too long, also in the middle of a request or the handshake
    });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        // While the socket is still connected, the disconnected signal does the clean-up. In other
        // states that signal may not come, so deletion is scheduled here; asking for it twice does
        // no harm.
        if (socket->state() != QAbstractSocket::ConnectedState)
            socket->deleteLater();
    });
    // Started before the handshake, so a client that connects and then says nothing is dropped
    // too.
    c->idle.start(m_idleTimeoutMs);
    socket->setSslConfiguration(m_tls);
    socket->startServerEncryption();
}

HttpsFrontend::Connection *HttpsFrontend::connectionOf(QSslSocket *socket) const
{
    return m_connections.value(socket);
}

void HttpsFrontend::readFrom(QSslSocket *socket)
{
    Connection *c = connectionOf(socket);
    if (!c)
        return;
    // Bytes wait in the socket while a request is with the service: a client that floods a
    // connection is held back by TCP rather than by our memory.
    if (c->busy)
        return;
    c->idle.start(m_idleTimeoutMs);
    // At most 65536 + 4096 = 69632 bytes are taken per turn, so one busy sender cannot hold the
    // thread for long.
    c->buffer.append(socket->read(HttpRequestParser::maxHeadBytes + 4096));
    dispatch(socket);
    // readyRead is not emitted again for bytes already waiting, so the rest needs a call of its
    // own. Queuing it gives other connections a turn, and the QPointer covers a socket deleted in
    // between.
    if (!c->busy && socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, alive = QPointer<QSslSocket>(socket)] {
                if (alive)
                    readFrom(alive);
            },
            Qt::QueuedConnection);
}

void HttpsFrontend::dispatch(QSslSocket *socket)
{
    Connection *c = connectionOf(socket);
    const HttpRequestParser::Result result = c->parser.feed(c->buffer);
    if (result == HttpRequestParser::Result::NeedMore)
        return;
    if (result == HttpRequestParser::Result::Failed) {
        c->buffer.clear();
        c->busy = true; // nothing more is read from a connection that is being closed
        write(socket,
              SandboxResponse::message(c->parser.errorStatus(), QString::fromLatin1(c->parser.errorText())),
              false);
        socket->disconnectFromHost();
        return;
    }

    SandboxRequest r;
    r.method = c->parser.method().toUpper();
    const QByteArray target = c->parser.target();
    // A target such as "/a?b=1" gets a placeholder host so that QUrl can split it into path "/a"
    // and query "b=1". An absolute URL is parsed as it stands.
    const QUrl url = QUrl::fromEncoded(target.startsWith('/') ? "http://sandbox" + target : target);
    if (!url.isValid()) {
        c->busy = true;
        write(socket, SandboxResponse::message(400, QStringLiteral("Malformed request target.")), false);
        socket->disconnectFromHost();
        return;
    }
    r.path = url.path();
    // Left encoded so that a "%26" inside a value is not mistaken for the "&" between parameters.
    r.query = url.query(QUrl::FullyEncoded);
    r.headers = c->parser.headers();
    r.body = c->parser.body();
    r.remote = socket->peerAddress();
    c->busy = true;
    // The time the service takes must not count as client silence; finishExchange() starts the
    // timer again.
    c->idle.stop();

    const quint64 id = m_nextId++;
    m_waiting.insert(id, {socket, r.method == "HEAD", c->parser.keepAlive()});
    m_workers.start([this, id, r = std::move(r)] {
        SandboxResponse response;
        {
            QMutexLocker lock(&m_serviceLock);
            // The scope is a local passed by address, so it is cleared again before this block
            // ends.
            const PasswordHasher::Scope scope{&m_serviceLock, &m_workers, &m_hashing};
            PasswordHasher::setScope(&scope);
            response = m_service.handle(r);
            PasswordHasher::setScope(nullptr);
        }
        // The socket belongs to this object's thread, so the worker must not write to it; the
        // queued call runs answer() there.
        QMetaObject::invokeMethod(
            this, [this, id, response = std::move(response)] { answer(id, response); }, Qt::QueuedConnection);
    });
}

void HttpsFrontend::answer(quint64 id, SandboxResponse response)
{
    // take() also removes the entry, so nothing is left behind when the client has gone.
    const Waiting waiting = m_waiting.take(id);
    if (!waiting.socket)
        return; // the client hung up while it waited
    if (waiting.head)
        response.body.clear(); // headers only; Content-Length then says 0
    if (response.delayMs <= 0) {
        write(waiting.socket, response, waiting.keepAlive);
        finishExchange(waiting.socket, waiting.keepAlive);
        return;
    }
    // With the socket as context, the timer's call is dropped if the socket is destroyed first.
    // The connection stays busy during the delay, so no later request overtakes this one.
    QTimer::singleShot(response.delayMs, waiting.socket,
                       [this, socket = waiting.socket, response, keepAlive = waiting.keepAlive] {
                           if (!socket)
                               return;
                           write(socket, response, keepAlive);
                           finishExchange(socket, keepAlive);
                       });
}

void HttpsFrontend::finishExchange(QSslSocket *socket, bool keepAlive)
{
    Connection *c = connectionOf(socket);
    if (!c)
        return;
    if (!keepAlive) {
        socket->disconnectFromHost(); // after what was written has gone out
        return;
    }
    // Both resets must come before readFrom(): it returns at once while busy is set, and without
    // next() the parser would report the old request as complete again.
    c->busy = false;
    c->parser.next();
    c->idle.start(m_idleTimeoutMs);
    // A request that arrived right behind the last one.
    if (!c->buffer.isEmpty() || socket->bytesAvailable() > 0)
        readFrom(socket);
}

void HttpsFrontend::write(QSslSocket *socket, const SandboxResponse &response, bool keepAlive)
{
    if (!socket->isOpen())
        return;
    // A status the service does not list as supported goes out as 500, and the tests below use
    // that replaced value.
    const int status = SandboxService::isSupportedStatus(response.status) ? response.status : 500;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto &h : response.headers) {
        if (!isFramingHeader(h.first))
            out += h.first + ": " + h.second + "\r\n";
    }
    // These two statuses carry no body, so no length is announced for them. Elsewhere it is sent
    // even when 0, so that the client knows where the response ends on a kept connection.
    if (status != 204 && status != 304)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    socket->write(out);
}
