// ostrel-codesign: signs an app bundle for the updater, or makes a key pair.
//   ostrel-codesign --key private.pem --identifier ID --team TEAM "Ostrel VPN.app"
//   ostrel-codesign --generate-key private.pem   (prints the public key for the build setting)
#include "codesign/bundlesigner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Signs an Ostrel VPN bundle for self-update."));
    parser.addHelpOption();
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Ed25519 private key (PEM)."),
                                 QStringLiteral("file"));
    const QCommandLineOption identifier(QStringLiteral("identifier"), QStringLiteral("Bundle identifier."),
                                        QStringLiteral("id"));
    const QCommandLineOption team(QStringLiteral("team"), QStringLiteral("Team identifier."),
                                  QStringLiteral("team"));
    const QCommandLineOption generate(
        QStringLiteral("generate-key"),
        QStringLiteral("Write a new private key to file and print its public key."), QStringLiteral("file"));
    parser.addOptions({key, identifier, team, generate});
    parser.addPositionalArgument(QStringLiteral("bundle"), QStringLiteral("The .app folder to sign."));
    parser.process(app);

    if (parser.isSet(generate)) {
        const BundleSigner::KeyPair pair = BundleSigner::generateKeyPair();
        QFile out(parser.value(generate));
        if (pair.privatePem.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
            out.write(pair.privatePem) != pair.privatePem.size()) {
            std::fprintf(stderr, "ostrel-codesign: cannot write a new key to %s\n",
                         qPrintable(out.fileName()));
            return 1;
        }
        std::printf("%s\n", qPrintable(pair.publicKey));
        return 0;
    }

    if (parser.positionalArguments().size() != 1 || !parser.isSet(key) || !parser.isSet(identifier) ||
        !parser.isSet(team))
        parser.showHelp(2);
    QFile keyFile(parser.value(key));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ostrel-codesign: cannot read %s\n", qPrintable(keyFile.fileName()));
        return 1;
    }
    QString error;
    if (!BundleSigner::sign(parser.positionalArguments().first(), keyFile.readAll(), parser.value(identifier),
                            parser.value(team), &error)) {
        std::fprintf(stderr, "ostrel-codesign: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
