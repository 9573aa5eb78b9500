#include "platform/platform.h"

#include "platform/alertpresenter.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/httpclient.h"
#include "platform/keychain.h"
#include "platform/qtclock.h"
#include "platform/userdefaults.h"
#include "platform/workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

Platform &Platform::real()
{
    static Platform p = [] {
        static QtClock clock;
        static QtDispatcher dispatcher;
        static AppConfig config = AppConfig::fromBuildSettings();
        static BundleInfo bundle = BundleInfo::forRunningApp();
        if (bundle.identifier.isEmpty())
            bundle.identifier = config.appBundleIdentifier;
        // Its network thread has to stop while the application object still exists: the client
        // goes with the application (post routines run inside its destructor), not with the statics.
        auto *http = new QtHttpClient(config.trustedCaFile);
        qAddPostRoutine([] { delete std::exchange(Platform::real().http, nullptr); });
        const QString settingsPath = SettingsUserDefaults::defaultPath(config.appBundleIdentifier);
        QDir().mkpath(QFileInfo(settingsPath).absolutePath());
        static SettingsUserDefaults defaults(settingsPath);
        static SecretServiceKeychain keychain(config.appBundleIdentifier);
        static QtAlertPresenter alerts;
        static DesktopWorkspace *workspace = new DesktopWorkspace; // lives for the process
        Platform r;
        r.clock = &clock;
        r.dispatcher = &dispatcher;
        r.http = http;
        r.defaults = &defaults;
        r.keychain = &keychain;
        r.alerts = &alerts;
        r.workspace = workspace;
        r.config = &config;
        r.bundle = &bundle;
        return r;
    }();
    return p;
}
