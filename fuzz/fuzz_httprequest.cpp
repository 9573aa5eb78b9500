// The sandbox's HTTP reader on raw connection bytes, fed in pieces whose sizes come from the
// input itself: requests are read one after another until the bytes run out or one is refused.
#include "sandbox/httprequestparser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr qsizetype limit = 4096; // small, so that inputs reach it
    if (size < 1)
        return 0;
    const qsizetype step = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    HttpRequestParser parser(limit);
    QByteArray buffer;
    for (qsizetype at = 0; at < bytes.size();) {
        buffer.append(bytes.mid(at, step));
        at += step;
        for (;;) {
            const HttpRequestParser::Result r = parser.feed(buffer);
            if (r == HttpRequestParser::Result::Failed) {
                const int status = parser.errorStatus();
                if (status < 400 || status > 505 || parser.errorText().isEmpty())
                    __builtin_trap();
                return 0;
            }
            if (r == HttpRequestParser::Result::NeedMore)
                break;
            if (parser.body().size() > limit || parser.method().isEmpty() || parser.target().isEmpty())
                __builtin_trap(); // a request over the limit or without its line was let through
            parser.next();
        }
        if (buffer.size() > HttpRequestParser::maxHeadBytes + limit + 2 * step)
            __builtin_trap(); // the reader holds on to more than a head and a body
    }
    return 0;
}
