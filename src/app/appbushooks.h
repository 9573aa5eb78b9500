#pragma once

#include "dbus/vpnbusservice.h"

class AppDelegate;
class OstrelUpdater;

// What the session bus service asks of the running app: the connect screen the delegate's shell
// holds (built on demand once the window exists), the main window, and the updater's gate.
// The delegate must outlive the hooks' use; the updater may be null.
VpnBusService::Hooks appBusHooks(AppDelegate *delegate, OstrelUpdater *updater);
