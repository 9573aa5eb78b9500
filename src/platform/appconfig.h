#pragma once

#include <QString>

// The build settings as the running app uses them. Read once from the generated header;
// tests point the URLs at their own sandbox instance.
struct AppConfig
{
    QString dashboardBaseURL;
    QString contentApiBaseURL;
    QString updateDownloadHost;
    QString referralBaseURL;
    QString helpCenterURL;
    QString supportEmailAddress;
    QString supportChatURL;
    QString publicIpEchoURL;
    QString websiteDomain;
    QString sdkSecretKey;
    QString vpnUsernamePrefix;
    QString appBundleIdentifier;
    QString developerTeamIdentifier;
    QString trustedCaFile;
    QString updateSigningPublicKey;
    QString sdkApiBaseURL;

    static AppConfig fromBuildSettings();
    // Points every service URL at another origin (a sandbox on another port), keeping the paths.
    void rebaseOrigin(const QString &origin);
};
