#pragma once

#include <QByteArray>
#include <QString>

class QMutex;
class QThreadPool;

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

    // Where a request thread's digests are worked out. With a scope set on the calling thread,
    // hash() and verify() run the digest on hashPool and, while they wait for it, let go of
    // serviceLock and lend the caller's slot in requestPool to other requests; without one they
    // work it out in place. Callers must not rely on state they read before hashing.
    struct Scope
    {
        QMutex *serviceLock = nullptr;
        QThreadPool *requestPool = nullptr;
        QThreadPool *hashPool = nullptr;
    };
    static void setScope(const Scope *scope); // for the calling thread; null: none
};
