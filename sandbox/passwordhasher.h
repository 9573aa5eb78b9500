#pragma once

#include <QByteArray>
#include <QString>

class QMutex;

// Account passwords are kept only as salted PBKDF2-HMAC-SHA512 digests, in the text form
// "pbkdf2-sha512$<iterations>$<salt base64>$<digest base64>".
class PasswordHasher
{
public:
    static constexpr int defaultIterations = 210000;
    static constexpr int maxIterations = 10000000;

    static QString hash(const QString &password, int iterations = defaultIterations);
    // Constant-time comparison; false for anything that is not a well-formed digest.
    static bool verify(const QString &password, const QString &encoded);
    // Random bytes from OpenSSL's generator.
    static QByteArray randomBytes(int count);
    // Constant-time equality of two byte strings.
    static bool equal(const QByteArray &a, const QByteArray &b);

    // A lock the calling thread holds and that is let go while hash() or verify() work out a
    // digest, so that other requests run meanwhile (null: none). Callers must not rely on state
    // they read before hashing.
    static void setLockReleasedWhileHashing(QMutex *lock);
};
