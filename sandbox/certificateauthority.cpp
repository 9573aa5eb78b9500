/*
 * Keeps a small elliptic-curve certificate authority in one directory and turns it into TLS
 * configurations for servers. ensure() reuses or renews the CA and the server certificate and has
 * to succeed first, because the two configuration methods only read the files.
 * serverConfiguration() loads the stored server pair, while issueServerConfiguration() signs a new
 * certificate on each call and keeps it in memory. Failures return false with a text in *error,
 * which must not be null.
 */
#include "sandbox/certificateauthority.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// One overload per OpenSSL type lets a single deleter serve all the pointer aliases below.
struct Deleter
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;
using BioPtr = std::unique_ptr<BIO, Deleter>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter>;

constexpr long caDays = 3650;
constexpr long serverDays = 397;
// Renewal margins: ensure() replaces a certificate with fewer days left than this. A server
// certificate made for 397 days is thus reused for about 390.
constexpr long caRenewDays = 30;
constexpr long serverRenewDays = 7;

// A missing, unreadable or empty file all give empty bytes, which readKey() and readCert() turn
// into a null pointer.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data, bool secret, QString *error)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves the
    // previous file intact.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    if (secret)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

KeyPtr readKey(const QString &path)
{
    const QByteArray pem = readFile(path);
    if (pem.isEmpty())
        return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

CertPtr readCert(const QString &path)
{
    const QByteArray pem = readFile(path);
    if (pem.isEmpty())
        return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // Copies the bytes, since the buffer belongs to the BIO and goes away with it when the caller
    // returns.
    return QByteArray(data, int(len));
}

QByteArray keyPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio.get());
}

QByteArray certPem(X509 *cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return bioText(bio.get());
}

// True when the certificate is still valid for at least `days` more days.
bool validFor(X509 *cert, long days)
{
    // With 30 days asked for, a certificate that ends in 29 fails. The start must also have
    // passed. X509_cmp_time() returns 0 for a date it can't read, which fails both comparisons.
    const time_t horizon = time(nullptr) + days * 86400;
    time_t t = horizon;
    return X509_cmp_time(X509_get0_notAfter(cert), &t) > 0 &&
           X509_cmp_current_time(X509_get0_notBefore(cert)) < 0;
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid:always" are worked out from these two certificates, so the
    // subject's public key and the issuer's identifier must be set before.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext() stores its own copy, so this one is freed whether or not adding worked.
    X509_EXTENSION_free(ext);
    return ok;
}

KeyPtr newKey()
{
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// issuer == nullptr makes a self-signed certificate.
CertPtr newCert(EVP_PKEY *key, const char *commonName, long days, X509 *issuer, EVP_PKEY *issuerKey,
                bool isCa, const char *altNames = "IP:127.0.0.1,DNS:localhost")
{
    CertPtr cert(X509_new());
    X509 *x = cert.get();
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    BnPtr serial(BN_new());
    // At most 127 bits keep the serial number positive and within 16 bytes.
    BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x));
    // Starts an hour in the past, so a client whose clock runs slightly behind doesn't see a
    // certificate that isn't valid yet.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), days * 86400);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Ostrel Sandbox"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName),
                               -1, -1, 0);
    // For a self-signed certificate the signer is the certificate itself, so its subject must be
    // filled in before it is copied as issuer.
    X509 *signer = issuer ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));

    // The order matters when self-signed: the authority identifier is read from the signer's
    // subject identifier, which has to exist by then.
    bool ok = addExtension(x, signer, NID_subject_key_identifier, "hash") &&
              addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    if (isCa) {
        // pathlen:0 lets this CA sign server certificates but no further CAs.
        ok = ok && addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
             addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Empty altNames leave the alternative-name extension out altogether.
        ok = ok && addExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(x, signer, NID_key_usage, "critical,digitalSignature") &&
             addExtension(x, signer, NID_ext_key_usage, "serverAuth") &&
             (!*altNames || addExtension(x, signer, NID_subject_alt_name, altNames));
    }
    // Signing comes last because the signature covers every field and extension set above. Without
    // an issuerKey the certificate's own key signs.
    if (!ok || X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

} // namespace

CertificateAuthority::CertificateAuthority(QString dir) : m_dir(std::move(dir)) {}

QString CertificateAuthority::caCertPath() const
{
    return QDir(m_dir).filePath(QStringLiteral("ca.pem"));
}
QString CertificateAuthority::caKeyPath() const
{
    return QDir(m_dir).filePath(QStringLiteral("ca-key.pem"));
}
QString CertificateAuthority::serverCertPath() const
{
    return QDir(m_dir).filePath(QStringLiteral("server.pem"));
}
QString CertificateAuthority::serverKeyPath() const
{
    return QDir(m_dir).filePath(QStringLiteral("server-key.pem"));
}

