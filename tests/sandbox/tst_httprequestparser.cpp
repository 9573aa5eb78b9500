// The sandbox's HTTP request reader: framing, limits enforced before a body is buffered, and
// which requests let the connection stay open.
#include "sandbox/httprequestparser.h"

#include <QTest>

namespace {
// 1,048,576 bytes. Several refused rows go over by exactly one: 1048577 in decimal and 100001 in
// hex.
constexpr qsizetype kLimit = 1 << 20;
using Result = HttpRequestParser::Result;
} // namespace

// The caller owns the buffer and feed() takes from it the bytes it uses. NeedMore asks for more
// input, Complete holds one request until next(), and Failed is final for that parser.
class TestHttpRequestParser : public QObject
{
    Q_OBJECT
private slots:
    void wholeRequests_data();
    void wholeRequests();
    void refused_data();
    void refused();
    void bodyLimitHoldsBeforeTheBodyArrives();
    void pipelinedRequestsOneAtATime();
};

void TestHttpRequestParser::wholeRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keepAlive");
    // HTTP/1.1 stays open unless told otherwise, so keepAlive is true without a Connection header.
    QTest::newRow("length") << QByteArray("POST /api/auth/login HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
                            << QByteArray("hello") << true;
    QTest::newRow("no body") << QByteArray("GET /ip?x=1 HTTP/1.1\r\nHost: a\r\n\r\n") << QByteArray() << true;
    // Covers the coding name in another case, a chunk extension to be ignored, chunks of 5 and 6
    // bytes joined into 11, and a trailer field that must be consumed after the zero chunk.
    QTest::newRow("chunked") << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
                                           "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n")
                             << QByteArray("hello world") << true;
    QTest::newRow("connection close")
        << QByteArray("GET / HTTP/1.1\r\nConnection: Close\r\n\r\n") << QByteArray() << false;
    // Connection holds a comma-separated list, so close has to be found among other options.
    QTest::newRow("close among options")
        << QByteArray("GET / HTTP/1.1\r\nConnection: te, close\r\n\r\n") << QByteArray() << false;
    // HTTP/1.0 has the opposite default: it closes unless keep-alive is asked for, as in the next
    // row.
    QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << QByteArray() << false;
    QTest::newRow("HTTP/1.0 keep-alive")
        << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << QByteArray() << true;
    QTest::newRow("bare line feeds") << QByteArray("POST /x HTTP/1.1\nContent-Length: 2\n\nok")
                                     << QByteArray("ok") << true;
    // Leading zeros do not change the decimal value, so 0002 means two bytes.
    QTest::newRow("leading zeros") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 0002\r\n\r\nok")
                                   << QByteArray("ok") << true;
}

void TestHttpRequestParser::wholeRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, body);
    QFETCH(bool, keepAlive);
    // At once and a byte at a time give the same request.
    for (const bool trickle : {false, true}) {
        HttpRequestParser p(kLimit);
        QByteArray buffer;
        Result r = Result::NeedMore;
        if (trickle) {
            // Stops at the first result other than NeedMore; a request reported complete too early
            // then shows up as a wrong body.
            for (qsizetype i = 0; i < bytes.size() && r == Result::NeedMore; ++i) {
                buffer.append(bytes.at(i));
                r = p.feed(buffer);
            }
        } else {
            buffer = bytes;
            r = p.feed(buffer);
        }
        QCOMPARE(r, Result::Complete);
        // Framing must use up exactly the request. With all bytes given at once, stopping at the
        // zero chunk would leave the trailer here, to be taken for the start of the next request.
        QVERIFY(buffer.isEmpty());
        QCOMPARE(p.body(), body);
        QCOMPARE(p.keepAlive(), keepAlive);
        QVERIFY(p.target().startsWith('/'));
    }
}

