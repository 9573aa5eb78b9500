// The release-feed check end to end over fakes: feed outcomes and their messages, the tamper
// matrix of images and bundles, reuse of a verified update, the prompt, and the install hand-off.
#include "updatefixture.h"

#include "update/bundlesignature.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>

Q_DECLARE_METATYPE(QJsonObject)

namespace {

enum class Tamper
{
    None,
    UpperCaseDigest,
    BitFlip,
    WrongSize,
    Http,
    ForeignHost,
    SizeZero,
    SizeTooLarge,
    Digest63,
    OtherKey,
    OtherIdentifier,
    OtherTeam,
    ExtraFile,
    MissingFile,
    ChangedFile,
    LinkOut,
    NoApp,
};

} // namespace
Q_DECLARE_METATYPE(Tamper)

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void feedOutcomes_data();
    void feedOutcomes();
    void requestCarriesVersionLanguageAndToken();
    void tamperMatrix_data();
    void tamperMatrix();
    void hostileBundleIsRefusedPromptly_data();
    void hostileBundleIsRefusedPromptly();
    void unpackShellThatCannotStartKeepsTheArchive();
    void verifiedUpdateIsReusedWithoutFetch();
    void secondCheckWhileOneRunsIsTurnedAway();
    void scheduleRunsAfter30SecondsThenHourly();
    void oversizedDownloadIsCut();
    void prompt_data();
    void prompt();
    void promptWhileShowingDoesNothing();
    void install_data();
    void install();
};

void TestUpdateCheck::feedOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("emptiesFolder"); // of other versions' files

    const QJsonObject newer{{"version", "2.5.0"},
                            {"url", "https://127.0.0.1/downloads/missing.tar.gz"},
                            {"size", 10},
                            {"sha256", QString(64, QLatin1Char('a'))}};
    QTest::newRow("transport error") << 0 << QJsonObject() << "Could not check for updates" << false;
    QTest::newRow("server error") << 500 << QJsonObject{{"data", newer}} << "Could not check for updates"
                                  << false;
    QTest::newRow("no data") << 200 << QJsonObject{{"version", "9.0.0"}} << "You're up to date" << true;
    QTest::newRow("version not text")
        << 200 << QJsonObject{{"data", QJsonObject{{"version", 9}}}} << "You're up to date" << true;
    QTest::newRow("equal") << 200 << QJsonObject{{"data", QJsonObject{{"version", "2.4.0.57"}}}}
                           << "You're up to date" << true;
    QTest::newRow("three parts below build")
        << 200 << QJsonObject{{"data", QJsonObject{{"version", "2.4.0"}}}} << "You're up to date" << true;
    QTest::newRow("older") << 200 << QJsonObject{{"data", QJsonObject{{"version", "2.3.9.99"}}}}
                           << "You're up to date" << true;
    // The image URL answers nothing: no route in the fake.
    // Other versions' files go before a fetch is tried.
    QTest::newRow("image not fetched")
        << 200 << QJsonObject{{"data", newer}} << "Update could not be downloaded" << true;
}

void TestUpdateCheck::feedOutcomes()
{
    QFETCH(int, status);
    QFETCH(QJsonObject, body);
    QFETCH(QString, message);
    QFETCH(bool, emptiesFolder);

    UpdateFixture f;
    UpdateKit::writeFile(f.updatesDir() + QStringLiteral("/OstrelVPN-2.1.0.tar.gz"), "old download");
    f.fake.http.on("GET", QStringLiteral("/api/app/macos/latest"),
                   status ? FakeHttp::json(status, body) : FakeHttp::transportError());
    QCOMPARE(f.check(), message);
    QVERIFY(!f.updater->isRunning());
    QVERIFY(f.updater->readyApp().isEmpty());
    QCOMPARE(QFileInfo::exists(f.updatesDir() + QStringLiteral("/OstrelVPN-2.1.0.tar.gz")), !emptiesFolder);
}

