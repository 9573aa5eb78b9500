/*
 * Makes Ed25519 key pairs and signs application bundles with them. Signing scans the bundle, turns
 * the result into a manifest together with the identifier and team, signs the manifest's bytes and
 * stores manifest and signature inside the bundle. The signature covers the manifest alone, so the
 * files are protected through what the manifest records of them. Failures come back as false with
 * a reason in the optional error string.
 */
#include "codesign/bundlesigner.h"

#include "update/bundlesignature.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace BundleSigner {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Returns false so that a caller can set the reason and leave in one statement; a null error is
// allowed.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves an existing file as it was.
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

} // namespace

// If no key can be generated, both fields of the pair stay empty.
KeyPair generateKeyPair()
{
    KeyPair pair;
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key)
        return pair;
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio.get(), &data);
        // The data pointer belongs to the BIO, so the bytes are copied before it is freed.
        pair.privatePem = QByteArray(data, int(n));
    }
    // Starting from null makes i2d_PUBKEY allocate the buffer, which then has to be released with
    // OPENSSL_free. An Ed25519 public key takes 44 bytes of DER, giving 60 base64 characters.
    unsigned char *der = nullptr;
    const int n = i2d_PUBKEY(key.get(), &der);
    if (n > 0) {
        pair.publicKey = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(der), n).toBase64());
        OPENSSL_free(der);
    }
    return pair;
}

bool sign(const QString &bundlePath, const QByteArray &privatePem, const QString &identifier,
          const QString &team, QString *error)
{
    const auto contents = BundleSignature::scan(bundlePath, error);
    if (!contents)
        return false;
    return writeSignature(bundlePath, BundleSignature::manifest(identifier, team, *contents), privatePem,
                          error);
}

bool writeSignature(const QString &bundlePath, const QByteArray &manifest, const QByteArray &privatePem,
                    QString *error)
{
    // The BIO reads privatePem in place without copying it.
    BioPtr bio(BIO_new_mem_buf(privatePem.constData(), int(privatePem.size())), &BIO_free);
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // PEM can hold other key types, such as RSA, so the type is checked as well.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return fail(error, QStringLiteral("not an Ed25519 private key"));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    const auto *msg = reinterpret_cast<const unsigned char *>(manifest.constData());
    // Ed25519 does its own hashing, so the digest stays null and the message is signed in one
    // call. The null output buffer makes this first call report only the size needed.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, msg, size_t(manifest.size())) != 1)
        return fail(error, QStringLiteral("signing failed"));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, msg,
                       size_t(manifest.size())) != 1)
        return fail(error, QStringLiteral("signing failed"));
    // On the second call, length goes in as the buffer's capacity and comes out as the bytes
    // written.
    signature.truncate(qsizetype(length));

    const QString dir = bundlePath + QStringLiteral("/Contents/_CodeSignature");
    // The manifest is stored exactly as signed; changing even one byte of it would invalidate the
    // signature.
    if (!QDir().mkpath(dir) ||
        !writeFile(bundlePath + QLatin1Char('/') + QLatin1String(BundleSignature::resourcesPath), manifest) ||
        !writeFile(bundlePath + QLatin1Char('/') + QLatin1String(BundleSignature::signaturePath), signature))
        return fail(error, QStringLiteral("cannot write the signature into the bundle"));
    return true;
}

} // namespace BundleSigner
