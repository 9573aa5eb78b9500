#include "app/appdelegate.h"
#include "platform/bundleinfo.h"
#include "platform/platform.h"
#include "session/sessionmanager.h"
#include "app/singleinstance.h"
#include "session/subscriptionservice.h"
#include "vpn/vpnmanager.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel VPN"));
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    // Lives in the menu bar: closing the window never quits.
    QApplication::setQuitOnLastWindowClosed(false);

    Platform &platform = Platform::real();
    SingleInstance instance(platform.bundle->identifier);
    if (instance.notifyRunningInstance())
        return 0;
    instance.listen();

    AppDelegate::Services services;
    services.session = SessionManager::sharedManager();
    services.subscriptions = SubscriptionService::shared();
    services.vpn = VPNManager::sharedManager();
    static AppDelegate *delegate = new AppDelegate(platform, services);
    // A second launch brings this copy's window forward.
    QObject::connect(&instance, &SingleInstance::reopenRequested, delegate, [] { delegate->openMainWindow(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, delegate, [] { delegate->applicationWillTerminate(); });
    delegate->applicationDidFinishLaunching();
    return app.exec();
}
