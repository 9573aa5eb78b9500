// ostrel-lab-auth: OpenVPN's auth-user-pass-verify program for the tunnel lab. OpenVPN passes the
// path of a file holding the user name and the password (one per line); the pair is checked
// against the VPN credentials of the sandbox's accounts. Exit 0 accepts, anything else refuses.
// Nothing is printed about the password.

#include "sandbox/sandboxstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString stateDir;
    QString credentialsFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--state-dir") == 0 && i + 1 < argc)
            stateDir = QString::fromLocal8Bit(argv[++i]);
        else
            credentialsFile = QString::fromLocal8Bit(argv[i]);
    }
    if (stateDir.isEmpty() || credentialsFile.isEmpty()) {
        std::fprintf(stderr, "usage: ostrel-lab-auth --state-dir DIR CREDENTIALS_FILE\n");
        return 2;
    }
    // Only a sandbox that has started owns its accounts; never seed a state here.
    if (!QFile::exists(QDir(stateDir).filePath(QStringLiteral("state.json")))) {
        std::fprintf(stderr, "ostrel-lab-auth: no sandbox state in %s\n", qPrintable(stateDir));
        return 1;
    }
    QFile f(credentialsFile);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() < 2)
        return 1;
    SandboxStore store(stateDir, [] { return QDateTime::currentDateTimeUtc(); });
    QString error;
    if (!store.open(&error)) {
        std::fprintf(stderr, "ostrel-lab-auth: %s\n", qPrintable(error));
        return 1;
    }
    const QString user = QString::fromUtf8(lines.at(0));
    const bool ok = !store.accountIdByVpnCredentials(user, QString::fromUtf8(lines.at(1))).isEmpty();
    std::fprintf(stderr, "ostrel-lab-auth: %s %s\n", ok ? "accepted" : "refused", qPrintable(user));
    return ok ? 0 : 1;
}