void TestUpdateCheck::requestCarriesVersionLanguageAndToken()
{
    UpdateFixture f;
    f.session->saveLoginSession(QJsonObject{{"accessToken", "tok-1"}, {"expiresIn", 3600}});
    f.fake.http.on("GET", QStringLiteral("/api/app/macos/latest"), FakeHttp::json(200, {}));
    f.language = QStringLiteral("fr-CA");
    QCOMPARE(f.check(), QStringLiteral("You're up to date"));
    f.language = QStringLiteral("de-DE");
    QCOMPARE(f.check(), QStringLiteral("You're up to date"));

    QCOMPARE(f.fake.http.requests.size(), 2);
    const HttpRequest fr = f.fake.http.requests.at(0);
    QCOMPARE(fr.url.toString(),
             QStringLiteral("https://api.test/api/app/macos/latest?channel=stable&current=2.4.0.57&lang=fr"));
    QCOMPARE(fr.header("Authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(fr.timeoutMs, 20000);
    QVERIFY(f.fake.http.requests.at(1).url.toString().endsWith(QLatin1String("&lang=en")));
}

void TestUpdateCheck::tamperMatrix_data()
{
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fetches");

    const QString rejected = QStringLiteral("The update was rejected");
    const QString damaged = QStringLiteral("The update file was damaged and has been removed");
    const QString unsigned_ = QStringLiteral("The update is not signed by Ostrel and was removed");
    QTest::newRow("untouched") << Tamper::None << "Update ready" << true;
    QTest::newRow("upper-case digest") << Tamper::UpperCaseDigest << "Update ready" << true;
    QTest::newRow("bit flip in the image") << Tamper::BitFlip << damaged << true;
    QTest::newRow("wrong size") << Tamper::WrongSize << damaged << true;
    QTest::newRow("http") << Tamper::Http << rejected << false;
    QTest::newRow("foreign host") << Tamper::ForeignHost << rejected << false;
    QTest::newRow("size 0") << Tamper::SizeZero << rejected << false;
    QTest::newRow("size 300 MiB + 1") << Tamper::SizeTooLarge << rejected << false;
    QTest::newRow("63-digit digest") << Tamper::Digest63 << rejected << false;
    QTest::newRow("another signing key") << Tamper::OtherKey << unsigned_ << true;
    QTest::newRow("another identifier") << Tamper::OtherIdentifier << unsigned_ << true;
    QTest::newRow("another team") << Tamper::OtherTeam << unsigned_ << true;
    QTest::newRow("extra file") << Tamper::ExtraFile << unsigned_ << true;
    QTest::newRow("missing file") << Tamper::MissingFile << unsigned_ << true;
    QTest::newRow("changed file") << Tamper::ChangedFile << unsigned_ << true;
    QTest::newRow("signed link out of the bundle") << Tamper::LinkOut << unsigned_ << true;
    QTest::newRow("no app at top level") << Tamper::NoApp << unsigned_ << true;
}

void TestUpdateCheck::tamperMatrix()
{
    QFETCH(Tamper, tamper);
    QFETCH(QString, message);
    QFETCH(bool, fetches);

    UpdateFixture f;
    const QString stage = f.stageSignedBundle(QStringLiteral("2.5.0"));
    QVERIFY(!stage.isEmpty());
    const QString app = stage + QStringLiteral("/Ostrel VPN.app");
    const auto resign = [&](const QByteArray &pem, const QString &id, const QString &team) {
        QVERIFY(BundleSigner::sign(app, pem, id, team));
    };
    switch (tamper) {
    case Tamper::OtherKey:
        resign(BundleSigner::generateKeyPair().privatePem, UpdateKit::identifier, UpdateKit::team);
        break;
    case Tamper::OtherIdentifier:
        resign(f.key.privatePem, QStringLiteral("com.other.vpn"), UpdateKit::team);
        break;
    case Tamper::OtherTeam:
        resign(f.key.privatePem, UpdateKit::identifier, QStringLiteral("OTHERTEAM"));
        break;
    case Tamper::ExtraFile:
        QVERIFY(UpdateKit::writeFile(app + QStringLiteral("/Contents/MacOS/helper"), "#!/bin/sh\n", true));
        break;
    case Tamper::MissingFile:
        QVERIFY(QFile::remove(app + QStringLiteral("/Contents/Resources/notes.txt")));
        break;
    case Tamper::ChangedFile:
        QVERIFY(UpdateKit::writeFile(app + QStringLiteral("/Contents/MacOS/ostrel-vpn"),
                                     "#!/bin/sh\nrm -rf ~\n", true));
        break;
    case Tamper::LinkOut: {
        // The manifest lists the link itself and is correctly signed: the link still may not leave.
        auto contents = BundleSignature::scan(app);
        QVERIFY(contents);
        QVERIFY(QFile::link(QStringLiteral("/etc"), app + QStringLiteral("/Contents/Resources/config")));
        contents->links.insert(QStringLiteral("Contents/Resources/config"), QStringLiteral("/etc"));
        QVERIFY(BundleSigner::writeSignature(
            app, BundleSignature::manifest(UpdateKit::identifier, UpdateKit::team, *contents),
            f.key.privatePem));
        break;
    }
    case Tamper::NoApp:
        QVERIFY(QFile::rename(app, stage + QStringLiteral("/Ostrel VPN.bundle")));
        break;
    default:
        break;
    }

    QByteArray image = UpdateKit::tarOf(stage);
    QVERIFY(!image.isEmpty());
    QJsonObject release = f.release(image);
    switch (tamper) {
    case Tamper::UpperCaseDigest:
        release["sha256"] = release["sha256"].toString().toUpper();
        break;
    case Tamper::BitFlip:
        image[image.size() / 2] = char(image.at(image.size() / 2) ^ 0x10);
        break;
    case Tamper::WrongSize:
        release["size"] = image.size() + 1;
        break;
    case Tamper::Http:
        release["url"] = QStringLiteral("http://127.0.0.1/downloads/OstrelVPN-2.5.0.tar.gz");
        break;
    case Tamper::ForeignHost:
        release["url"] = QStringLiteral("https://downloads.example.com/downloads/OstrelVPN-2.5.0.tar.gz");
        break;
    case Tamper::SizeZero:
        release["size"] = 0;
        break;
    case Tamper::SizeTooLarge:
        release["size"] = QStringLiteral("314572801");
        break;
    case Tamper::Digest63:
        release["sha256"] = release["sha256"].toString().left(63);
        break;
    default:
        break;
    }
    f.serveFeed(release);
    f.serveImage(image);
    UpdateKit::writeFile(f.updatesDir() + QStringLiteral("/OstrelVPN-2.1.0.tar.gz"), "older download");

    QCOMPARE(f.check(), message);
    QCOMPARE(f.imageFetches(), fetches ? 1 : 0);
    const bool accepted = message == QLatin1String("Update ready");
    QCOMPARE(f.updater->readyApp(),
             accepted ? f.unpackPath() + QStringLiteral("/Ostrel VPN.app") : QString());
    QCOMPARE(QFileInfo::exists(f.archivePath()), accepted);
    QCOMPARE(QFileInfo::exists(f.unpackPath()), accepted);
    // A rejected release object deletes nothing; a fetch clears other versions first.
    QCOMPARE(QFileInfo::exists(f.updatesDir() + QStringLiteral("/OstrelVPN-2.1.0.tar.gz")), !fetches);
    if (accepted) {
        QCOMPARE(f.updater->readyVersion(), QStringLiteral("2.5.0"));
        QCOMPARE(f.fake.alerts.shown.size(), 1);
    } else {
        QCOMPARE(f.fake.alerts.shown.size(), 0);
    }
}

void TestUpdateCheck::hostileBundleIsRefusedPromptly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("Info.plist links to /dev/zero") << "zero";
    QTest::newRow("Info.plist is a FIFO") << "fifo";
    QTest::newRow("Info.plist links out of the bundle") << "out";
    QTest::newRow("a listed FIFO among the resources") << "resource-fifo";
}

void TestUpdateCheck::hostileBundleIsRefusedPromptly()
{
    // Correctly signed by the right key: the signed list itself names the hostile entry.
    QFETCH(QString, kind);
    UpdateFixture f;
    const QString app = f.stageSignedBundle(QStringLiteral("2.5.0")) + QStringLiteral("/Ostrel VPN.app");
    auto contents = BundleSignature::scan(app);
    QVERIFY(contents);
    const QString rel = kind == QLatin1String("resource-fifo") ? QStringLiteral("Contents/Resources/notes.txt")
                                                               : QStringLiteral("Contents/Info.plist");
    const QString path = app + QLatin1Char('/') + rel;
    const QByteArray goodPlist = [&] {
        QFile plist(app + QStringLiteral("/Contents/Info.plist"));
        return plist.open(QIODevice::ReadOnly) ? plist.readAll() : QByteArray();
    }();
    QVERIFY(QFile::remove(path));
    if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        contents->files.remove(rel);
        contents->links.insert(rel, QStringLiteral("/dev/zero"));
    } else if (kind == QLatin1String("out")) {
        QVERIFY(UpdateKit::writeFile(f.temp.path() + QStringLiteral("/outside.plist"), goodPlist));
        QVERIFY(QFile::link(QStringLiteral("../../../outside.plist"), path));
        contents->files.remove(rel);
        contents->links.insert(rel, QStringLiteral("../../../outside.plist"));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    }
    QVERIFY(BundleSigner::writeSignature(
        app, BundleSignature::manifest(UpdateKit::identifier, UpdateKit::team, *contents), f.key.privatePem));

    // On its own thread, so a verifier that blocks or runs away fails here instead of hanging.
    auto done = std::make_shared<std::atomic<int>>(-1);
    const BundleSignature::Requirement requirement{UpdateKit::identifier, UpdateKit::team, f.key.publicKey};
    std::thread([done, app, requirement] { *done = BundleSignature::verify(app, requirement) ? 1 : 0; })
        .detach();
    QVERIFY2(QTest::qWaitFor([&] { return *done >= 0; }, 10000), "the verifier did not come back");
    QCOMPARE(done->load(), 0);
    QVERIFY(!f.updater->verifySignature(app));
}

