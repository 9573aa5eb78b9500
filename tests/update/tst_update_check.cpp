// The release-feed check end to end over fakes: feed outcomes and their messages, the tamper
// matrix of images and bundles, reuse of a verified update, the prompt, and the install hand-off.
#include "updatefixture.h"

#include "update/bundlesignature.h"

#include "platform/alertpresenter.h"
#include "platform/clock.h"
#include "platform/httpclient.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QDialog>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <thread>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(QJsonObject)

namespace {

// Each value is one way to spoil an otherwise good release, and tamperMatrix applies them at
// different moments. OlderBundle acts when the bundle is staged, the signing and file cases act on
// the staged bundle before it is packed, and the rest alter the image bytes or the release object
// afterwards. None and UpperCaseDigest must still be accepted.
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
    OlderBundle,
};

// Holds image downloads and lets the test report their progress, as the real client does.
class ProgressHttp final : public HttpClient
{
public:
    // The dispatcher is borrowed, not owned, and has to outlive this client because cancel posts
    // to it.
    explicit ProgressHttp(Dispatcher *dispatcher) : m_dispatcher(dispatcher) {}
    // Keeps both callbacks of a started download, so a test can call progress by hand with
    // whatever byte counts it wants.
    struct Download
    {
        HttpTaskId id;
        HttpRequest request;
        QString file;
        Progress progress;
        Completion done;
    };
    // Stays set after a cancel, so a test can still deliver late progress. A second download would
    // overwrite it.
    std::optional<Download> pending;
    // Records each cancel call, repeated ones included, so a test can tell one cut from two.
    QList<HttpTaskId> cancelled;

    // Drops the completion without calling it: a request sent through here would never finish, so
    // this client serves for downloads only.
    HttpTaskId send(const HttpRequest &, Completion) override { return 0; }
    HttpTaskId download(const HttpRequest &request, const QString &filePath, Progress progress,
                        Completion done) override
    {
        // Leaves a partial file on disk before any progress is reported, so a test can check that
        // the updater clears it away after a cut.
        UpdateKit::writeFile(filePath, "part of an image");
        // The fixed id is enough because one download is held at a time. It differs from the 0
        // that send returns.
        pending = Download{7, request, filePath, std::move(progress), std::move(done)};
        return pending->id;
    }
    // The cancelled response is posted rather than called directly. The updater may cancel from
    // inside a progress callback, and its completion must not run until that call has unwound and
    // the dispatcher gets its turn.
    void cancel(HttpTaskId id) override
    {
        cancelled.append(id);
        if (pending && pending->id == id) {
            HttpResponse r;
            r.cancelled = true;
            m_dispatcher->post([done = pending->done, r] { done(r); });
        }
    }

private:
    Dispatcher *m_dispatcher;
};

// Plain HTTP on loopback: answers every request with a redirect to location, or with 200 and a
// short body when location is empty. Counts connections.
class RedirectServer : public QObject
{
public:
    // Listens as soon as it is built, with no port given, so the system picks a free one and tests
    // cannot collide on a fixed number.
    explicit RedirectServer(const QByteArray &location) : m_location(location)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained until it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Counted when the connection is accepted, before any request is read, so even a
                // client that connects and sends nothing shows up.
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The blank line ends the request head. A chunk without it is consumed, and
                    // the answer waits for a later chunk.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray answer =
                        m_location.isEmpty()
                            ? QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nimage")
                            : "HTTP/1.1 302 Found\r\nLocation: " + m_location +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    socket->write(answer);
                    // Closes only after the bytes just queued by write have gone out, so the
                    // client gets the whole answer.
                    socket->disconnectFromHost();
                });
                // The server is the socket's parent and would keep it until its own end; this
                // frees each socket once its connection is over.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections = 0;

private:
    QByteArray m_location;
    QTcpServer m_server;
};

} // namespace
// The macro has to stand at global scope, outside the unnamed namespace, and before Tamper is used
// as a test table column.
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
    void imageListingIsJudgedBeforeUnpacking_data();
    void imageListingIsJudgedBeforeUnpacking();
    void stopEndsAnUnpackPromptly();
    void versionTextIsChecked_data();
    void versionTextIsChecked();
    void imageRedirectIsNotFollowed();
    void feedTextIsShownAsPlainText();
    void unpackShellThatCannotStartKeepsTheArchive();
    void verifiedUpdateIsReusedWithoutFetch();
    void secondCheckWhileOneRunsIsTurnedAway();
    void scheduleRunsAfter30SecondsThenHourly();
    void oversizedDownloadIsCut();
    void prompt_data();
    void prompt();
    void promptWhileShowingDoesNothing();
    void promptGoesToTheMainWindowElseTheFirst();
    void promptEndsWithItsWindow();
    void packagedBuildNeverUpdatesItself();
    void install_data();
    void install();
};

