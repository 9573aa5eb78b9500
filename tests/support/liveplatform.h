#pragma once

#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "support/fakeplatform.h"
#include "platform/httpclient.h"
#include "platform/keychain.h"
#include "platform/platform.h"
#include "platform/qtclock.h"
#include "platform/userdefaults.h"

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