void TestUpdateCheck::unpackShellThatCannotStartKeepsTheArchive()
{
    UpdateFixture f;
    OstrelUpdater::Environment env;
    env.updatesDirectory = f.updatesDir();
    env.runInBackground = [](std::function<void()> work) { work(); };
    env.shell = f.temp.path() + QStringLiteral("/no-such-shell");
    f.updater = std::make_unique<OstrelUpdater>(f.fake.platform, f.session.get(), nullptr, env);
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.serveImage(image);
    QCOMPARE(f.check(), QStringLiteral("The update could not be unpacked"));
    QVERIFY(QFileInfo::exists(f.archivePath()));
    QVERIFY(f.updater->readyApp().isEmpty());
}

void TestUpdateCheck::verifiedUpdateIsReusedWithoutFetch()
{
    UpdateFixture f;
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.serveImage(image);
    f.fake.alerts.answer = 1; // "Later"
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QCOMPARE(f.imageFetches(), 1);

    // A later check (a new process, too) finds the unpacked update, verifies it again and offers it.
    f.updater = std::make_unique<OstrelUpdater>(f.fake.platform, f.session.get(), nullptr, [&] {
        OstrelUpdater::Environment env;
        env.updatesDirectory = f.updatesDir();
        env.runInBackground = [](std::function<void()> work) { work(); };
        env.hostWindow = [&] { return &f.window; };
        return env;
    }());
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QCOMPARE(f.imageFetches(), 1);
    QCOMPARE(f.fake.alerts.shown.size(), 2);

    // Once the unpacked copy no longer verifies, it is fetched again.
    QVERIFY(UpdateKit::writeFile(
        f.unpackPath() + QStringLiteral("/Ostrel VPN.app/Contents/Resources/notes.txt"), "changed"));
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QCOMPARE(f.imageFetches(), 2);
}

