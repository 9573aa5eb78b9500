/*
 * Turns passwords into salted PBKDF2 text and checks passwords against it. hash() and verify()
 * both go through derive(), which works in place or, when the calling thread has a scope with a
 * hashing pool, hands the work to that pool and blocks until it is done. During that wait the
 * service lock is open, so shared state may change under the caller.
 */
#include "sandbox/passwordhasher.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThreadPool>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr int saltBytes = 16;
constexpr int digestBytes = 64;

// One pointer per thread and not owned: the scope it names must outlive the hashing done under it.
thread_local const PasswordHasher::Scope *currentScope = nullptr;

// Gives an empty array when OpenSSL fails. verify() cannot take that for a match, because it
// demands an expected digest of 64 bytes and equal() compares sizes first.
QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray out(digestBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     int(salt.size()), iterations, EVP_sha512(), digestBytes,
                                     reinterpret_cast<unsigned char *>(out.data()));
    return ok == 1 ? out : QByteArray();
}

// With a scope, the calling thread must hold serviceLock on entry, and it holds it again on
// return.
QByteArray derive(const QByteArray &password, const QByteArray &salt, int iterations)
{
    const PasswordHasher::Scope *scope = currentScope;
    if (!scope || !scope->hashPool)
        return pbkdf2(password, salt, iterations);

    if (scope->serviceLock)
        scope->serviceLock->unlock();
    // A thread waiting here does no work: its request slot goes to the next request, so however
    // many sign-ins wait for the hashing pool, other requests still find a worker.
    if (scope->requestPool)
        scope->requestPool->releaseThread();
    QByteArray out;
    QSemaphore done;
    // The job writes to this function's locals by reference, so the function must not return
    // before the semaphore is released.
    scope->hashPool->start([&] {
        out = pbkdf2(password, salt, iterations);
        done.release();
    });
    done.acquire();
    // Takes back the slot lent above. reserveThread() does not wait for a free slot, so the pool
    // may briefly count more threads than its maximum.
    if (scope->requestPool)
        scope->requestPool->reserveThread();
    if (scope->serviceLock)
        scope->serviceLock->lock();
    return out;
}

} // namespace

void PasswordHasher::setScope(const Scope *scope)
{
    currentScope = scope;
}

QByteArray PasswordHasher::randomBytes(int count)
{
    // A failing generator ends the process, so no predictable salt is ever returned.
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        qFatal("ostrel-sandbox: no random bytes from OpenSSL");
    return bytes;
}

bool PasswordHasher::equal(const QByteArray &a, const QByteArray &b)
{
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be compared
    // first.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QString PasswordHasher::hash(const QString &password, int iterations)
{
    // A fresh salt per call gives equal passwords different stored texts. The 16 salt bytes become
    // 24 base64 characters and the 64 digest bytes 88.
    const QByteArray salt = randomBytes(saltBytes);
    const QByteArray digest = derive(password.toUtf8(), salt, iterations);
    return QStringLiteral("pbkdf2-sha512$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(digest.toBase64()));
}

bool PasswordHasher::verify(const QString &password, const QString &encoded)
{
    const QStringList parts = encoded.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha512"))
        return false;
    bool ok = false;
    // The count comes from the stored text, so digests made with another cost still verify. The
    // upper limit keeps a damaged entry from occupying a thread for very long.
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > PasswordHasher::maxIterations)
        return false;
    const auto decode = [](const QString &text, QByteArray *out) {
        auto result =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        *out = *result;
        return bool(result);
    };
    QByteArray salt, expected;
    if (!decode(parts[2], &salt) || !decode(parts[3], &expected) || expected.size() != digestBytes ||
        salt.isEmpty())
        return false;
    return equal(derive(password.toUtf8(), salt, iterations), expected);
}