void TestUpdateCheck::feedOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("emptiesFolder"); // of other versions' files

    // Well formed on purpose: https, a non-zero size and a digest of 64 hex digits. It passes the
    // checks on the release object, so the failure in the last row comes from the fetch itself.
    const QJsonObject newer{{"version", "2.5.0"},
                            {"url", "https://127.0.0.1/downloads/missing.tar.gz"},
                            {"size", 10},
                            {"sha256", QString(64, QLatin1Char('a'))}};
    // Status 0 is this table's mark for a request that got no response at all. Without a usable
    // answer from the feed, the updates folder is left alone.
    QTest::newRow("transport error") << 0 << QJsonObject() << "Could not check for updates" << false;
    // The body holds a perfectly good newer release, so the row shows that the status decides
    // before the body is looked at.
    QTest::newRow("server error") << 500 << QJsonObject{{"data", newer}} << "Could not check for updates"
                                  << false;
    // The version stands beside "data" instead of inside it, so even 9.0.0 must not count as an
    // offer.
    QTest::newRow("no data") << 200 << QJsonObject{{"version", "9.0.0"}} << "You're up to date" << true;
    QTest::newRow("version not text")
        << 200 << QJsonObject{{"data", QJsonObject{{"version", 9}}}} << "You're up to date" << true;
    QTest::newRow("equal") << 200 << QJsonObject{{"data", QJsonObject{{"version", "2.4.0.57"}}}}
                           << "You're up to date" << true;
    // 2.4.0 has no fourth part to set against build 57, and it must not be taken as newer than
    // 2.4.0.57.
    QTest::newRow("three parts below build")
        << 200 << QJsonObject{{"data", QJsonObject{{"version", "2.4.0"}}}} << "You're up to date" << true;
    // The third part settles nothing here: 3 is below 4 in the second part, so the larger 9 and 99
    // after it must not make this version newer.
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
    // A leftover of a version that is neither running nor offered. Whether it survives shows if
    // the check got as far as clearing the folder.
    UpdateKit::writeFile(f.updatesDir() + QStringLiteral("/OstrelVPN-2.1.0.tar.gz"), "old download");
    // The status column picks the route's answer: 0 gives a transport error, any other value a
    // JSON response with that status.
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
    // The session has to be saved before the check, since the bearer token in the request is
    // expected to come from it.
    f.session->saveLoginSession(QJsonObject{{"accessToken", "tok-1"}, {"expiresIn", 3600}});
    f.fake.http.on("GET", QStringLiteral("/api/app/macos/latest"), FakeHttp::json(200, {}));
    // The region is dropped, so fr-CA is sent as lang=fr. The second check uses de-DE, which is
    // expected to fall back to lang=en.
    f.language = QStringLiteral("fr-CA");
    QCOMPARE(f.check(), QStringLiteral("You're up to date"));
    f.language = QStringLiteral("de-DE");
    QCOMPARE(f.check(), QStringLiteral("You're up to date"));

    // One route answers both checks, so the two requests can be compared by index, French first.
    QCOMPARE(f.fake.http.requests.size(), 2);
    const HttpRequest fr = f.fake.http.requests.at(0);
    QCOMPARE(fr.url.toString(),
             QStringLiteral("https://api.test/api/app/macos/latest?channel=stable&current=2.4.0.57&lang=fr"));
    QCOMPARE(fr.header("Authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(fr.timeoutMs, 20000);
    QVERIFY(f.fake.http.requests.at(1).url.toString().endsWith(QLatin1String("&lang=en")));
}

// The three refusals mark three stages. "Rejected" comes from the release object alone, so nothing
// is fetched; "damaged" comes from comparing the fetched bytes with the announced size and digest;
// "not signed" comes after the image matched both. The fetches column pins the first stage apart
// from the other two.
void TestUpdateCheck::tamperMatrix_data()
{
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fetches");

    const QString rejected = QStringLiteral("The update was rejected");
    const QString damaged = QStringLiteral("The update file was damaged and has been removed");
    const QString unsigned_ = QStringLiteral("The update is not signed by Ostrel and was removed");
    QTest::newRow("untouched") << Tamper::None << "Update ready" << true;
    // Hex digits mean the same in either case, so this row is a harmless change that must still
    // pass.
    QTest::newRow("upper-case digest") << Tamper::UpperCaseDigest << "Update ready" << true;
    QTest::newRow("bit flip in the image") << Tamper::BitFlip << damaged << true;
    QTest::newRow("wrong size") << Tamper::WrongSize << damaged << true;
    QTest::newRow("http") << Tamper::Http << rejected << false;
    QTest::newRow("foreign host") << Tamper::ForeignHost << rejected << false;
    QTest::newRow("size 0") << Tamper::SizeZero << rejected << false;
    // 300 MiB is 314572800 bytes, so 314572801 is the smallest size over that limit.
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
    QTest::newRow("signed older bundle announced as newer") << Tamper::OlderBundle << unsigned_ << true;
}

void TestUpdateCheck::tamperMatrix()
{
    QFETCH(Tamper, tamper);
    QFETCH(QString, message);
    QFETCH(bool, fetches);

    UpdateFixture f;
    // A genuine older build, correctly signed, announced as 2.5.0: a downgrade.
    const QString stage =
        f.stageSignedBundle(tamper == Tamper::OlderBundle ? QStringLiteral("0.9.0") : QStringLiteral("2.5.0"));
    QVERIFY(!stage.isEmpty());
    const QString app = stage + QStringLiteral("/Ostrel VPN.app");
    // Replaces the bundle's signature with a complete new one. The cases that change files do not
    // call it, so there the old signature no longer matches the content.
    const auto resign = [&](const QByteArray &pem, const QString &id, const QString &team) {
        QVERIFY(BundleSigner::sign(app, pem, id, team));
    };
    // These changes happen before the image is packed, so the size and digest announced later fit
    // the spoilt bundle. The refusal then has to come from the signature or bundle check and not
    // from the digest.
    switch (tamper) {
    case Tamper::OtherKey:
        // A fresh key with the right identifier and team: the signature is valid in itself, and
        // only the key is wrong.
        resign(BundleSigner::generateKeyPair().privatePem, UpdateKit::identifier, UpdateKit::team);
        break;
    case Tamper::OtherIdentifier:
        resign(f.key.privatePem, QStringLiteral("com.other.vpn"), UpdateKit::team);
        break;
    case Tamper::OtherTeam:
        resign(f.key.privatePem, UpdateKit::identifier, QStringLiteral("OTHERTEAM"));
        break;
    case Tamper::ExtraFile:
        // Written after signing, so the manifest does not know the file although every listed file
        // is still intact.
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
        // Only the name of the top-level folder changes; the signed content inside it stays as it
        // was.
        QVERIFY(QFile::rename(app, stage + QStringLiteral("/Ostrel VPN.bundle")));
        break;
    default:
        break;
    }

    QByteArray image = UpdateKit::tarOf(stage);
    QVERIFY(!image.isEmpty());
    // Describes the image while it is still intact, so a bit flipped below no longer agrees with
    // the announced digest.
    QJsonObject release = f.release(image);
    // These cases leave the bundle and its signature good and alter only what is announced or what
    // is sent.
    switch (tamper) {
    case Tamper::UpperCaseDigest:
        release["sha256"] = release["sha256"].toString().toUpper();
        break;
    case Tamper::BitFlip:
        // Flips a single bit in the middle byte. The length stays the same, so the size check
        // passes and the digest has to catch it.
        image[image.size() / 2] = char(image.at(image.size() / 2) ^ 0x10);
        break;
    case Tamper::WrongSize:
        // One byte more than is served, with the digest still right, so the size comparison alone
        // must refuse it.
        release["size"] = image.size() + 1;
        break;
    case Tamper::Http:
        // Only the scheme differs from an acceptable address, and that must be enough to refuse
        // before any request for the image.
        release["url"] = QStringLiteral("http://127.0.0.1/downloads/OstrelVPN-2.5.0.tar.gz");
        break;
    case Tamper::ForeignHost:
        // The scheme and path are fine here; only the host is not the expected one.
        release["url"] = QStringLiteral("https://downloads.example.com/downloads/OstrelVPN-2.5.0.tar.gz");
        break;
    case Tamper::SizeZero:
        release["size"] = 0;
        break;
    case Tamper::SizeTooLarge:
        // Given as text rather than as a number, so the upper limit has to hold for a size in that
        // form too.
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
    // The app is looked for under the unpack folder by name, so an accepted update has a fixed
    // path that the install step can use.
    QCOMPARE(f.updater->readyApp(),
             accepted ? f.unpackPath() + QStringLiteral("/Ostrel VPN.app") : QString());
    // After a refusal neither the archive nor the unpacked folder may remain, or a later check
    // could come across them.
    QCOMPARE(QFileInfo::exists(f.archivePath()), accepted);
    QCOMPARE(QFileInfo::exists(f.unpackPath()), accepted);
    // A rejected release object deletes nothing; a fetch clears other versions first.
    QCOMPARE(QFileInfo::exists(f.updatesDir() + QStringLiteral("/OstrelVPN-2.1.0.tar.gz")), !fetches);
    if (accepted) {
        QCOMPARE(f.updater->readyVersion(), QStringLiteral("2.5.0"));
        // An accepted update prompts at once within the same check, and a refused one shows no
        // alert at all.
        QCOMPARE(f.fake.alerts.shown.size(), 1);
    } else {
        QCOMPARE(f.fake.alerts.shown.size(), 0);
    }
}

// These entries would make a careless verifier hang, read without end or leave the bundle, so the
// test limits the time as well as checking the answer.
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
    // Taken while the bundle is still good. The branches below edit this list, and the signature
    // is then made over the edited list.
    auto contents = BundleSignature::scan(app);
    QVERIFY(contents);
    const QString rel = kind == QLatin1String("resource-fifo") ? QStringLiteral("Contents/Resources/notes.txt")
                                                               : QStringLiteral("Contents/Info.plist");
    const QString path = app + QLatin1Char('/') + rel;
    // Read before the file is removed, because the "out" row needs a good plist to place outside
    // the bundle.
    const QByteArray goodPlist = [&] {
        QFile plist(app + QStringLiteral("/Contents/Info.plist"));
        return plist.open(QIODevice::ReadOnly) ? plist.readAll() : QByteArray();
    }();
    QVERIFY(QFile::remove(path));
    // Reading /dev/zero never reaches an end, so a verifier that loads the whole plist through the
    // link would run away. The entry moves from files to links so that the manifest matches the
    // disk.
    if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        contents->files.remove(rel);
        contents->links.insert(rel, QStringLiteral("/dev/zero"));
    } else if (kind == QLatin1String("out")) {
        // The target is a genuine plist, so following the link would give plausible content. The
        // refusal must rest on where the link leads.
        QVERIFY(UpdateKit::writeFile(f.temp.path() + QStringLiteral("/outside.plist"), goodPlist));
        // The link lies in Contents, so the three steps up leave Contents, then the bundle, then
        // its stage folder.
        QVERIFY(QFile::link(QStringLiteral("../../../outside.plist"), path));
        contents->files.remove(rel);
        contents->links.insert(rel, QStringLiteral("../../../outside.plist"));
    } else {
        // The manifest still lists this path as a regular file. Opening a FIFO for reading
        // normally blocks until a writer comes, and none ever does here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    }
    QVERIFY(BundleSigner::writeSignature(
        app, BundleSignature::manifest(UpdateKit::identifier, UpdateKit::team, *contents), f.key.privatePem));

    // On its own thread, so a verifier that blocks or runs away fails here instead of hanging.
    auto done = std::make_shared<std::atomic<int>>(-1);
    const BundleSignature::Requirement requirement{UpdateKit::identifier, UpdateKit::team, f.key.publicKey};
    // All captures are by value, so the thread never touches locals of a test that has already
    // failed and returned.
    std::thread([done, app, requirement] { *done = BundleSignature::verify(app, requirement) ? 1 : 0; })
        .detach();
    QVERIFY2(QTest::qWaitFor([&] { return *done >= 0; }, 10000), "the verifier did not come back");
    QCOMPARE(done->load(), 0);
    // Reached only once the verifier has come back on its own thread, so the updater's own check
    // can now run on this one without a time limit.
    QVERIFY(!f.updater->verifySignature(app));
}

void TestUpdateCheck::unpackShellThatCannotStartKeepsTheArchive()
{
    UpdateFixture f;
    OstrelUpdater::Environment env;
    env.updatesDirectory = f.updatesDir();
    // Runs background work inside the call, so no worker thread is involved and check can return
    // the final message.
    env.runInBackground = [](std::function<void()> work) { work(); };
    // Nothing exists at this path, so the shell fails to start before it has looked at the image.
    env.shell = f.temp.path() + QStringLiteral("/no-such-shell");
    f.updater = std::make_unique<OstrelUpdater>(f.fake.platform, f.session.get(), nullptr, env);
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.serveImage(image);
    QCOMPARE(f.check(), QStringLiteral("The update could not be unpacked"));
    // A shell that cannot start says nothing about the image, so the archive is kept, unlike the
    // refusals in tamperMatrix, which remove it.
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
    // Still one image request, while the alert count of two shows that the update was offered
    // again.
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
    // Leaves the feed request open until release is called below, which keeps the first check
    // running for as long as the test needs.
    f.fake.http.hold("GET", QStringLiteral("/api/app/macos/latest"));
    QStringList first;
    QStringList second;
    f.updater->checkNow([&](const QString &m) { first << m; });
    f.updater->checkNow([&](const QString &m) { second << m; });
    // Callers may rely on the callback coming later, even for the check that is turned away and
    // has nothing to wait for.
    QVERIFY(first.isEmpty() && second.isEmpty()); // never inside the call
    f.fake.settle();
    QCOMPARE(second, QStringList{QStringLiteral("Already checking for updates")});
    QVERIFY(first.isEmpty());
    QVERIFY(f.updater->isRunning());
    // The check that was turned away must not have sent a request of its own.
    QCOMPARE(f.fake.http.requests.size(), 1);

    QVERIFY(f.fake.http.release(FakeHttp::json(200, {})));
    f.fake.settle();
    QCOMPARE(first, QStringList{QStringLiteral("You're up to date")});
    // The end of the first check must not call the second caller's callback again.
    QCOMPARE(second.size(), 1);
    QVERIFY(!f.updater->isRunning());
}

void TestUpdateCheck::scheduleRunsAfter30SecondsThenHourly()
{
    UpdateFixture f;
    f.fake.http.on("GET", QStringLiteral("/api/app/macos/latest"), FakeHttp::json(200, {}));
    f.updater->start();
    // A repeated start must not set up a second schedule; if it did, the request counts below
    // would double.
    f.updater->start();
    // At 29999 ms nothing has been sent, and one more millisecond brings the first check.
    f.fake.time.advance(29999);
    QCOMPARE(f.fake.http.requests.size(), 0);
    f.fake.time.advance(1);
    QCOMPARE(f.fake.http.requests.size(), 1);
    // This moves the clock to 3599999 ms after start. The next step reaches 3600000, so the hour
    // is counted from start and not from the first check at 30000. The third check then comes at
    // 7200000.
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
    // Uses the fixture's clock as dispatcher, so settle also delivers the completion that cancel
    // posts.
    ProgressHttp http(&f.fake.time);
    f.fake.platform.http = &http; // the image only; the feed still comes from the fake
    // The updater is built anew after the client is swapped, so that it works with the replaced
    // platform.
    f.rebuild(f.environment());
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    QString message;
    f.updater->checkNow([&](const QString &m) { message = m; });
    f.fake.settle();
    QVERIFY(http.pending);
    QCOMPARE(http.pending->request.url.toString(), QString::fromLatin1(UpdateFixture::imageUrl));

    http.pending->progress(image.size(), image.size());
    QVERIFY(http.cancelled.isEmpty()); // the announced size in full is fine
    // A total of -1 says that the length is unknown, so the cut has to rest on the bytes received
    // against the announced size.
    http.pending->progress(image.size() + 1, -1);
    QCOMPARE(http.cancelled, QList<HttpTaskId>{http.pending->id});
    http.pending->progress(image.size() + 65536, -1); // progress already queued: cut once
    QCOMPARE(http.cancelled.size(), 1);
    // Delivers the cancelled completion. Until then the check has not reported and its cleanup
    // cannot be judged.
    f.fake.settle();
    QCOMPARE(message, QStringLiteral("Update could not be downloaded"));
    QVERIFY(!QFileInfo::exists(f.archivePath()));
    QVERIFY(!QFileInfo::exists(http.pending->file));
}

// Every row but the first adds one thing to a correctly signed bundle's image, so the refusal can
// come only from the listing.
void TestUpdateCheck::imageListingIsJudgedBeforeUnpacking_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("accepted");
    // Limits lowered to 1 MiB and 20 entries; the signed bundle itself has 8.
    QTest::newRow("within the limits") << "" << true;
    QTest::newRow("file data past the cap") << "big" << false;
    QTest::newRow("more entries than allowed") << "many" << false;
    QTest::newRow("a FIFO") << "fifo" << false;
    QTest::newRow("a hard link") << "hardlink" << false;
    QTest::newRow("a link out of the image") << "linkout" << false;
    QTest::newRow("an absolute link") << "absolutelink" << false;
}

