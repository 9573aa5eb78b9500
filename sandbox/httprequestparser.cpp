/*
 * Turns a growing byte buffer into HTTP requests with a state machine that can stop at any byte
 * and resume on the next call. feed() loops over the states: readHead() waits for a whole head,
 * checks it and picks the body framing, then the body is gathered by length or chunk by chunk
 * until Done. The buffer belongs to the caller and bytes are removed from it as they are used, so
 * a following request stays there until next() resets the per-request fields. Any failure goes
 * through fail() and is final.
 */
#include "sandbox/httprequestparser.h"

#include <cctype>

namespace {

bool isTokenChar(char c)
{
    static const QByteArray extra = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || extra.contains(c);
}

bool isToken(const QByteArray &s)
{
    // The loop below would accept an empty string, and readHead() relies on its refusal to catch
    // header lines without a name.
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Header values must not carry control characters other than tab.
bool isFieldValue(const QByteArray &s)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // compare below 0x20 and be refused.
    for (char c : s)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            return false;
    return true;
}

// Takes one line ending in CRLF (or a bare LF) from the front of buffer; false while incomplete.
bool takeLine(QByteArray &buffer, QByteArray *line)
{
    const qsizetype lf = buffer.indexOf('\n');
    if (lf < 0)
        return false;
    *line = buffer.left(lf > 0 && buffer.at(lf - 1) == '\r' ? lf - 1 : lf);
    buffer.remove(0, lf + 1);
    return true;
}

} // namespace

HttpRequestParser::HttpRequestParser(qsizetype maxBodyBytes) : m_maxBody(maxBodyBytes) {}

void HttpRequestParser::next()
{
    // After an error the place where the next request starts is unknown, so a failed parser stays
    // failed.
    if (m_state == State::Error)
        return;
    m_state = State::Head;
    m_started = false;
    m_method.clear();
    m_target.clear();
    m_headers.clear();
    m_body.clear();
    m_remaining = 0;
    m_trailerBytes = 0;
    m_keepAlive = true;
}

HttpRequestParser::Result HttpRequestParser::fail(int status, const QByteArray &text)
{
    m_state = State::Error;
    m_errorStatus = status;
    m_errorText = text;
    m_keepAlive = false;
    return Result::Failed;
}

// Returns NeedMore in two cases: the head is incomplete and m_state is still Head, or the head was
// read and m_state has moved on. feed() tells them apart by the state.
HttpRequestParser::Result HttpRequestParser::readHead(QByteArray &buffer)
{
    // Blank lines before a request are tolerated, as the standard suggests.
    while (!m_started && (buffer.startsWith("\r\n") || buffer.startsWith('\n')))
        buffer.remove(0, buffer.startsWith('\n') ? 1 : 2);
    if (!buffer.isEmpty())
        m_started = true;
    qsizetype end = buffer.indexOf("\r\n\r\n");
    qsizetype endLength = 4;
    // The earlier terminator wins; otherwise a head ended by bare LFs would swallow everything up
    // to a later CRLF pair.
    if (const qsizetype bare = buffer.indexOf("\n\n"); bare >= 0 && (end < 0 || bare < end)) {
        end = bare;
        endLength = 2;
    }
    if (end < 0) {
        if (buffer.size() > maxHeadBytes)
            return fail(431, "Request header fields too large.");
        return Result::NeedMore;
    }
    // A complete head can arrive in one go and so miss the size test above.
    if (end > maxHeadBytes)
        return fail(431, "Request header fields too large.");
    // The blank line is kept in the copy, so takeLine() finds an ending on each line and the
    // header loop stops at an empty one.
    QByteArray head = buffer.left(end + endLength);
    buffer.remove(0, end + endLength);

    QByteArray line;
    takeLine(head, &line);
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || !isFieldValue(parts[1]))
        return fail(400, "Malformed request line.");
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return fail(parts[2].startsWith("HTTP/") ? 505 : 400, "Unsupported HTTP version.");
    m_method = parts[0];
    m_target = parts[1];
    const bool http10 = parts[2] == "HTTP/1.0";

    bool chunked = false;
    bool hasLength = false;
    qsizetype length = 0;
    bool close = false;
    bool keepAliveAsked = false;
    while (takeLine(head, &line) && !line.isEmpty()) {
        if (line.startsWith(' ') || line.startsWith('\t'))
            return fail(400, "Folded header lines are not accepted.");
        const qsizetype colon = line.indexOf(':');
        // Without a colon, or with one in first place, the name is empty and fails isToken().
        // "Host : x" fails too, because of the space in the name.
        const QByteArray name = colon > 0 ? line.left(colon) : QByteArray();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isToken(name) || !isFieldValue(value))
            return fail(400, "Malformed header line.");
        m_headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // Checked by hand because toLongLong() would also accept a sign, as in "+5".
            bool ok = !value.isEmpty();
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            if (!ok)
                return fail(400, "Malformed Content-Length.");
            // Judged by its digits first, so that no length overflows a number.
            qsizetype zeros = 0;
            while (zeros < value.size() - 1 && value.at(zeros) == '0')
                ++zeros;
            // Fifteen digits always fit in 64 bits. "0005" has three zeros skipped and gives 5;
            // sixteen significant digits give -1 and end in the 413 below.
            const qsizetype parsed =
                value.size() - zeros <= 15 ? qsizetype(value.mid(zeros).toLongLong()) : -1;
            if (parsed < 0 || parsed > m_maxBody)
                return fail(413, "Request body too large.");
            // A repeated header is accepted if the numbers agree, as "5" and "05" do.
            if (hasLength && parsed != length)
                return fail(400, "Conflicting Content-Length.");
            hasLength = true;
            length = parsed;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            if (value.compare("chunked", Qt::CaseInsensitive) != 0 || chunked)
                return fail(501, "Only the chunked transfer coding is supported.");
            chunked = true;
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            for (const QByteArray &option : value.split(',')) {
                close = close || option.trimmed().compare("close", Qt::CaseInsensitive) == 0;
                keepAliveAsked =
                    keepAliveAsked || option.trimmed().compare("keep-alive", Qt::CaseInsensitive) == 0;
            }
        }
    }
    // Both at once is how requests are smuggled past a proxy.
    if (chunked && hasLength)
        return fail(400, "Content-Length and Transfer-Encoding together.");
    // "close" wins when both options are present, whatever their order.
    m_keepAlive = !close && (!http10 || keepAliveAsked);
    if (chunked) {
        m_state = State::ChunkSize;
    } else if (length > 0) {
        m_remaining = length;
        m_state = State::Body;
    } else {
        m_state = State::Done;
    }
    return Result::NeedMore;
}

