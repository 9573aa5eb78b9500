#include "app/appbushooks.h"

#include "app/appdelegate.h"
#include "app/ostrelshellviewcontroller.h"
#include "connect/mainviewcontroller.h"
#include "update/ostrelupdater.h"

VpnBusService::Hooks appBusHooks(AppDelegate *delegate, OstrelUpdater *updater)
{
    VpnBusService::Hooks hooks;
    hooks.connectController = [delegate](bool create) -> ConnectController * {
        // Before the window exists there is nothing to build the shell into, and before the
        // keyring and the SDK are known the shell would ask for a manager that is not there yet.
        if (!delegate->window() || !delegate->sessionAndSdkKnown())
            return nullptr;
        if (create && !delegate->shell())
            delegate->showHome();
        OstrelShellViewController *shell = delegate->shell();
        MainViewController *screen = shell ? shell->connectScreen() : nullptr;
        return screen ? screen->controller() : nullptr;
    };
    hooks.show = [delegate] { delegate->openMainWindow(); };
    hooks.updateRequired = [updater] { return updater && updater->updateRequired(); };
    return hooks;
}