void TestUpdateCheck::imageListingIsJudgedBeforeUnpacking()
{
    QFETCH(QString, content);
    QFETCH(bool, accepted);

    UpdateFixture f;
    // A shell that notes which script it was asked to run, then runs it.
    const QString log = f.temp.path() + QStringLiteral("/shell.log");
    const QString shell = f.temp.path() + QStringLiteral("/logging-sh");
    // The updater's call has the form shell -c script name, which makes the third argument the
    // name given to the script. The log thus collects one name per run, in order, and exec then
    // passes the arguments on unchanged.
    QVERIFY(UpdateKit::writeFile(shell, "#!/bin/sh\necho \"$3\" >> '" + log.toUtf8() + "'\nexec /bin/sh \"$@\"\n",
                                 true));
    OstrelUpdater::Environment env = f.environment();
    env.shell = shell;
    env.unpackLimits.maxBytes = 1024 * 1024;
    env.unpackLimits.maxEntries = 20;
    f.rebuild(env);

    const QString stage = f.stageSignedBundle(QStringLiteral("2.5.0"));
    QVERIFY(!stage.isEmpty());
    // Beside the bundle, at the image's top level: the bundle's signature stays good.
    if (content == QLatin1String("big")) {
        // 2 MiB of zeros against a cap of 1 MiB. They compress to very little, so the size of the
        // download gives no hint of them.
        QVERIFY(UpdateKit::writeFile(stage + QStringLiteral("/zeros"), QByteArray(2 * 1024 * 1024, '\0')));
    } else if (content == QLatin1String("many")) {
        // 20 files on top of the bundle's 8 entries make 28, over the limit of 20.
        for (int i = 0; i < 20; ++i)
            QVERIFY(UpdateKit::writeFile(stage + QStringLiteral("/f%1").arg(i), "x"));
    } else if (content == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(stage + QStringLiteral("/pipe")).constData(), 0644), 0);
    } else if (content == QLatin1String("hardlink")) {
        // Gives Info.plist a second name in the same image, so that tar records one of the two as
        // a hard link to the other.
        QCOMPARE(::link(QFile::encodeName(stage + QStringLiteral("/Ostrel VPN.app/Contents/Info.plist")).constData(),
                        QFile::encodeName(stage + QStringLiteral("/plist")).constData()),
                 0);
    } else if (content == QLatin1String("linkout")) {
        // The relative target climbs above the image's top level, where the link itself lies.
        QVERIFY(QFile::link(QStringLiteral("../../../../etc"), stage + QStringLiteral("/etc")));
    } else if (content == QLatin1String("absolutelink")) {
        QVERIFY(QFile::link(QStringLiteral("/etc"), stage + QStringLiteral("/etc")));
    }
    const QByteArray image = UpdateKit::tarOf(stage);
    QVERIFY(!image.isEmpty());
    // Guards the test's own premise: if the image were large, a check on the download size could
    // refuse it and the listing would go untested.
    QVERIFY(image.size() < 64 * 1024); // small on the wire, whatever it declares
    f.serveFeed(f.release(image));
    f.serveImage(image);

    QCOMPARE(f.check(), accepted ? QStringLiteral("Update ready")
                                 : QStringLiteral("The update is not signed by Ostrel and was removed"));
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray ran = logFile.readAll();
    // The listing runs first and alone decides. For a refused image the unpack script must not
    // even have been started, so nothing from it reached the disk.
    QCOMPARE(ran, accepted ? QByteArray("ostrel-list\nostrel-unpack\n") : QByteArray("ostrel-list\n"));
    QCOMPARE(QFileInfo::exists(f.unpackPath()), accepted);
    // The working folder beside the final one has to be gone after success as well as after
    // refusal.
    QVERIFY(!QFileInfo::exists(f.unpackPath() + QStringLiteral(".unpacking")));
}

