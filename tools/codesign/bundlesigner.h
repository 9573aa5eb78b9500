#pragma once

#include <QByteArray>
#include <QString>

// Writes a bundle's signature with an Ed25519 private key (see update/bundlesignature.h).
// Used by the ostrel-codesign tool and by tests, which make throwaway keys.
namespace BundleSigner {

struct KeyPair
{
    QByteArray privatePem;
    QString publicKey; // base64 of the DER public key, as the build setting holds it
};

KeyPair generateKeyPair();

// Signs bundlePath in place; false with a reason when the bundle cannot be read or written.
bool sign(const QString &bundlePath, const QByteArray &privatePem, const QString &identifier,
          const QString &team, QString *error = nullptr);

// Signs the given manifest bytes into the bundle as they are (tests craft manifests with it).
bool writeSignature(const QString &bundlePath, const QByteArray &manifest, const QByteArray &privatePem,
                    QString *error = nullptr);

} // namespace BundleSigner
