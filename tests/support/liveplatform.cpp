#include "support/liveplatform.h"

#include "support/sandboxprocess.h"

LivePlatform::LivePlatform(const SandboxProcess &sandbox)
    : config(AppConfig::fromBuildSettings()), bundle(BundleInfo::forRunningApp()), http(sandbox.caPemPath())
{
    config.rebaseOrigin(sandbox.baseUrl().toString());
    config.sdkApiBaseURL = sandbox.baseUrl().toString() + QStringLiteral("/sdk");
    config.trustedCaFile = sandbox.caPemPath();
    config.sdkSecretKey = QString::fromLatin1(SandboxProcess::sdkSecretKey());
    wirePlatform(*this, &clock, &dispatcher);
}