void TestUpdateCheck::stopEndsAnUnpackPromptly()
{
    // A shell that starts a long pipeline member and waits for it, like a slow extraction.
    QTemporaryDir temp;
    const QString pidFile = temp.path() + QStringLiteral("/pid");
    const QString shell = temp.path() + QStringLiteral("/slow-sh");
    // The first run starts a long sleep, notes its process id and waits for it. The test at the
    // top ends any further run at once, because the pid file then has content.
    QVERIFY(UpdateKit::writeFile(
        shell, "#!/bin/sh\n[ -s '" + pidFile.toUtf8() + "' ] && exit 1\nsleep 600 &\necho $! > '" + pidFile.toUtf8() +
                   "'\nwait\n",
        true));
    // The worker holds this by reference, so the thread has to be joined before the function ends.
    std::atomic<bool> stop{false};
    auto result = std::make_shared<std::atomic<int>>(-1);
    // unpack blocks until the shell ends or a stop is seen, so it needs a thread of its own while
    // this one raises the stop.
    std::thread worker([&, result] {
        *result = int(OstrelUpdater::unpack(shell, temp.path() + QStringLiteral("/image.tar.gz"),
                                            temp.path() + QStringLiteral("/out"), {}, stop));
    });
    // Waits for content rather than for the file, because the shell's redirection creates the file
    // empty before echo writes to it.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(pidFile).size() > 0; }, 10000));
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const pid_t sleeper = pid_t(f.readAll().trimmed().toInt());
    QVERIFY(sleeper > 0);
    QCOMPARE(result->load(), -1); // still running

    stop = true;
    // The sleep would last 600 seconds, so ending within 5 can only be the effect of the stop
    // request.
    const bool ended = QTest::qWaitFor([&] { return *result >= 0; }, 5000);
    if (!ended)
        ::kill(sleeper, SIGKILL); // let the worker go before failing
    worker.join();
    QVERIFY2(ended, "the unpack did not end on the stop request");
    // A stop is reported with the same result as a refused image.
    QCOMPARE(OstrelUpdater::Unpack(result->load()), OstrelUpdater::Unpack::Refused);
    // The whole pipeline ended, not only the shell.
    const auto alive = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(sleeper));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        return !stat.readAll().contains(") Z ");
    };
    QVERIFY(QTest::qWaitFor([&] { return !alive(); }, 5000));
}

