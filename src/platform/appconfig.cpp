#include "platform/appconfig.h"

#include "ostrel_buildsettings.h"

#include <QUrl>

AppConfig AppConfig::fromBuildSettings()
{
    using namespace BuildSettings;
    AppConfig c;
    c.dashboardBaseURL = QString::fromUtf8(DashboardBaseURL);
    c.contentApiBaseURL = QString::fromUtf8(ContentApiBaseURL);
    c.updateDownloadHost = QString::fromUtf8(UpdateDownloadHost);
    c.referralBaseURL = QString::fromUtf8(ReferralBaseURL);
    c.helpCenterURL = QString::fromUtf8(HelpCenterURL);
    c.supportEmailAddress = QString::fromUtf8(SupportEmailAddress);
    c.supportChatURL = QString::fromUtf8(SupportChatURL);
    c.publicIpEchoURL = QString::fromUtf8(PublicIpEchoURL);
    c.websiteDomain = QString::fromUtf8(WebsiteDomain);
    c.sdkSecretKey = QString::fromUtf8(SdkSecretKey);
    c.vpnUsernamePrefix = QString::fromUtf8(VpnUsernamePrefix);
    c.appBundleIdentifier = QString::fromUtf8(AppBundleIdentifier);
    c.developerTeamIdentifier = QString::fromUtf8(DeveloperTeamIdentifier);
    c.trustedCaFile = QString::fromUtf8(TrustedCaFile);
    c.updateSigningPublicKey = QString::fromUtf8(UpdateSigningPublicKey);
    c.sdkApiBaseURL = QString::fromUtf8(SdkApiBaseURL);
    return c;
}

void AppConfig::rebaseOrigin(const QString &origin)
{
    const QUrl base(origin);
    auto rebase = [&](QString &url) {
        QUrl u(url);
        if (u.host() != QLatin1String("127.0.0.1") && u.host() != QLatin1String("localhost"))
            return;
        u.setScheme(base.scheme());
        u.setHost(base.host());
        u.setPort(base.port());
        url = u.toString();
    };
    for (QString *url : {&dashboardBaseURL, &contentApiBaseURL, &referralBaseURL, &helpCenterURL,
                         &supportChatURL, &publicIpEchoURL, &sdkApiBaseURL})
        rebase(*url);
}
