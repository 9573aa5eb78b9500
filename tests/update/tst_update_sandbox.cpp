// The updater against a real ostrel-sandbox over HTTPS: the feed announces what the test
// registers, and the signed image comes from the sandbox's own origin.
#include "updatefixture.h"

#include "sandbox/sandboxservice.h"
#include "support/liveplatform.h"
#include "support/sandboxprocess.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace {

} // namespace

// Checks the update feed at two levels. The first test hands requests straight to a SandboxService
// in its own process and looks at status codes and JSON, with no network involved. The second
// starts a sandbox process, registers releases through its control endpoint and lets OstrelUpdater
// check, download and verify them. Its steps depend on their order, because the updater, its
// downloaded files and the sandbox's request log carry over from one announcement to the next.
class TestUpdateSandbox : public QObject
{
    Q_OBJECT

private slots:
    // The feed's test controls refuse what could not be served.
    void feedControlsValidateInput()
    {
        QTemporaryDir state;
        SandboxConfig config;
        config.stateDir = state.path();
        config.passwordCost = 1000;
        SandboxService service(config);
        QString error;
        QVERIFY2(service.open(&error), qPrintable(error));
        const auto call = [&](const QByteArray &method, const QString &path, const QString &query = {},
                              const QJsonObject &body = {}) {
            SandboxRequest r;
            r.method = method;
            r.path = path;
            r.query = query;
            // The download address expected further down carries this same host and port.
            r.headers = {{"Host", "127.0.0.1:1"}};
            if (!body.isEmpty())
                r.body = QJsonDocument(body).toJson();
            return service.handle(r);
        };
        QCOMPARE(call("GET", QStringLiteral("/api/app/macos/latest")).status, 400);
        // Having no release is a normal answer: status 200 with no "data" object. Leaving out the
        // channel, as in the call before, is an error.
        const SandboxResponse none =
            call("GET", QStringLiteral("/api/app/macos/latest"), QStringLiteral("channel=stable"));
        QCOMPARE(none.status, 200);
        QVERIFY(!QJsonDocument::fromJson(none.body).object().contains(QStringLiteral("data")));
        // The version becomes part of the download's file name, so one containing path separators
        // has to be refused at registration.
        QCOMPARE(call("POST", QStringLiteral("/_sandbox/release"), {}, {{"version", "2.5.0/../x"}}).status,
                 400);
        // A missing image is refused when the release is registered, not later when a client tries
        // to download it.
        QCOMPARE(call("POST", QStringLiteral("/_sandbox/release"), {},
                      {{"version", "2.5.0"}, {"imagePath", state.path() + QStringLiteral("/missing")}})
                     .status,
                 400);

        QVERIFY(UpdateKit::writeFile(state.path() + QStringLiteral("/image"), "image bytes"));
        QCOMPARE(call("POST", QStringLiteral("/_sandbox/release"), {},
                      {{"version", "2.5.0"}, {"imagePath", state.path() + QStringLiteral("/image")}})
                     .status,
                 201);
        const QJsonObject data =
            QJsonDocument::fromJson(
                call("GET", QStringLiteral("/api/app/macos/latest"), QStringLiteral("channel=stable")).body)
                .object()
                .value(QStringLiteral("data"))
                .toObject();
        QCOMPARE(data.value(QStringLiteral("url")).toString(),
                 QStringLiteral("https://127.0.0.1:1/downloads/OstrelVPN-2.5.0.tar.gz"));
        // No size or sha256 was sent with the release, so both must come from the file itself:
        // "image bytes" is 5 + 1 + 5 = 11 bytes.
        QCOMPARE(data.value(QStringLiteral("size")).toInt(), 11);
        QCOMPARE(data.value(QStringLiteral("sha256")).toString(), UpdateKit::sha256("image bytes"));
        QCOMPARE(call("GET", QStringLiteral("/downloads/OstrelVPN-2.5.0.tar.gz")).body,
                 QByteArray("image bytes"));
        QCOMPARE(call("GET", QStringLiteral("/downloads/OstrelVPN-2.4.0.tar.gz")).status, 404);
        // Withdrawing the release also ends its download: the path that returned the image a
        // moment ago now gives 404.
        QCOMPARE(call("DELETE", QStringLiteral("/_sandbox/release")).status, 204);
        QCOMPARE(call("GET", QStringLiteral("/downloads/OstrelVPN-2.5.0.tar.gz")).status, 404);
    }

