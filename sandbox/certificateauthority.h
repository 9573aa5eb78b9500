#pragma once

#include <QString>

class QSslConfiguration;

// The sandbox's own certificate authority, kept in the state folder: a CA key and
// certificate (ca-key.pem, ca.pem) and a server certificate for 127.0.0.1 and localhost
// signed by it (server-key.pem, server.pem). Made once; renewed only when missing,
// unreadable, mismatched or close to expiry. Keys are EC P-256, readable by the owner only.
class CertificateAuthority
{
public:
    explicit CertificateAuthority(QString dir);

    // Creates or renews what is needed. False with a reason when a file cannot be written.
    bool ensure(QString *error);
    // TLS settings for the server side: the server certificate, the CA behind it and the key.
    bool serverConfiguration(QSslConfiguration *config, QString *error) const;
    // Server settings with a fresh key and a certificate from this CA for other names (altNames
    // in OpenSSL's syntax, e.g. "DNS:elsewhere.test"; empty for none). Needs ensure() first.
    bool issueServerConfiguration(const QString &commonName, const QString &altNames,
                                  QSslConfiguration *config, QString *error) const;

    QString caCertPath() const;
    QString caKeyPath() const;
    QString serverCertPath() const;
    QString serverKeyPath() const;

private:
    QString m_dir;
};
