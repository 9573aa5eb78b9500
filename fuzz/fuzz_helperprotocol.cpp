// One line of the helper's protocol, read both ways: as a client's request (what the privileged
// helper acts on) and as a helper's message (what the app's engine acts on).
#include "ostrel-helper/helperprotocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = HelperProtocol::parseRequest(line);
    if (const auto *request = std::get_if<HelperProtocol::Request>(&parsed)) {
        if (const auto *c = std::get_if<HelperProtocol::Connect>(request)) {
            if (c->port < 1 || c->port > 65535 || !HelperProtocol::isValidServer(c->server) ||
                !HelperProtocol::isValidCaPem(c->caPem))
                __builtin_trap(); // an accepted connect carries only checked fields
            // Nothing that reads as an option or a second line reaches the tunnel's files.
            for (const QString &text : {c->server, c->username, c->password})
                if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                    text.contains(QChar(0)))
                    __builtin_trap();
        }
        // What the engine writes for a request is read back as that request.
        const auto again = HelperProtocol::parseRequest(HelperProtocol::encodeRequest(*request));
        const auto *same = std::get_if<HelperProtocol::Request>(&again);
        if (!same || *same != *request)
            __builtin_trap();
    } else {
        HelperProtocol::encodeMessage(std::get<HelperProtocol::Error>(parsed));
    }

    const auto answer = HelperProtocol::parseHelperMessage(line);
    if (const auto *message = std::get_if<HelperProtocol::HelperMessage>(&answer)) {
        if (const auto *b = std::get_if<HelperProtocol::ByteCount>(message))
            if (b->received < 0 || b->sent < 0)
                __builtin_trap(); // counts the engine adds up are never negative
        const auto again = HelperProtocol::parseHelperMessage(HelperProtocol::encodeMessage(*message));
        const auto *same = std::get_if<HelperProtocol::HelperMessage>(&again);
        if (!same || *same != *message)
            __builtin_trap();
    }
    return 0;
}
