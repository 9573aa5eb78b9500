#include "update/bundlesignature.h"

#include "platform/bundleinfo.h"
#include "update/filedigest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BundleSignature {

namespace {

constexpr qint64 kMaxManifestBytes = 32 * 1024 * 1024;
constexpr qint64 kMaxSignatureBytes = 1024;
constexpr qint64 kMaxInfoPlistBytes = 1024 * 1024;
// A downloaded bundle is at most what the unpack let through; these bound the walk and the
// reading even for a bundle that got here some other way.
constexpr int kMaxEntries = 100000;
constexpr qint64 kMaxBundleBytes = qint64(1) << 30;

bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

QString linkText(const QString &path)
{
    QByteArray buf(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf.data(), size_t(buf.size()));
    if (n < 0 || n >= buf.size())
        return QString();
    return QFile::decodeName(buf.left(n));
}

bool isInside(const QString &root, const QString &path)
{
    return path.startsWith(root + QLatin1Char('/'));
}

// Opens root/rel for reading without following a link at any step and without waiting on a
// FIFO: -1 unless every step is a real folder and the last one a regular file.
int openRegularInside(const QString &root, const QString &rel)
{
    int dir = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const QStringList parts = rel.split(QLatin1Char('/'));
    for (int i = 0; dir >= 0 && i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        if (name.isEmpty() || name == "." || name == "..")
            break;
        const bool last = i == parts.size() - 1;
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                               : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int fd = ::openat(dir, name.constData(), flags);
        ::close(dir);
        dir = -1;
        if (fd < 0)
            return -1;
        if (!last) {
            dir = fd;
            continue;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    if (dir >= 0)
        ::close(dir);
    return -1;
}

// At most limit bytes of a regular file inside the bundle; nothing when it is longer.
std::optional<QByteArray> readInside(const QString &root, const QString &rel, qint64 limit)
{
    const int fd = openRegularInside(root, rel);
    if (fd < 0)
        return std::nullopt;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QByteArray bytes = f.read(limit + 1);
    if (bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

// SHA-256 of a regular file inside the bundle; budget, when given, is what may still be read.
std::optional<QByteArray> digestInside(const QString &root, const QString &rel, qint64 *budget)
{
    const int fd = openRegularInside(root, rel);
    if (fd < 0)
        return std::nullopt;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    if (budget) {
        if (f.size() > *budget)
            return std::nullopt;
        *budget -= f.size();
    }
    return sha256HexOf(f);
}

bool verifyEd25519(const QByteArray &publicDer, const QByteArray &message, const QByteArray &signature)
{
    if (publicDer.isEmpty() || signature.isEmpty())
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(publicDer.constData());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, long(publicDer.size())),
                                                            &EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size())) == 1;
}

// What the bundle holds, judged by lstat alone: nothing is opened. Refuses any entry that is
// not a file, a folder or a link, and any link whose text or real target leaves the bundle.
struct Listing
{
    QStringList files;
    QMap<QString, QString> links;
};

std::optional<Listing> list(const QString &bundlePath, QString *error)
{
    struct stat rootStat;
    if (::lstat(QFile::encodeName(bundlePath).constData(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
        fail(error, QStringLiteral("not a bundle folder"));
        return std::nullopt;
    }
    const QString root = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QDir rootDir(root);
    Listing listing;
    int entries = 0;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (++entries > kMaxEntries) {
            fail(error, QStringLiteral("too many entries"));
            return std::nullopt;
        }
        const QString rel = rootDir.relativeFilePath(path);
        if (rel == QLatin1String(resourcesPath) || rel == QLatin1String(signaturePath))
            continue;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            fail(error, QStringLiteral("unreadable: %1").arg(rel));
            return std::nullopt;
        }
        if (S_ISLNK(st.st_mode)) {
            const QString target = linkText(path);
            // Judged by its text and by where it really leads: neither may leave the bundle.
            const QString lexical = QDir::cleanPath(QDir::isAbsolutePath(target)
                                                        ? target
                                                        : QFileInfo(path).absolutePath() + QLatin1Char('/') + target);
            const QString real = QFileInfo(path).canonicalFilePath();
            if (target.isEmpty() || !isInside(root, lexical) ||
                (!real.isEmpty() && !isInside(canonicalRoot, real))) {
                fail(error, QStringLiteral("link leads out of the bundle: %1").arg(rel));
                return std::nullopt;
            }
            listing.links.insert(rel, target);
        } else if (S_ISDIR(st.st_mode)) {
            continue;
        } else if (S_ISREG(st.st_mode)) {
            listing.files.append(rel);
        } else {
            fail(error, QStringLiteral("not a regular file: %1").arg(rel));
            return std::nullopt;
        }
    }
    listing.files.sort();
    return listing;
}

} // namespace

std::optional<Contents> scan(const QString &bundlePath, QString *error)
{
    const auto listing = list(bundlePath, error);
    if (!listing)
        return std::nullopt;
    const QString root = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    Contents contents;
    contents.links = listing->links;
    for (const QString &rel : listing->files) {
        const auto digest = digestInside(root, rel, nullptr);
        if (!digest) {
            fail(error, QStringLiteral("unreadable: %1").arg(rel));
            return std::nullopt;
        }
        contents.files.insert(rel, *digest);
    }
    return contents;
}

QByteArray manifest(const QString &identifier, const QString &team, const Contents &contents)
{
    QJsonObject files;
    for (auto it = contents.files.cbegin(); it != contents.files.cend(); ++it)
        files.insert(it.key(), QString::fromLatin1(it.value()));
    QJsonObject links;
    for (auto it = contents.links.cbegin(); it != contents.links.cend(); ++it)
        links.insert(it.key(), it.value());
    const QJsonObject doc{{QStringLiteral("identifier"), identifier},
                          {QStringLiteral("team"), team},
                          {QStringLiteral("files"), files},
                          {QStringLiteral("links"), links}};
    return QJsonDocument(doc).toJson(QJsonDocument::Indented);
}

QByteArray publicKeyDer(const QString &setting)
{
    QByteArray body;
    for (const QString &line : setting.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.startsWith(QLatin1String("-----")))
            body += t.toLatin1();
    }
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

bool verify(const QString &bundlePath, const Requirement &requirement, QString *why)
{
    if (requirement.identifier.isEmpty() || requirement.team.isEmpty())
        return fail(why, QStringLiteral("no requirement"));
    const QString root = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    const auto manifestBytes = readInside(root, QLatin1String(resourcesPath), kMaxManifestBytes);
    const auto signature = readInside(root, QLatin1String(signaturePath), kMaxSignatureBytes);
    if (!manifestBytes || !signature)
        return fail(why, QStringLiteral("not signed"));
    if (!verifyEd25519(publicKeyDer(requirement.publicKey), *manifestBytes, *signature))
        return fail(why, QStringLiteral("signature does not verify"));

    QJsonParseError parseError;
    const QJsonObject doc = QJsonDocument::fromJson(*manifestBytes, &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        return fail(why, QStringLiteral("malformed manifest"));
    if (doc.value(QLatin1String("identifier")).toString() != requirement.identifier)
        return fail(why, QStringLiteral("another identifier"));
    if (doc.value(QLatin1String("team")).toString() != requirement.team)
        return fail(why, QStringLiteral("another team"));

    Contents listed;
    const QJsonObject files = doc.value(QLatin1String("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it)
        listed.files.insert(it.key(), it.value().toString().toLatin1());
    const QJsonObject links = doc.value(QLatin1String("links")).toObject();
    for (auto it = links.begin(); it != links.end(); ++it)
        listed.links.insert(it.key(), it.value().toString());

    // The file list first, from lstat alone: a link, FIFO or device is refused before anything
    // in the bundle is opened.
    QString listError;
    const auto actual = list(root, &listError);
    if (!actual)
        return fail(why, listError);
    if (actual->files != listed.files.keys())
        return fail(why, QStringLiteral("files differ from the signed list"));
    if (actual->links != listed.links)
        return fail(why, QStringLiteral("links differ from the signed list"));

    qint64 budget = kMaxBundleBytes;
    for (const QString &rel : actual->files) {
        const auto digest = digestInside(root, rel, &budget);
        if (!digest || *digest != listed.files.value(rel))
            return fail(why, QStringLiteral("files differ from the signed list"));
    }
    if (!info(root) || info(root)->identifier != requirement.identifier)
        return fail(why, QStringLiteral("Info.plist names another identifier"));
    return true;
}

std::optional<BundleInfo> info(const QString &bundlePath)
{
    const QString root = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    const auto xml = readInside(root, QStringLiteral("Contents/Info.plist"), kMaxInfoPlistBytes);
    if (!xml)
        return std::nullopt;
    const QHash<QString, QString> values = BundleInfo::parseInfoPlist(*xml);
    BundleInfo bundle;
    bundle.identifier = values.value(QStringLiteral("CFBundleIdentifier"));
    bundle.shortVersion = values.value(QStringLiteral("CFBundleShortVersionString"));
    bundle.buildVersion = values.value(QStringLiteral("CFBundleVersion"));
    bundle.bundlePath = root;
    return bundle;
}

} // namespace BundleSignature
