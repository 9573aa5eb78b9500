// The sandbox's handling of a request: routing, bearer tokens, query text and JSON bodies. The
// input is split into method, path, headers and body at the first three "\n\n"; what follows the
// last split is the body.
#include "sandbox/sandboxrequest.h"
#include "sandbox/sandboxservice.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
SandboxService *service = nullptr;
QString demoAccess;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    SandboxConfig config;
    config.stateDir = dir.path();
    config.passwordCost = 1; // the digests are not what is fuzzed
    static SandboxService s(config);
    QString error;
    if (!s.open(&error))
        qFatal("sandbox state: %s", qPrintable(error));
    service = &s;
    SandboxRequest login;
    login.method = "POST";
    login.path = QStringLiteral("/api/auth/login");
    login.body = R"({"email":"demo@ostrel.test","password":"OstrelDemo-2026"})";
    const QJsonObject answer = QJsonDocument::fromJson(service->handle(login).body).object();
    demoAccess = answer.value(QLatin1String("accessToken")).toString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> parts = bytes.split('\n');
    SandboxRequest r;
    r.method = parts.value(0).trimmed().toUpper();
    const QByteArray target = parts.value(1).trimmed();
    const qsizetype q = target.indexOf('?');
    r.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    r.query = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
    qsizetype line = 2;
    for (; line < parts.size() && !parts[line].trimmed().isEmpty(); ++line) {
        const qsizetype colon = parts[line].indexOf(':');
        QByteArray value = parts[line].mid(colon + 1).trimmed();
        if (value == "$TOKEN")
            value = "Bearer " + demoAccess.toLatin1();
        r.headers.append({parts[line].left(qMax<qsizetype>(colon, 0)).trimmed(), value});
    }
    r.body = parts.mid(line + 1).join('\n');
    // The test controls could wipe the state or script faults; they are not request parsing.
    if (r.path.startsWith(QLatin1String("/_sandbox")))
        return 0;
    const SandboxResponse response = service->handle(r);
    if (!SandboxService::isSupportedStatus(response.status) || response.delayMs < 0)
        __builtin_trap();
    return 0;
}