bool CertificateAuthority::ensure(QString *error)
{
    KeyPtr caKey = readKey(caKeyPath());
    CertPtr caCert = readCert(caCertPath());
    // Both files must load, belong together and have 30 days left; otherwise key and certificate
    // are replaced as a pair.
    const bool caUsable = caKey && caCert && X509_check_private_key(caCert.get(), caKey.get()) == 1 &&
                          validFor(caCert.get(), caRenewDays);
    if (!caUsable) {
        caKey = newKey();
        if (!caKey) {
            *error = QStringLiteral("cannot generate the CA key");
            return false;
        }
        caCert = newCert(caKey.get(), "Ostrel Sandbox CA", caDays, nullptr, nullptr, true);
        if (!caCert) {
            *error = QStringLiteral("cannot make the CA certificate");
            return false;
        }
        // If the key is written but the certificate isn't, the two no longer match, and the next
        // ensure() notices and makes a new CA.
        if (!writeFile(caKeyPath(), keyPem(caKey.get()), true, error) ||
            !writeFile(caCertPath(), certPem(caCert.get()), false, error))
            return false;
    }

    KeyPtr serverKey = readKey(serverKeyPath());
    CertPtr serverCert = readCert(serverCertPath());
    // caUsable still holds the state from before any renewal, so a new CA always brings a new
    // server certificate. X509_verify() also catches one signed by a different CA key.
    const bool serverUsable = caUsable && serverKey && serverCert &&
                              X509_check_private_key(serverCert.get(), serverKey.get()) == 1 &&
                              X509_verify(serverCert.get(), caKey.get()) == 1 &&
                              validFor(serverCert.get(), serverRenewDays);
    if (serverUsable)
        return true;
    serverKey = newKey();
    if (!serverKey) {
        *error = QStringLiteral("cannot generate the server key");
        return false;
    }
    serverCert = newCert(serverKey.get(), "127.0.0.1", serverDays, caCert.get(), caKey.get(), false);
    if (!serverCert) {
        *error = QStringLiteral("cannot make the server certificate");
        return false;
    }
    return writeFile(serverKeyPath(), keyPem(serverKey.get()), true, error) &&
           writeFile(serverCertPath(), certPem(serverCert.get()), false, error);
}

bool CertificateAuthority::serverConfiguration(QSslConfiguration *config, QString *error) const
{
    const auto server = QSslCertificate::fromData(readFile(serverCertPath()), QSsl::Pem);
    const auto ca = QSslCertificate::fromData(readFile(caCertPath()), QSsl::Pem);
    const QSslKey key(readFile(serverKeyPath()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    if (server.isEmpty() || ca.isEmpty() || key.isNull()) {
        *error = QStringLiteral("cannot load the server certificate or key from %1").arg(m_dir);
        return false;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must come first, followed by its issuer.
    c.setLocalCertificateChain({server.first(), ca.first()});
    c.setPrivateKey(key);
    // On a server socket this means that no certificate is requested from the client.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    c.setProtocol(QSsl::SecureProtocols);
    *config = c;
    return true;
}

bool CertificateAuthority::issueServerConfiguration(const QString &commonName, const QString &altNames,
                                                    QSslConfiguration *config, QString *error) const
{
    KeyPtr caKey = readKey(caKeyPath());
    CertPtr caCert = readCert(caCertPath());
    if (!caKey || !caCert) {
        *error = QStringLiteral("no usable CA in %1").arg(m_dir);
        return false;
    }
    KeyPtr key = newKey();
    // altNames uses OpenSSL's notation, as in "DNS:localhost". The temporary UTF-8 buffers live
    // until the end of this statement, so newCert() can read them.
    CertPtr cert = key ? newCert(key.get(), commonName.toUtf8().constData(), serverDays, caCert.get(),
                                 caKey.get(), false, altNames.toUtf8().constData())
                       : nullptr;
    if (!cert) {
        *error = QStringLiteral("cannot make the certificate");
        return false;
    }
    // The Qt classes are filled from PEM text, so the new certificate and key pass through memory
    // and no file is written.
    const QSslCertificate server(certPem(cert.get()), QSsl::Pem);
    const QSslCertificate ca(certPem(caCert.get()), QSsl::Pem);
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificateChain({server, ca});
    c.setPrivateKey(QSslKey(keyPem(key.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    *config = c;
    return true;
}
