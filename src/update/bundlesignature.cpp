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

#include <unistd.h>

namespace BundleSignature {

namespace {

constexpr qint64 kMaxManifestBytes = 32 * 1024 * 1024;
constexpr qint64 kMaxSignatureBytes = 1024;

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

std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() > limit)
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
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

} // namespace

std::optional<Contents> scan(const QString &bundlePath, QString *error)
{
    const QFileInfo rootInfo(bundlePath);
    if (rootInfo.isSymLink() || !rootInfo.isDir()) {
        fail(error, QStringLiteral("not a bundle folder"));
        return std::nullopt;
    }
    const QString root = QDir::cleanPath(rootInfo.absoluteFilePath());
    const QString canonicalRoot = rootInfo.canonicalFilePath();
    const QDir rootDir(root);
    Contents contents;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = rootDir.relativeFilePath(path);
        if (rel == QLatin1String(resourcesPath) || rel == QLatin1String(signaturePath))
            continue;
        if (info.isSymLink()) {
            const QString target = linkText(path);
            // Judged by its text and by where it really leads: neither may leave the bundle.
            const QString lexical = QDir::cleanPath(
                QDir::isAbsolutePath(target) ? target : info.absolutePath() + QLatin1Char('/') + target);
            const QString real = info.canonicalFilePath();
            if (target.isEmpty() || !isInside(root, lexical) ||
                (!real.isEmpty() && !isInside(canonicalRoot, real))) {
                fail(error, QStringLiteral("link leads out of the bundle: %1").arg(rel));
                return std::nullopt;
            }
            contents.links.insert(rel, target);
        } else if (info.isDir()) {
            continue;
        } else if (info.isFile()) {
            const auto digest = sha256HexOfFile(path);
            if (!digest) {
                fail(error, QStringLiteral("unreadable: %1").arg(rel));
                return std::nullopt;
            }
            contents.files.insert(rel, *digest);
        } else {
            fail(error, QStringLiteral("not a regular file: %1").arg(rel));
            return std::nullopt;
        }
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
    const auto manifestBytes =
        readSmallFile(root + QLatin1Char('/') + QLatin1String(resourcesPath), kMaxManifestBytes);
    const auto signature =
        readSmallFile(root + QLatin1Char('/') + QLatin1String(signaturePath), kMaxSignatureBytes);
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
    if (BundleInfo::read(root).identifier != requirement.identifier)
        return fail(why, QStringLiteral("Info.plist names another identifier"));

    Contents listed;
    const QJsonObject files = doc.value(QLatin1String("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it)
        listed.files.insert(it.key(), it.value().toString().toLatin1());
    const QJsonObject links = doc.value(QLatin1String("links")).toObject();
    for (auto it = links.begin(); it != links.end(); ++it)
        listed.links.insert(it.key(), it.value().toString());

    QString scanError;
    const auto actual = scan(root, &scanError);
    if (!actual)
        return fail(why, scanError);
    // Equal maps: nothing missing, nothing added, nothing changed.
    if (actual->files != listed.files)
        return fail(why, QStringLiteral("files differ from the signed list"));
    if (actual->links != listed.links)
        return fail(why, QStringLiteral("links differ from the signed list"));
    return true;
}

} // namespace BundleSignature