    void feedAndImageFromTheSandbox()
    {
        SandboxProcess sandbox;
        QVERIFY2(sandbox.start(), qPrintable(sandbox.errorString()));
        LivePlatform live(sandbox);
        QTemporaryDir temp;
        // The private half signs the bundle below and the public half goes into the app's
        // configuration, so the updater can verify an image made during this run.
        const BundleSigner::KeyPair key = BundleSigner::generateKeyPair();
        live.config.appBundleIdentifier = UpdateKit::identifier;
        live.config.developerTeamIdentifier = UpdateKit::team;
        live.config.updateDownloadHost = QStringLiteral("downloads.ostrel.test");
        live.config.updateSigningPublicKey = key.publicKey;
        live.bundle.shortVersion = QStringLiteral("2.4");
        live.bundle.buildVersion = QStringLiteral("57");
        live.alerts.answer = 1; // "Later"
        QWidget window;
        SessionManager session(live.platform);
        OstrelUpdater::Environment env;
        env.updatesDirectory = temp.path() + QStringLiteral("/updates");
        env.hostWindow = [&] { return &window; };
        // Declared last so that it is destroyed first; the window, session and platform it uses
        // are still alive at that point.
        OstrelUpdater updater(live.platform, &session, nullptr, env);

        // An empty message means the check is still running. After 60 seconds the placeholder text
        // is returned, so a stuck check shows up as a failed comparison instead of a hang.
        const auto check = [&] {
            QString message;
            updater.checkNow([&](const QString &m) { message = m; });
            return QTest::qWaitFor([&] { return !message.isEmpty(); }, 60000) ? message : QStringLiteral("<no answer>");
        };
        // True only for status 201, so a refused registration stops the test here rather than
        // confusing the check that follows.
        const auto announce = [&](QJsonObject release) {
            return sandbox
                       .request("POST", QStringLiteral("/_sandbox/release"),
                                QJsonDocument(release).toJson(QJsonDocument::Compact),
                                {{"Content-Type", "application/json"}})
                       .status == 201;
        };

        QCOMPARE(check(), QStringLiteral("You're up to date"));

        const QString stage = temp.path() + QStringLiteral("/stage");
        QVERIFY(UpdateKit::makeBundle(stage + QStringLiteral("/Ostrel VPN.app"), QStringLiteral("2.5.0")));
        // Signing has to come before tarOf(), because the archive takes the bundle as it is on
        // disk at that moment.
        QVERIFY(BundleSigner::sign(stage + QStringLiteral("/Ostrel VPN.app"), key.privatePem,
                                   UpdateKit::identifier, UpdateKit::team));
        const QString imagePath = temp.path() + QStringLiteral("/OstrelVPN-2.5.0.tar.gz");
        QVERIFY(UpdateKit::writeFile(imagePath, UpdateKit::tarOf(stage)));

        // Equal to the running version, so it is no update. The image is not fetched either, or
        // the download count at the end would be 3.
        QVERIFY(announce({{"version", "2.4.0.57"}, {"imagePath", imagePath}}));
        QCOMPARE(check(), QStringLiteral("You're up to date"));

        // The sum sent here replaces the one the sandbox would work out from the file, so an
        // intact image fails the updater's check and is deleted.
        QVERIFY(announce(
            {{"version", "2.5.0"}, {"imagePath", imagePath}, {"sha256", QString(64, QLatin1Char('0'))}}));
        QCOMPARE(check(), QStringLiteral("The update file was damaged and has been removed"));

        // Same version with the right sum. The rejected file is gone, so this check downloads the
        // image a second time.
        QVERIFY(announce({{"version", "2.5.0"}, {"imagePath", imagePath}, {"notes", "Sandbox build."}}));
        QCOMPARE(check(), QStringLiteral("Update ready"));
        QVERIFY(!updater.updateRequired());
        QCOMPARE(live.alerts.shown.last().title, QStringLiteral("Update ready: Ostrel VPN 2.5.0"));

        QVERIFY(announce({{"version", "2.5.0"}, {"imagePath", imagePath}, {"minSupportedVersion", "2.5.0"}}));
        QCOMPARE(check(), QStringLiteral("Update ready"));
        QVERIFY(updater.updateRequired());

        // The image was fetched once and reused after that; the feed was asked with the running version.
        const QJsonArray log = sandbox.requestLog();
        int images = 0;
        bool sawQuery = false;
        for (const QJsonValue &v : log) {
            const QString path = v.toObject().value(QStringLiteral("path")).toString();
            if (path.startsWith(QLatin1String("/downloads/")))
                ++images;
            sawQuery = sawQuery || v.toObject()
                                       .value(QStringLiteral("query"))
                                       .toString()
                                       .contains(QLatin1String("current=2.4.0.57"));
        }
        QCOMPARE(images, 2); // the damaged one and the good one
        QVERIFY(sawQuery);
    }
};

QTEST_MAIN(TestUpdateSandbox)
#include "tst_update_sandbox.moc"