void TestHttpRequestParser::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::newRow("length over the limit")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n") << 413;
    // The number overflows 64 bits, yet it is answered as too large (413), not as malformed (400).
    QTest::newRow("length beyond any number")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n") << 413;
    QTest::newRow("length not a number")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 400;
    // Two different lengths leave it unclear where the body ends and the next request begins, so
    // neither is picked. A length together with chunked coding, in the next row, is refused for
    // the same reason.
    QTest::newRow("two lengths") << QByteArray(
                                        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
                                 << 400;
    QTest::newRow("length and chunked")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n") << 400;
    QTest::newRow("other coding") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << 501;
    QTest::newRow("chunk over the limit")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n") << 413;
    // Each chunk fits alone, but 0x80000 + 0x80001 = 524288 + 524289 = 1048577, one over the
    // limit, so the running total has to be compared.
    QTest::newRow("chunks adding up over the limit")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n") +
               QByteArray(0x80000, 'a') + QByteArray("\r\n80001\r\n")
        << 413;
    QTest::newRow("chunk size not hex")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
    // The size line promises one byte, so after "a" a line end is due and "b" breaks the framing.
    QTest::newRow("chunk without its end")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n") << 400;
    // The line never ends, so the head needs a cap of its own, far below the body limit; otherwise
    // the parser would keep asking for more.
    QTest::newRow("head too large") << "GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'b') << 431;
    QTest::newRow("other version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << 400;
    // A line starting with a space would continue the previous header; such folding is refused,
    // not joined.
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << 400;
    QTest::newRow("control in a value") << QByteArray("GET / HTTP/1.1\r\nA: b\x01\r\n\r\n") << 400;
    QTest::newRow("space in a name") << QByteArray("GET / HTTP/1.1\r\nA b: c\r\n\r\n") << 400;
}

void TestHttpRequestParser::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    HttpRequestParser p(kLimit);
    QByteArray buffer = bytes;
    QCOMPARE(p.feed(buffer), Result::Failed);
    QCOMPARE(p.errorStatus(), status);
    QVERIFY(!p.errorText().isEmpty());
    // These requests are mostly HTTP/1.1, which would stay open, but after a refusal the start of
    // a next request can't be relied on.
    QVERIFY(!p.keepAlive());
    // A well-formed request in a new buffer, so the failure can come only from the parser's
    // remembered state.
    QByteArray more = "GET / HTTP/1.1\r\n\r\n";
    QCOMPARE(p.feed(more), Result::Failed); // a refused connection stays refused
}

// The refusal comes with the head: not one byte of an announced 100 MB body is waited for, and
// a chunk that would pass the limit is refused from its size line.
void TestHttpRequestParser::bodyLimitHoldsBeforeTheBodyArrives()
{
    HttpRequestParser p(kLimit);
    QByteArray head = "POST /api/auth/login HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n";
    QCOMPARE(p.feed(head), Result::Failed);
    QCOMPARE(p.errorStatus(), 413);

    HttpRequestParser chunked(kLimit);
    // The size 10 is hex, so 16 bytes follow; without a zero chunk the request is still open.
    QByteArray start = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n";
    QCOMPARE(chunked.feed(start), Result::NeedMore);
    // Only the size line arrives, announcing 16777215 bytes, so the refusal cannot depend on chunk
    // data.
    QByteArray big = "FFFFFF\r\n";
    QCOMPARE(chunked.feed(big), Result::Failed);
    QCOMPARE(chunked.errorStatus(), 413);
    QVERIFY(chunked.body().size() <= 16);
}

void TestHttpRequestParser::pipelinedRequestsOneAtATime()
{
    HttpRequestParser p(kLimit);
    // The body "x" runs straight into the next request line, so only Content-Length separates
    // them. The third request lacks its closing blank line.
    QByteArray buffer =
        "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET /b HTTP/1.1\r\n\r\nGET /c HTTP/1.1\r\n";
    QCOMPARE(p.feed(buffer), Result::Complete);
    QCOMPARE(p.target(), QByteArray("/a"));
    QCOMPARE(p.body(), QByteArray("x"));
    // This repeated call must also leave the buffer alone, or the bytes of /b would be lost before
    // next().
    QCOMPARE(p.feed(buffer), Result::Complete); // still the same request until next()
    QCOMPARE(p.target(), QByteArray("/a"));
    p.next();
    QCOMPARE(p.feed(buffer), Result::Complete);
    QCOMPARE(p.target(), QByteArray("/b"));
    QVERIFY(p.body().isEmpty());
    p.next();
    QCOMPARE(p.feed(buffer), Result::NeedMore);
    // Tells a half-received request apart from a connection idle between requests.
    QVERIFY(p.inRequest());
}

QTEST_GUILESS_MAIN(TestHttpRequestParser)
#include "tst_httprequestparser.moc"
