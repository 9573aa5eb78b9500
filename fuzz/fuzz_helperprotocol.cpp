// One line from a client of the privileged helper: whatever it parses into must be something the
// helper may safely act on.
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
    } else {
        HelperProtocol::encodeError(std::get<HelperProtocol::Error>(parsed));
    }
    return 0;
}
