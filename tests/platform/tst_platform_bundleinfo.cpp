#include "platform/appconfig.h"
#include "platform/bundleinfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// moc does not read raw string literals, hence the plain ones.
const char kPlist[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n"
                      "<dict>\n"
                      "  <key>CFBundleIdentifier</key>\n"
                      "  <string>com.ostrel.vpn</string>\n"
                      "  <key>CFBundleURLTypes</key>\n"
                      "  <array>\n"
                      "    <dict>\n"
                      "      <key>CFBundleShortVersionString</key>\n"
                      "      <string>9.9.9</string>\n"
                      "    </dict>\n"
                      "    <string>loose</string>\n"
                      "  </array>\n"
                      "  <key>NSSupportsAutomaticTermination</key>\n"
                      "  <true/>\n"
                      "  <key>LSEnvironment</key>\n"
                      "  <dict>\n"
                      "    <key>CFBundleVersion</key>\n"
                      "    <string>nested</string>\n"
                      "  </dict>\n"
                      "  <key>CFBundleShortVersionString</key>\n"
                      "  <string>2.3.1</string>\n"
                      "  <key>CFBundleVersion</key>\n"
                      "  <string>231 &amp; more</string>\n"
                      "  <key>CFBundleExecutable</key>\n"
                      "  <string>ostrel-vpn</string>\n"
                      "</dict>\n"
                      "</plist>\n";

QString makeBundle(const QTemporaryDir &dir, const QByteArray &plist)
{
    const QString bundle = dir.filePath(QStringLiteral("Ostrel VPN.app"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    if (!plist.isNull()) {
        QFile f(bundle + QStringLiteral("/Contents/Info.plist"));
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(plist);
    }
    return bundle;
}
} // namespace

class TestBundleInfo : public QObject
{
    Q_OBJECT

private slots:
    void readsTopLevelStrings();
    void missingVersionAndPlist();
    void outsideABundle();
    void rebaseOrigin();
};

void TestBundleInfo::readsTopLevelStrings()
{
    QTemporaryDir dir;
    const QString bundle = makeBundle(dir, kPlist);
    const BundleInfo info = BundleInfo::read(bundle + QStringLiteral("/"));
    QCOMPARE(info.identifier, QStringLiteral("com.ostrel.vpn"));
    QCOMPARE(info.shortVersion, QStringLiteral("2.3.1"));
    QCOMPARE(info.buildVersion, QStringLiteral("231 & more"));
    QCOMPARE(info.bundlePath, bundle);
    QCOMPARE(info.executablePath, bundle + QStringLiteral("/Contents/MacOS/ostrel-vpn"));
    QCOMPARE(info.resource(QStringLiteral("world50m"), QStringLiteral("bin")),
             bundle + QStringLiteral("/Contents/Resources/world50m.bin"));
    QCOMPARE(info.resource(QStringLiteral("smallLogo")),
             bundle + QStringLiteral("/Contents/Resources/smallLogo"));
}

void TestBundleInfo::missingVersionAndPlist()
{
    QTemporaryDir dir;
    const QString bundle =
        makeBundle(dir, "<plist><dict><key>CFBundleIdentifier</key><string>x.y</string>"
                        "<key>CFBundleShortVersionString</key><integer>3</integer></dict></plist>");
    const BundleInfo info = BundleInfo::read(bundle);
    QCOMPARE(info.identifier, QStringLiteral("x.y"));
    QCOMPARE(info.shortVersion, QString()); // not a string: missing, so requests say "1.0"
    QCOMPARE(info.executablePath, QString());

    QTemporaryDir empty;
    const BundleInfo none = BundleInfo::read(makeBundle(empty, QByteArray()));
    QCOMPARE(none.identifier, QString());
    QCOMPARE(none.shortVersion, QString());

    QTemporaryDir broken;
    const BundleInfo garbage =
        BundleInfo::read(makeBundle(broken, "<plist><dict><key>CFBundleIdentifier</key><str"));
    QCOMPARE(garbage.shortVersion, QString());
}

void TestBundleInfo::outsideABundle()
{
    // A test binary does not live in a bundle: the build settings stand in.
    const BundleInfo info = BundleInfo::forRunningApp();
    QCOMPARE(info.bundlePath, QString());
    QCOMPARE(info.identifier, AppConfig::fromBuildSettings().appBundleIdentifier);
    QVERIFY(!info.shortVersion.isEmpty());
    QCOMPARE(info.executablePath, QCoreApplication::applicationFilePath());
}

void TestBundleInfo::rebaseOrigin()
{
    AppConfig c;
    c.dashboardBaseURL = QStringLiteral("https://127.0.0.1:47443");
    c.contentApiBaseURL = QStringLiteral("https://127.0.0.1:47443/content");
    c.publicIpEchoURL = QStringLiteral("https://localhost/ip");
    c.sdkApiBaseURL = QStringLiteral("https://127.0.0.1:47443/sdk");
    c.helpCenterURL = QStringLiteral("https://help.ostrelvpn.com");
    c.rebaseOrigin(QStringLiteral("https://127.0.0.1:50123"));
    QCOMPARE(c.dashboardBaseURL, QStringLiteral("https://127.0.0.1:50123"));
    QCOMPARE(c.contentApiBaseURL, QStringLiteral("https://127.0.0.1:50123/content"));
    QCOMPARE(c.publicIpEchoURL, QStringLiteral("https://127.0.0.1:50123/ip"));
    QCOMPARE(c.sdkApiBaseURL, QStringLiteral("https://127.0.0.1:50123/sdk"));
    QCOMPARE(c.helpCenterURL, QStringLiteral("https://help.ostrelvpn.com")); // not a local service
}

QTEST_GUILESS_MAIN(TestBundleInfo)
#include "tst_platform_bundleinfo.moc"