void TestUpdateCheck::secondCheckWhileOneRunsIsTurnedAway()
{
    UpdateFixture f;
    f.fake.http.hold("GET", QStringLiteral("/api/app/macos/latest"));
    QStringList first;
    QStringList second;
    f.updater->checkNow([&](const QString &m) { first << m; });
    f.updater->checkNow([&](const QString &m) { second << m; });
    QVERIFY(first.isEmpty() && second.isEmpty()); // never inside the call
    f.fake.settle();
    QCOMPARE(second, QStringList{QStringLiteral("Already checking for updates")});
    QVERIFY(first.isEmpty());
    QVERIFY(f.updater->isRunning());
    QCOMPARE(f.fake.http.requests.size(), 1);

    QVERIFY(f.fake.http.release(FakeHttp::json(200, {})));
    f.fake.settle();
    QCOMPARE(first, QStringList{QStringLiteral("You're up to date")});
    QCOMPARE(second.size(), 1);
    QVERIFY(!f.updater->isRunning());
}

void TestUpdateCheck::scheduleRunsAfter30SecondsThenHourly()
{
    UpdateFixture f;
    f.fake.http.on("GET", QStringLiteral("/api/app/macos/latest"), FakeHttp::json(200, {}));
    f.updater->start();
    f.updater->start();
    f.fake.time.advance(29999);
    QCOMPARE(f.fake.http.requests.size(), 0);
    f.fake.time.advance(1);
    QCOMPARE(f.fake.http.requests.size(), 1);
    f.fake.time.advance(3600000 - 30000 - 1);
    QCOMPARE(f.fake.http.requests.size(), 1);
    f.fake.time.advance(1);
    QCOMPARE(f.fake.http.requests.size(), 2);
    f.fake.time.advance(3600000);
    QCOMPARE(f.fake.http.requests.size(), 3);
}

