#pragma once

#include "codesign/bundlesigner.h"
#include "session/sessionmanager.h"
#include "support/fakeplatform.h"
#include "update/ostrelupdater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

// Bundles, signed images and an updater over fakes, with the updates folder in a temporary folder.
namespace UpdateKit {

inline const QString identifier = QStringLiteral("com.ostrel.vpn");
inline const QString team = QStringLiteral("OSTRELTEAM");

inline bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return true;
}

// "<path>" laid out as an app bundle whose executable writes "<tag> <args>" to $OSTREL_TEST_MARKER.
inline bool makeBundle(const QString &path, const QString &version,
                       const QString &tag = QStringLiteral("app"), const QString &bundleId = identifier)
{
    // "2.5.0.61": short version 2.5.0, build 61.
    const QStringList parts = version.split(QLatin1Char('.'));
    const QString shortVersion = parts.size() > 3 ? parts.mid(0, 3).join(QLatin1Char('.')) : version;
    const QString build = parts.size() > 3 ? parts.at(3) : QStringLiteral("1");
    const QByteArray plist =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleIdentifier</key><string>%1</string>"
                       "<key>CFBundleShortVersionString</key><string>%2</string>"
                       "<key>CFBundleVersion</key><string>%3</string>"
                       "<key>CFBundleExecutable</key><string>ostrel-vpn</string></dict></plist>\n")
            .arg(bundleId, shortVersion, build)
            .toUtf8();
    const QByteArray exe = "#!/bin/sh\n[ -n \"$OSTREL_TEST_MARKER\" ] && echo \"" + tag.toUtf8() +
                           " $*\" > \"$OSTREL_TEST_MARKER\"\nexit 0\n";
    return writeFile(path + QStringLiteral("/Contents/Info.plist"), plist) &&
           writeFile(path + QStringLiteral("/Contents/MacOS/ostrel-vpn"), exe, true) &&
           writeFile(path + QStringLiteral("/Contents/Resources/notes.txt"),
                     "resources of " + tag.toUtf8() + "\n");
}

// A gzip tar of folder's entries (the image's top level).
inline QByteArray tarOf(const QString &folder)
{
    QProcess tar;
    tar.setWorkingDirectory(folder);
    QStringList args{QStringLiteral("-czf"), QStringLiteral("-")};
    args += QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    tar.start(QStringLiteral("tar"), args);
    if (!tar.waitForFinished(30000) || tar.exitCode() != 0)
        return {};
    return tar.readAllStandardOutput();
}

inline QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace UpdateKit

struct UpdateFixture
{
    FakePlatform fake;
    QTemporaryDir temp;
    std::unique_ptr<SessionManager> session = std::make_unique<SessionManager>(fake.platform);
    BundleSigner::KeyPair key = BundleSigner::generateKeyPair();
    QWidget window;
    QString language = QStringLiteral("en-US");
    QList<QStringList> started; // detached starts of /bin/sh
    bool startSucceeds = true;
    int disconnects = 0;
    int terminations = 0;
    std::unique_ptr<OstrelUpdater> updater;

    static constexpr char imageUrl[] = "https://127.0.0.1/downloads/OstrelVPN-2.5.0.tar.gz";

    UpdateFixture()
    {
        fake.config.appBundleIdentifier = UpdateKit::identifier;
        fake.config.developerTeamIdentifier = UpdateKit::team;
        fake.config.updateDownloadHost = QStringLiteral("127.0.0.1");
        fake.config.updateSigningPublicKey = key.publicKey;
        fake.bundle.shortVersion = QStringLiteral("2.4");
        fake.bundle.buildVersion = QStringLiteral("57"); // running 2.4.0.57
        fake.bundle.bundlePath = temp.path() + QStringLiteral("/Applications/Ostrel VPN.app");
        fake.bundle.executablePath = fake.bundle.bundlePath + QStringLiteral("/Contents/MacOS/ostrel-vpn");
        QDir().mkpath(fake.bundle.bundlePath);

        rebuild(environment());
    }

    // The environment every test starts from; rebuild() takes a changed one.
    OstrelUpdater::Environment environment()
    {
        OstrelUpdater::Environment env;
        env.updatesDirectory = updatesDir();
        env.runInBackground = [](std::function<void()> work) { work(); };
        env.hostWindow = [this] { return &window; };
        env.startDetached = [this](const QString &program, const QStringList &args) {
            started.append(QStringList{program} + args);
            return startSucceeds;
        };
        env.disconnectVpn = [this] { ++disconnects; };
        env.preferredLanguage = [this] { return language; };
        env.processId = 4242;
        return env;
    }
    void rebuild(const OstrelUpdater::Environment &env)
    {
        updater = std::make_unique<OstrelUpdater>(fake.platform, session.get(), nullptr, env);
        updater->setTerminationHandler([this] { ++terminations; });
    }

    QString updatesDir() const { return temp.path() + QStringLiteral("/updates"); }
    QString archivePath(const QString &v = QStringLiteral("2.5.0")) const
    {
        return updatesDir() + QStringLiteral("/OstrelVPN-") + v + QStringLiteral(".tar.gz");
    }
    QString unpackPath(const QString &v = QStringLiteral("2.5.0")) const
    {
        return updatesDir() + QStringLiteral("/OstrelVPN-") + v;
    }

    // A folder holding a signed "Ostrel VPN.app" of version, ready to be tarred.
    QString stageSignedBundle(const QString &version, const QString &name = QStringLiteral("stage"))
    {
        const QString stage = temp.path() + QLatin1Char('/') + name;
        QDir(stage).removeRecursively();
        const QString app = stage + QStringLiteral("/Ostrel VPN.app");
        if (!UpdateKit::makeBundle(app, version, QStringLiteral("new")) ||
            !BundleSigner::sign(app, key.privatePem, UpdateKit::identifier, UpdateKit::team))
            return {};
        return stage;
    }

    QJsonObject release(const QByteArray &image, const QString &version = QStringLiteral("2.5.0")) const
    {
        return QJsonObject{{QStringLiteral("version"), version},
                           {QStringLiteral("url"), QString::fromLatin1(imageUrl)},
                           {QStringLiteral("size"), image.size()},
                           {QStringLiteral("sha256"), UpdateKit::sha256(image)},
                           {QStringLiteral("notes"), QStringLiteral("Faster connects.")}};
    }

    void serveFeed(const QJsonObject &data)
    {
        fake.http.on("GET", QStringLiteral("/api/app/macos/latest"),
                     FakeHttp::json(200, QJsonObject{{QStringLiteral("data"), data}}));
    }
    void serveImage(const QByteArray &image)
    {
        fake.http.on("GET", QString::fromLatin1(imageUrl), FakeHttp::text(200, image));
    }
    int imageFetches() const { return fake.http.count("GET", QString::fromLatin1(imageUrl)); }

    // One check, run to its end; the message it delivered (or "<none>").
    QString check()
    {
        QString message = QStringLiteral("<none>");
        int calls = 0;
        updater->checkNow([&](const QString &m) {
            message = m;
            ++calls;
        });
        for (int i = 0; i < 10; ++i)
            fake.settle();
        return calls == 1 ? message : QStringLiteral("<called %1 times>").arg(calls);
    }
};
