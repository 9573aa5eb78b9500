#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Reads HTTP/1.0 and 1.1 requests from a connection's bytes, one at a time. Limits hold before
// anything is buffered: a Content-Length over the body limit is refused as soon as the head is
// read, and a chunked body stops being read the moment it grows past the limit.
class HttpRequestParser
{
public:
    enum class Result
    {
        NeedMore, // feed more bytes
        Complete, // a whole request is ready
        Failed    // answer errorStatus() and close the connection
    };
    static constexpr qsizetype maxHeadBytes = 64 * 1024;

    explicit HttpRequestParser(qsizetype maxBodyBytes);

    // Takes what it uses from the front of buffer. After Complete, call next() before feeding more.
    Result feed(QByteArray &buffer);
    void next();

    QByteArray method() const { return m_method; }
    QByteArray target() const { return m_target; } // as sent: path and query
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    QByteArray body() const { return m_body; }
    // Whether the connection may carry another request: HTTP/1.1 unless "Connection: close";
    // HTTP/1.0 only with "Connection: keep-alive".
    bool keepAlive() const { return m_keepAlive; }
    // Whether a head has started arriving (an idle connection has none).
    bool inRequest() const { return m_state != State::Head || m_started; }
    int errorStatus() const { return m_errorStatus; }
    QByteArray errorText() const { return m_errorText; }

private:
    enum class State
    {
        Head,
        Body,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailer,
        Done,
        Error
    };
    Result fail(int status, const QByteArray &text);
    Result readHead(QByteArray &buffer);
    // Moves up to m_remaining bytes of `buffer` into the body; true once none remain.
    bool takeRemaining(QByteArray &buffer);

    qsizetype m_maxBody;
    State m_state = State::Head;
    bool m_started = false;
    QByteArray m_method;
    QByteArray m_target;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    qsizetype m_remaining = 0; // of the body or the current chunk
    qsizetype m_trailerBytes = 0;
    bool m_keepAlive = true;
    int m_errorStatus = 0;
    QByteArray m_errorText;
};