void TestUpdateCheck::oversizedDownloadIsCut()
{
    // A server that sends more than the feed announced is stopped, not followed to the end.
    UpdateFixture f;
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.fake.http.hold("GET", QString::fromLatin1(UpdateFixture::imageUrl));
    QString message;
    f.updater->checkNow([&](const QString &m) { message = m; });
    f.fake.settle();
    QCOMPARE(f.fake.http.pendingCount(), 1);
    // The fake reports no progress itself; the real client does. Cancelling is what the cut does.
    HttpResponse cancelled;
    cancelled.cancelled = true;
    QVERIFY(f.fake.http.release(cancelled));
    f.fake.settle();
    QCOMPARE(message, QStringLiteral("Update could not be downloaded"));
    QVERIFY(!QFileInfo::exists(f.archivePath()));
}

void TestUpdateCheck::prompt_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QJsonValue>("minimum");
    QTest::addColumn<QJsonValue>("notes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("buttons");

    const QString optional = QStringLiteral(
        "The update is downloaded. Ostrel VPN will disconnect the VPN, install it and open again.");
    const QString required = QStringLiteral(
        "This version of Ostrel VPN is no longer supported. Install the update to keep using the VPN.");
    const QStringList both{QStringLiteral("Install update"), QStringLiteral("Later")};
    const QStringList only{QStringLiteral("Install update")};
    QTest::newRow("optional with notes")
        << "2.5.0" << QJsonValue() << QJsonValue(" \n Faster connects.\n ")
        << "Update ready: Ostrel VPN 2.5.0" << optional + "\n\nFaster connects." << both;
    QTest::newRow("minimum above running") << "2.5.0" << QJsonValue("2.4.1") << QJsonValue()
                                           << "Update required: Ostrel VPN 2.5.0" << required << only;
    QTest::newRow("minimum equal to running") << "2.5.0" << QJsonValue("2.4.0.57") << QJsonValue()
                                              << "Update ready: Ostrel VPN 2.5.0" << optional << both;
    QTest::newRow("white-space notes, four-part version")
        << "2.5.0.61" << QJsonValue(7) << QJsonValue(" \n\t ") << "Update ready: Ostrel VPN 2.5.0" << optional
        << both;
}

void TestUpdateCheck::prompt()
{
    QFETCH(QString, version);
    QFETCH(QJsonValue, minimum);
    QFETCH(QJsonValue, notes);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QStringList, buttons);

    UpdateFixture f;
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(version));
    QJsonObject release = f.release(image, version);
    release.remove(QStringLiteral("notes"));
    if (!minimum.isUndefined() && !minimum.isNull())
        release.insert(QStringLiteral("minSupportedVersion"), minimum);
    if (!notes.isUndefined() && !notes.isNull())
        release.insert(QStringLiteral("notes"), notes);
    f.serveFeed(release);
    f.serveImage(image);
    f.fake.alerts.answer = -1;
    QCOMPARE(f.check(), QStringLiteral("Update ready"));

    QCOMPARE(f.fake.alerts.shown.size(), 1);
    const AlertRequest shown = f.fake.alerts.shown.first();
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.buttons, buttons);
    QCOMPARE(shown.sheetParent, &f.window);
    QCOMPARE(f.updater->updateRequired(), buttons.size() == 1);
    QVERIFY(f.updater->isPrompting());
    QVERIFY(f.fake.alerts.answerPending(buttons.size() == 1 ? 0 : 1));
    QVERIFY(!f.updater->isPrompting());
    QCOMPARE(f.started.size(), buttons.size() == 1 ? 1 : 0);
}

