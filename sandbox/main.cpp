// ostrel-sandbox: the local stand-in for Ostrel's backend, the VPN SDK's server side and the
// IP echo, served over HTTPS on loopback. See README.md.

#include "sandbox/certificateauthority.h"
#include "sandbox/httpsfrontend.h"
#include "sandbox/passwordhasher.h"
#include "sandbox/sandboxservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QTextStream>

#include <cstdio>

namespace {

// Reports on stderr and hands back the exit code, so main() can return the call directly. Code 1
// is for work that failed while starting, code 2 for a bad command line. Standard output stays
// free for what a calling script reads: the digest or the address line.
int fail(const QString &message, int code = 1)
{
    std::fprintf(stderr, "ostrel-sandbox: %s\n", qPrintable(message));
    return code;
}

} // namespace

// Checks the options, then prepares the state folder, the certificates, the service and the
// listener in that order, and stops at the first failure. The service is declared before the
// server, which holds a reference to it, so it is also destroyed after the server.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-sandbox"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Ostrel VPN service."));
    parser.addHelpOption();
    // Port 0 lets the system pick a free port; the one it picked is printed once the server
    // listens.
    const QCommandLineOption listenOpt(QStringLiteral("listen"),
                                       QStringLiteral("Address to listen on (loopback only)."),
                                       QStringLiteral("127.0.0.1:PORT"), QStringLiteral("127.0.0.1:0"));
    const QCommandLineOption stateOpt(QStringLiteral("state-dir"),
                                      QStringLiteral("Folder for state, keys and ca.pem."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption lifetimeOpt(QStringLiteral("access-token-lifetime"),
                                         QStringLiteral("Access token lifetime in seconds."),
                                         QStringLiteral("SECONDS"), QStringLiteral("3600"));
    const QCommandLineOption keyOpt(QStringLiteral("sdk-secret-key"),
                                    QStringLiteral("Key the VPN SDK must send in X-Atom-Secret-Key."),
                                    QStringLiteral("KEY"), QStringLiteral("sandbox-sdk-secret"));
    const QCommandLineOption costOpt(
        QStringLiteral("password-cost"),
        QStringLiteral("PBKDF2 iterations of new password digests (tests use a low count)."),
        QStringLiteral("ITERATIONS"), QString::number(PasswordHasher::defaultIterations));
    const QCommandLineOption idleOpt(
        QStringLiteral("idle-timeout"), QStringLiteral("Close connections quiet for this many milliseconds."),
        QStringLiteral("MS"), QString::number(HttpsFrontend::defaultIdleTimeoutMs));
    const QCommandLineOption hashOpt(
        QStringLiteral("hash-password"),
        QStringLiteral("Read a password from standard input, print its stored form, exit."));
    parser.addOptions({listenOpt, stateOpt, lifetimeOpt, keyOpt, costOpt, idleOpt, hashOpt});
    parser.process(app);

    // Checked before the --hash-password branch because that mode uses the cost too.
    bool costOk = false;
    const int cost = parser.value(costOpt).toInt(&costOk);
    if (!costOk || cost < 1 || cost > PasswordHasher::maxIterations)
        return fail(
            QStringLiteral("--password-cost wants 1 to %1 iterations").arg(PasswordHasher::maxIterations), 2);

    // Needs neither a state folder nor a listening address, so it is handled before those options
    // are checked. readLine() drops the line ending, so a password piped in with a newline hashes
    // without it.
    if (parser.isSet(hashOpt)) {
        QTextStream in(stdin);
        const QString password = in.readLine();
        if (password.isEmpty())
            return fail(QStringLiteral("no password on standard input"), 2);
        std::printf("%s\n", qPrintable(PasswordHasher::hash(password, cost)));
        return 0;
    }

    const QString listen = parser.value(listenOpt);
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    const QString host = listen.left(colon);
    bool portOk = false;
    const uint port = listen.mid(colon + 1).toUInt(&portOk);
    // The colon needs its own check: for a bare "8443" lastIndexOf() gives -1, so mid(0) is the
    // whole text and still parses as a port. The upper bound keeps the later cast to quint16 from
    // cutting the number.
    if (colon < 0 || !portOk || port > 65535)
        return fail(QStringLiteral("--listen wants HOST:PORT, got %1").arg(listen), 2);
    // The host is only compared as text. Both spellings end up on the IPv4 loopback address passed
    // to listen() below.
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
        return fail(QStringLiteral("only loopback is served: use 127.0.0.1 or localhost"), 2);

    if (!parser.isSet(stateOpt))
        return fail(QStringLiteral("--state-dir is required"), 2);
    const QString stateDir = QDir(parser.value(stateOpt)).absolutePath();
    // Only a folder created here is narrowed to its owner; one that already exists keeps the
    // permissions it has.
    if (!QDir(stateDir).exists()) {
        if (!QDir().mkpath(stateDir))
            return fail(QStringLiteral("cannot create %1").arg(stateDir));
        QFile::setPermissions(stateDir,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    bool idleOk = false;
    const int idleTimeoutMs = parser.value(idleOpt).toInt(&idleOk);
    if (!idleOk || idleTimeoutMs < 1)
        return fail(QStringLiteral("--idle-timeout wants a positive number of milliseconds"), 2);

    bool lifetimeOk = false;
    const int lifetime = parser.value(lifetimeOpt).toInt(&lifetimeOk);
    if (!lifetimeOk || lifetime < 1)
        return fail(QStringLiteral("--access-token-lifetime wants a positive number of seconds"), 2);

    QString error;
    CertificateAuthority ca(stateDir);
    QSslConfiguration tls;
    // The configuration is asked for only after ensure() has succeeded.
    if (!ca.ensure(&error) || !ca.serverConfiguration(&tls, &error))
        return fail(error);

    SandboxConfig config;
    config.stateDir = stateDir;
    config.accessTokenLifetime = lifetime;
    config.sdkSecretKey = parser.value(keyOpt);
    config.passwordCost = cost;
    SandboxService service(config);
    if (!service.open(&error))
        return fail(error);

    HttpsFrontend server(service);
    // Set before listen(), so both values are in place when the first connection arrives.
    server.sslSetup(tls);
    server.setIdleTimeout(idleTimeoutMs);
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), quint16(port)))
        return fail(QStringLiteral("cannot listen on %1").arg(listen));
    // Read back from the server, since the requested port may have been 0.
    const quint16 bound = server.serverPort();

    std::printf("listening on https://127.0.0.1:%u\n", unsigned(bound));
    // Standard output is buffered when it goes to a pipe. Without the flush, a script waiting for
    // the address would see nothing while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