// Three or four numeric parts pass and everything else is refused. The refused rows show what the
// text could do if it reached a path, a shell command or a label.
void TestUpdateCheck::versionTextIsChecked_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("three parts") << "2.5.0" << true;
    QTest::newRow("four parts") << "2.5.0.61" << true;
    QTest::newRow("into another folder") << "2.5.0/../../x" << false;
    QTest::newRow("parent folder") << ".." << false;
    QTest::newRow("shell syntax") << "2.5.0$(touch pwned)" << false;
    QTest::newRow("line break") << "2.5.0\n2.5.1" << false;
    // It begins with a valid version, so checking only the start of the text would let it through.
    QTest::newRow("markup") << "1.1.0<font size=7 color=red>SECURITY ALERT" << false;
    QTest::newRow("two parts") << "2.5" << false;
    QTest::newRow("five parts") << "2.5.0.1.2" << false;
    QTest::newRow("signed number") << "2.5.-1" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUpdateCheck::versionTextIsChecked()
{
    // The version names files and is shown to the user: only dotted numbers pass.
    QFETCH(QString, version);
    QFETCH(bool, accepted);
    UpdateFixture f;
    UpdateKit::writeFile(f.updatesDir() + QStringLiteral("/OstrelVPN-2.1.0.tar.gz"), "older download");
    QString message;
    // Calls download directly and so skips the feed's comparison with the running version. Texts
    // such as ".." reach the version check this way instead of ending as "You're up to date".
    f.updater->download(f.release("image", version), version,
                        [&](const std::optional<QString> &, const QString &m) { message = m; });
    f.fake.settle();
    f.fake.settle();
    // An accepted version goes on to one fetch attempt, which fails because no image is served.
    // The two messages therefore tell an accepted text from a refused one.
    QCOMPARE(f.imageFetches(), accepted ? 1 : 0);
    QCOMPARE(message, accepted ? QStringLiteral("Update could not be downloaded") // no image is served
                               : QStringLiteral("The update was rejected"));
    QCOMPARE(QFileInfo::exists(f.updatesDir() + QStringLiteral("/OstrelVPN-2.1.0.tar.gz")), !accepted);
    // Counts the whole folder. After a refusal only the planted file is there, so the odd version
    // text created nothing; after an accepted version the folder has been emptied.
    QCOMPARE(QDir(f.updatesDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), accepted ? 0 : 1);
}

