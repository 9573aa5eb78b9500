#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

struct BundleInfo;

// The signature of an app bundle: "Contents/_CodeSignature/CodeResources" (JSON: identifier,
// team, the SHA-256 of every file and the target of every symbolic link) and
// "CodeResources.sig", its Ed25519 signature. tools/codesign writes both; the updater accepts
// a downloaded bundle only when verify() holds. Any thread.
namespace BundleSignature {

inline constexpr char resourcesPath[] = "Contents/_CodeSignature/CodeResources";
inline constexpr char signaturePath[] = "Contents/_CodeSignature/CodeResources.sig";

struct Contents
{
    QMap<QString, QByteArray> files; // bundle-relative path -> SHA-256 hex
    QMap<QString, QString> links;    // bundle-relative path -> link text
};

// Walks the bundle (links are not followed, nothing is read before the whole walk passed).
// Empty, with a reason, when an entry is neither a file, a folder nor a link, or when a link
// leads out of the bundle.
std::optional<Contents> scan(const QString &bundlePath, QString *error = nullptr);

// The manifest bytes that get signed.
QByteArray manifest(const QString &identifier, const QString &team, const Contents &contents);

// The public key as the build setting holds it: a PEM block or only its base64 body.
QByteArray publicKeyDer(const QString &setting);

struct Requirement
{
    QString identifier;
    QString team;
    QString publicKey; // see publicKeyDer(); empty refuses every bundle
};

// True only when the signature verifies under the key, the manifest names the identifier and
// team, the bundle's Info.plist carries the identifier, and the bundle holds exactly the
// listed files (same digests) and links (none leading out of it). The listing is checked
// before any file in the bundle is read, and no read follows a link or waits on a FIFO.
bool verify(const QString &bundlePath, const Requirement &requirement, QString *why = nullptr);

// Identifier and versions from the bundle's Info.plist, read the same careful way; empty when
// it is not a regular file of sane size.
std::optional<BundleInfo> info(const QString &bundlePath);

} // namespace BundleSignature