void TestUpdateCheck::promptWhileShowingDoesNothing()
{
    UpdateFixture f;
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.serveImage(image);
    f.fake.alerts.answer = -1;
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QVERIFY(!f.updater->promptIfReady());
    // The next hourly check finds the sheet still up: no second sheet.
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QCOMPARE(f.fake.alerts.shown.size(), 1);
    QVERIFY(f.fake.alerts.answerPending(1));
    QVERIFY(f.updater->promptIfReady());
    QCOMPARE(f.fake.alerts.shown.size(), 2);
}

void TestUpdateCheck::install_data()
{
    QTest::addColumn<QString>("folder"); // where the running bundle lies; empty: a writable temp folder
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<int>("disconnects");
    QTest::addColumn<int>("terminations");

    QTest::newRow("writable folder") << QString() << true << QString() << 1 << 1;
    QTest::newRow("script cannot start") << QString() << false << "The update could not start" << 1 << 0;
    QTest::newRow("folder not writable") << "/proc" << true << "Finish the update in Finder" << 0 << 0;
}

void TestUpdateCheck::install()
{
    QFETCH(QString, folder);
    QFETCH(bool, startSucceeds);
    QFETCH(QString, alert);
    QFETCH(int, disconnects);
    QFETCH(int, terminations);

    UpdateFixture f;
    if (!folder.isEmpty()) {
        f.fake.bundle.bundlePath = folder + QStringLiteral("/Ostrel VPN.app");
        f.fake.bundle.executablePath =
            f.fake.bundle.bundlePath + QStringLiteral("/Contents/MacOS/ostrel-vpn");
    }
    f.startSucceeds = startSucceeds;
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.serveImage(image);
    f.fake.alerts.answer = -1;
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    f.fake.alerts.answer = 0;
    QVERIFY(f.fake.alerts.answerPending(0)); // "Install update"
    f.fake.settle();

    QCOMPARE(f.disconnects, disconnects);
    if (folder.isEmpty()) {
        QCOMPARE(f.started.size(), 1);
        QCOMPARE(f.started.first(),
                 QStringList{"/bin/sh"} +
                     OstrelUpdater::installArguments(4242, f.fake.bundle.bundlePath, f.updater->readyApp(),
                                                     QStringLiteral("Contents/MacOS/ostrel-vpn")));
        // No probe file is left behind.
        QCOMPARE(QDir(f.temp.path() + QStringLiteral("/Applications"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Ostrel VPN.app")});
    } else {
        QVERIFY(f.started.isEmpty());
    }
    QCOMPARE(f.fake.alerts.shown.size(), alert.isEmpty() ? 1 : 2);
    if (!alert.isEmpty())
        QCOMPARE(f.fake.alerts.shown.last().title, alert);
    if (folder == QLatin1String("/proc")) {
        QCOMPARE(f.fake.alerts.shown.last().text,
                 QStringLiteral(
                     "Ostrel VPN can't replace itself in /proc. Quit Ostrel VPN, then drag the new Ostrel "
                     "VPN from the Finder window into Applications and choose Replace."));
        QCOMPARE(f.fake.alerts.shown.last().buttons, QStringList{QStringLiteral("Show update")});
        QCOMPARE(f.fake.workspace.revealed, QStringList{f.updater->readyApp()});
    }

    // The app quits 1.5 seconds after the script started, not before.
    f.fake.time.advance(1499);
    QCOMPARE(f.terminations, 0);
    f.fake.time.advance(1);
    QCOMPARE(f.terminations, terminations);
    QCOMPARE(f.updater->readyApp().isEmpty(), false);
}

QTEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