void TestUpdateCheck::imageRedirectIsNotFollowed()
{
    // The image request asks for no redirects ...
    UpdateFixture f;
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.serveImage(image);
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QVERIFY(!f.fake.http.last(QString::fromLatin1(UpdateFixture::imageUrl)).followRedirects);

    // ... and the real client then takes a redirect to another host as the answer.
    RedirectServer other{QByteArray()};
    RedirectServer first("http://localhost:" + QByteArray::number(other.port()) + "/image");
    QtHttpClient http;
    QTemporaryDir temp;
    // Returns the final status, or -1 when no answer came within ten seconds.
    const auto fetch = [&](bool follow) {
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/image").arg(first.port()));
        request.followRedirects = follow;
        int status = -1;
        http.download(request, temp.path() + QStringLiteral("/image"), nullptr,
                      [&](const HttpResponse &r) { status = r.status; });
        return QTest::qWaitFor([&] { return status >= 0; }, 10000) ? status : -1;
    };
    // The 302 itself comes back as the result, and the count on the second server shows that it
    // was never contacted.
    QCOMPARE(fetch(false), 302);
    QCOMPARE(other.connections, 0);
    QCOMPARE(fetch(true), 200); // the same server pair is followed when allowed
    QCOMPARE(other.connections, 1);
}

