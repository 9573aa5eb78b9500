// The app as main.cpp starts it, pointed at a sandbox on a port of the test's choosing and
// trusting that sandbox's CA: the accessibility harness drives it from outside, over AT-SPI.
#include "app/appcontext.h"
#include "app/appdelegate.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/httpclient.h"
#include "platform/platform.h"
#include "platform/terminationsignals.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "theme/ostreltheme.h"
#include "update/ostrelupdater.h"
#include "vpn/vpnmanager.h"

#include <QApplication>
#include <QCommandLineParser>

#include <utility>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel VPN"));
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("origin"), QStringLiteral("Sandbox origin"), QStringLiteral("url")});
    parser.addOption({QStringLiteral("ca"), QStringLiteral("Sandbox CA"), QStringLiteral("pem")});
    parser.process(app);

    Platform &platform = Platform::real();
    platform.config->rebaseOrigin(parser.value(QStringLiteral("origin")));
    platform.config->trustedCaFile = parser.value(QStringLiteral("ca"));
    delete std::exchange(platform.http, new QtHttpClient(platform.config->trustedCaFile));

    AppContext context(platform);
    AppDelegate delegate(platform, context.delegateServices());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &delegate, &AppDelegate::quit);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
