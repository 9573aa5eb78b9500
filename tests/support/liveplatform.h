#pragma once

#include "appconfig.h"
#include "bundleinfo.h"
#include "fakeplatform.h"
#include "httpclient.h"
#include "keychain.h"
#include "platform.h"
#include "qtclock.h"
#include "userdefaults.h"

class SandboxProcess;

// The real clock, main queue and HTTPS client, pointed at a running sandbox (backend, SDK side and
// IP echo) and trusting its CA; settings and secrets stay in memory, alerts and hand-offs are recorded.
struct LivePlatform
{
    explicit LivePlatform(const SandboxProcess &sandbox);
    LivePlatform(const LivePlatform &) = delete;
    LivePlatform &operator=(const LivePlatform &) = delete;

    AppConfig config;
    BundleInfo bundle;
    QtClock clock;
    QtDispatcher dispatcher;
    QtHttpClient http;
    MemoryUserDefaults defaults;
    MemoryKeychain keychain;
    FakeAlerts alerts{&dispatcher};
    FakeWorkspace workspace;
    Platform platform;
};