void TestUpdateCheck::feedTextIsShownAsPlainText()
{
    // Release notes come from the feed: markup in them is shown, not rendered.
    UpdateFixture f;
    // The real presenter replaces the fake because the text format of actual widgets is what
    // matters here.
    QtAlertPresenter alerts;
    f.fake.platform.alerts = &alerts;
    f.rebuild(f.environment());
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    QJsonObject release = f.release(image);
    const QString notes = QStringLiteral("<font size=7 color=red>SECURITY ALERT</font> call <b>now</b>");
    release.insert(QStringLiteral("notes"), notes);
    f.serveFeed(release);
    f.serveImage(image);
    QCOMPARE(f.check(), QStringLiteral("Update ready"));

    // The box is found as a child of the fixture's window. It is still open although check has
    // returned, so showing it does not block.
    auto *box = f.window.findChild<QMessageBox *>();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Update ready: Ostrel VPN 2.5.0"));
    const auto labels = box->findChildren<QLabel *>();
    bool sawNotes = false;
    for (QLabel *label : labels) {
        if (label->text().isEmpty())
            continue;
        // The default format lets Qt guess from the text, and markup like this would then be
        // rendered. Every label with text has to be set to plain explicitly.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // The notes follow the fixed prompt text in the same label, so the test compares the end
        // of it.
        sawNotes = sawNotes || label->text().endsWith(notes);
    }
    // Without this the test would pass even if the notes were not shown at all.
    QVERIFY(sawNotes);
    box->close();
}

// The minimum and notes columns are raw JSON values, so a row can leave a key out with a null
// value or give it the wrong type.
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
    // The white space around the notes is trimmed, and what remains follows the text after an
    // empty line.
    QTest::newRow("optional with notes")
        << "2.5.0" << QJsonValue() << QJsonValue(" \n Faster connects.\n ")
        << "Update ready: Ostrel VPN 2.5.0" << optional + "\n\nFaster connects." << both;
    QTest::newRow("minimum above running") << "2.5.0" << QJsonValue("2.4.1") << QJsonValue()
                                           << "Update required: Ostrel VPN 2.5.0" << required << only;
    // Running exactly the minimum is still supported, so the update stays optional.
    QTest::newRow("minimum equal to running") << "2.5.0" << QJsonValue("2.4.0.57") << QJsonValue()
                                              << "Update ready: Ostrel VPN 2.5.0" << optional << both;
    // Three edge cases in one row: a minimum of 7 is not text and is ignored, blank notes add no
    // paragraph, and the title shows 2.5.0 for 2.5.0.61.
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
    // Removes whatever notes the fixture puts in, so that the row alone decides whether the key is
    // present.
    release.remove(QStringLiteral("notes"));
    if (!minimum.isUndefined() && !minimum.isNull())
        release.insert(QStringLiteral("minSupportedVersion"), minimum);
    if (!notes.isUndefined() && !notes.isNull())
        release.insert(QStringLiteral("notes"), notes);
    f.serveFeed(release);
    f.serveImage(image);
    // -1 leaves the alert open, which lets the test look at the prompting state before it answers
    // through answerPending.
    f.fake.alerts.answer = -1;
    QCOMPARE(f.check(), QStringLiteral("Update ready"));

    QCOMPARE(f.fake.alerts.shown.size(), 1);
    const AlertRequest shown = f.fake.alerts.shown.first();
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.buttons, buttons);
    QCOMPARE(shown.sheetParent, &f.window);
    // A single button means that there is no way to postpone, so the button count doubles as the
    // expected required flag.
    QCOMPARE(f.updater->updateRequired(), buttons.size() == 1);
    QVERIFY(f.updater->isPrompting());
    // Button 0 is "Install update" and 1 is "Later". The required row can only install, so it
    // alone starts the script.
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
    // Asking again while the sheet is up returns false and shows nothing.
    QVERIFY(!f.updater->promptIfReady());
    // The next hourly check finds the sheet still up: no second sheet.
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QCOMPARE(f.fake.alerts.shown.size(), 1);
    QVERIFY(f.fake.alerts.answerPending(1));
    // "Later" ends the prompt but keeps the verified update, so it can be offered again without
    // another check.
    QVERIFY(f.updater->promptIfReady());
    QCOMPARE(f.fake.alerts.shown.size(), 2);
}

void TestUpdateCheck::promptGoesToTheMainWindowElseTheFirst()
{
    UpdateFixture f;
    QWidget first;
    first.show();
    QWidget main;
    main.show();
    // The environment's lambda reads this variable by reference, so the test can take the main
    // window away later without a rebuild.
    QWidget *mainWindow = &main;
    OstrelUpdater::Environment env = f.environment();
    env.hostWindow = [&] { return mainWindow; };
    f.rebuild(env);
    // An alert of the app's own is the active window when the update arrives.
    QDialog other(&first);
    other.show();
    other.activateWindow();
    // The dialog must really be active, or the test would not show that the prompt ignores the
    // active window.
    QVERIFY(QTest::qWaitForWindowActive(&other));

    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.serveImage(image);
    f.fake.alerts.answer = -1;
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QCOMPARE(f.fake.alerts.shown.last().sheetParent, &main);

    QVERIFY(f.fake.alerts.answerPending(1)); // "Later"
    mainWindow = nullptr;                    // no main window (yet): the first one
    QVERIFY(f.updater->promptIfReady());
    QCOMPARE(f.fake.alerts.shown.last().sheetParent, &first);
}

