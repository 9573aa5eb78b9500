#include "app/appbushooks.h"
#include "app/appcontext.h"
#include "app/appdelegate.h"
#include "app/ostrelmainwindow.h"
#include "app/singleinstance.h"
#include "dbus/vpnbusservice.h"
#include "dbus/vpncommand.h"
#include "platform/bundleinfo.h"
#include "platform/platform.h"
#include "platform/terminationsignals.h"
#include "theme/lazyiconstyle.h"
#include "theme/ostreltheme.h"
#include "update/installhousekeeping.h"
#include "update/ostrelupdater.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSessionManager>

// The object graph is built here, after the QApplication and inside its lifetime: everything
// made below is gone again before the application object is.
int main(int argc, char *argv[])
{
    // `ostrel-vpn status` and the other commands talk to the running copy and never start the app.
    if (argc > 1 && VpnCommand::isCommand({QString::fromLocal8Bit(argv[1])}))
        return VpnCommand::run(argc, argv);

    OstrelTheme::prepareFontsInBackground();
    QApplication app(argc, argv);
    QApplication::setStyle(new LazyIconStyle);
    QApplication::setApplicationName(QStringLiteral("Ostrel VPN"));
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    // Lives in the menu bar: closing the window never quits.
    QApplication::setQuitOnLastWindowClosed(false);

    Platform &platform = Platform::real();
    SingleInstance instance(platform.bundle->identifier);
    // "--quit" (the desktop entry's Quit action) only ever talks to a running copy.
    const bool quitOnly = app.arguments().contains(QStringLiteral("--quit"));
    if (instance.notifyRunningInstance(quitOnly) || quitOnly)
        return 0;
    instance.listen();

    // Every long-lived service, the theme among them, for as long as the app runs.
    AppContext context(platform);
    const AppDelegate::Services services = context.delegateServices();
    AppDelegate delegate(platform, services);
    // A second launch brings this copy's window forward.
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, &AppDelegate::openMainWindow);
    QObject::connect(&instance, &SingleInstance::quitRequested, &delegate, &AppDelegate::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // Logout, shutdown, `kill` and Ctrl+C take the same way out as the Quit command, so the tunnel
    // is asked down first.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &delegate, &AppDelegate::quit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager &) { delegate.quit(); });
    // The session bus interface and the commands' counterpart: the connect screen's own paths.
    VpnBusService bus(platform, services.vpn, services.session, appBusHooks(&delegate, services.updater));
    QString busError;
    if (!bus.registerOn(QDBusConnection::sessionBus(), &busError))
        qWarning("Ostrel VPN: no session bus interface: %s", qPrintable(busError));
    // The install script asks for the same orderly quit as the Quit command.
    services.updater->setTerminationHandler([&delegate] { delegate.quit(); });
    services.updater->setMainWindow([&delegate]() -> QWidget * { return delegate.window(); });
    // First step of the launch: started from an installer location, the app may move itself into
    // ~/Applications and quit instead.
    InstallHousekeeping housekeeping(platform, InstallHousekeeping::Environment::forRunningApp(platform));
    housekeeping.moveToApplicationsIfNeeded([&delegate](bool moving) {
        if (!moving)
            delegate.applicationDidFinishLaunching();
    });
    return app.exec();
}