// Runs through as many states as the buffer allows. In Done it keeps returning Complete without
// touching the buffer until next() is called.
HttpRequestParser::Result HttpRequestParser::feed(QByteArray &buffer)
{
    for (;;) {
        switch (m_state) {
        case State::Error:
            return Result::Failed;
        case State::Done:
            return Result::Complete;
        case State::Head:
            if (const Result r = readHead(buffer); r == Result::Failed || m_state == State::Head)
                return r;
            break;
        case State::Body:
            if (!takeRemaining(buffer))
                return Result::NeedMore;
            m_state = State::Done;
            break;
        case State::ChunkSize: {
            QByteArray line;
            if (!takeLine(buffer, &line)) {
                if (buffer.size() > 1024)
                    return fail(400, "Malformed chunk size.");
                return Result::NeedMore;
            }
            const qsizetype semicolon = line.indexOf(';');
            const QByteArray hex = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
            // Fifteen hex digits are 60 bits, so the conversion cannot overflow. "1a;name=x" loses
            // its extension, leaving "1a", which is 26.
            bool ok = !hex.isEmpty() && hex.size() <= 15;
            for (char c : hex)
                ok = ok && isxdigit(static_cast<unsigned char>(c));
            if (!ok)
                return hex.size() > 15 ? fail(413, "Request body too large.")
                                       : fail(400, "Malformed chunk size.");
            const qsizetype size = qsizetype(hex.toLongLong(nullptr, 16));
            // Subtracting avoids a sum that could overflow. With a limit of 100 and 90 bytes held,
            // a chunk of 11 is refused because 11 > 10.
            if (size > m_maxBody - m_body.size())
                return fail(413, "Request body too large.");
            if (size == 0) {
                m_state = State::Trailer;
            } else {
                m_remaining = size;
                m_state = State::ChunkData;
            }
            break;
        }
        case State::ChunkData:
            if (!takeRemaining(buffer))
                return Result::NeedMore;
            m_state = State::ChunkDataEnd;
            break;
        // The line ending after the data is not part of the chunk's size, so it must be removed
        // before the next size line is read.
        case State::ChunkDataEnd: {
            QByteArray line;
            if (!takeLine(buffer, &line))
                return buffer.size() > 2 ? fail(400, "Malformed chunk.") : Result::NeedMore;
            if (!line.isEmpty())
                return fail(400, "Malformed chunk.");
            m_state = State::ChunkSize;
            break;
        }
        case State::Trailer: {
            QByteArray line;
            if (!takeLine(buffer, &line)) {
                if (m_trailerBytes + buffer.size() > maxHeadBytes)
                    return fail(431, "Request header fields too large.");
                return Result::NeedMore;
            }
            // Counted across lines, so many short trailers reach the limit as one long one does.
            // The lines themselves are dropped and never join m_headers.
            m_trailerBytes += line.size() + 2;
            if (m_trailerBytes > maxHeadBytes)
                return fail(431, "Request header fields too large.");
            if (line.isEmpty())
                m_state = State::Done;
            break;
        }
        }
    }
}

// Works on whatever has arrived: with 10 bytes remaining and 4 in the buffer it takes 4, leaves 6
// and returns false.
bool HttpRequestParser::takeRemaining(QByteArray &buffer)
{
    const qsizetype n = qMin(m_remaining, buffer.size());
    m_body.append(buffer.constData(), n);
    buffer.remove(0, n);
    m_remaining -= n;
    return m_remaining == 0;
}