void TestUpdateCheck::promptEndsWithItsWindow()
{
    // A sheet whose window goes never answers: the prompt must not stay up for good, or a
    // required update could never be offered again.
    UpdateFixture f;
    // On the heap because the test deletes it while its sheet is still open.
    auto *host = new QWidget;
    QPointer<QWidget> hostPointer(host);
    OstrelUpdater::Environment env = f.environment();
    // The QPointer turns null when the window is deleted, and from then on the updater is given
    // the fixture's window instead.
    env.hostWindow = [&]() -> QWidget * { return hostPointer ? hostPointer.data() : &f.window; };
    f.rebuild(env);
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    QJsonObject release = f.release(image);
    // 2.5.0 as the minimum is above the running version, which makes this update a required one.
    release.insert(QStringLiteral("minSupportedVersion"), QStringLiteral("2.5.0"));
    f.serveFeed(release);
    f.serveImage(image);
    f.fake.alerts.answer = -1;
    QCOMPARE(f.check(), QStringLiteral("Update ready"));
    QVERIFY(f.updater->isPrompting());

    delete host;
    // The prompt ends with the deletion itself; no settle is needed in between.
    QVERIFY(!f.updater->isPrompting());
    QVERIFY(f.updater->promptIfReady());
    QCOMPARE(f.fake.alerts.shown.size(), 2);
    QCOMPARE(f.fake.alerts.shown.last().sheetParent, &f.window);
    // A late answer from the sheet that went with its window changes nothing.
    QVERIFY(f.fake.alerts.answerPending(0));
    QVERIFY(f.updater->isPrompting());
    QVERIFY(f.started.isEmpty());
    QVERIFY(f.fake.alerts.answerPending(0)); // "Install update" on the sheet that is up
    QCOMPARE(f.started.size(), 1);
}

void TestUpdateCheck::packagedBuildNeverUpdatesItself()
{
    UpdateFixture f;
    OstrelUpdater::Environment env = f.environment();
    env.packaged = true;
    f.rebuild(env);
    // A valid newer release is on offer, so the silence below can only come from the packaged
    // flag.
    const QByteArray image = UpdateKit::tarOf(f.stageSignedBundle(QStringLiteral("2.5.0")));
    f.serveFeed(f.release(image));
    f.serveImage(image);

    f.updater->start();
    // Two hours would cover the checks at 30 seconds, one hour and two hours if the schedule were
    // running.
    f.fake.time.advance(2 * 3600 * 1000);
    QCOMPARE(f.check(), QStringLiteral("Your package manager keeps Ostrel VPN up to date"));
    QCOMPARE(f.fake.http.requests.size(), 0);
    QVERIFY(f.updater->readyApp().isEmpty());
    QVERIFY(!f.updater->promptIfReady());
    QCOMPARE(f.fake.alerts.shown.size(), 0);
}

// The counts show how far an install got: disconnects says that the VPN was taken down,
// terminations that the app was told to quit.
void TestUpdateCheck::install_data()
{
    QTest::addColumn<QString>("folder"); // where the running bundle lies; empty: a writable temp folder
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<int>("disconnects");
    QTest::addColumn<int>("terminations");

    QTest::newRow("writable folder") << QString() << true << QString() << 1 << 1;
    // The VPN is already disconnected when the script fails to start, but the app must stay open
    // to show the alert.
    QTest::newRow("script cannot start") << QString() << false << "The update could not start" << 1 << 0;
    // /proc takes no new files, not even from root, so this row holds whatever user runs the
    // tests. The VPN is left connected.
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
    // The bundle's place is set before the check, and the executable path moves with it so that
    // the two stay consistent.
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
    // The update prompt is answered by hand on the next line. This setting is for a second alert,
    // which then gets its first button at once.
    f.fake.alerts.answer = 0;
    QVERIFY(f.fake.alerts.answerPending(0)); // "Install update"
    f.fake.settle();

    QCOMPARE(f.disconnects, disconnects);
    if (folder.isEmpty()) {
        QCOMPARE(f.started.size(), 1);
        // The script gets the running bundle, the verified new app and the executable's path
        // inside the bundle.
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
    // One alert is the update prompt; a second appears only where the install could not go ahead
    // by itself.
    QCOMPARE(f.fake.alerts.shown.size(), alert.isEmpty() ? 1 : 2);
    if (!alert.isEmpty())
        QCOMPARE(f.fake.alerts.shown.last().title, alert);
    if (folder == QLatin1String("/proc")) {
        QCOMPARE(f.fake.alerts.shown.last().text,
                 QStringLiteral(
                     "Ostrel VPN can't replace itself in /proc. Quit Ostrel VPN, then drag the new Ostrel "
                     "VPN from the Finder window into Applications and choose Replace."));
        QCOMPARE(f.fake.alerts.shown.last().buttons, QStringList{QStringLiteral("Show update")});
        // "Show update" was pressed by the preset answer, and it reveals the verified app for the
        // user to drag over.
        QCOMPARE(f.fake.workspace.revealed, QStringList{f.updater->readyApp()});
    }

    // The app quits 1.5 seconds after the script started, not before.
    f.fake.time.advance(1499);
    QCOMPARE(f.terminations, 0);
    // In the two failing rows the count must still be 0 here, so no quit may be pending after a
    // failed start.
    f.fake.time.advance(1);
    QCOMPARE(f.terminations, terminations);
    // The verified update is kept whatever the outcome, so it remains available after a failed
    // install.
    QCOMPARE(f.updater->readyApp().isEmpty(), false);
}

// The tests use widgets, so the generated main has to create a QApplication. The moc output is
// included below because the class is declared in this source file and not in a header.
QTEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
