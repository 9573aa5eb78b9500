#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// Every user-defaults key the app reads or writes, with its type and default. Readers and writers
// name the key here; no key text is written anywhere else. "Sign-out" marks the keys that
// sign-out removes (see signOutKeys()); every other key survives it.
namespace SettingsKeys {

// Settings of the Account pane. Booleans default to false unless said otherwise.
inline const QString ProtocolName = QStringLiteral("OstrelProtocolName");      // text; absent = "Automatic"
inline const QString KillSwitch = QStringLiteral("OstrelKillSwitch");          // bool
inline const QString AdBlocker = QStringLiteral("AdBlockerEnabled");           // bool
inline const QString TrackerBlocker = QStringLiteral("TrackerBlockerEnabled"); // bool, written with AdBlocker
inline const QString AutoConnectOnLaunch = QStringLiteral("OstrelAutoConnectOnLaunch"); // bool
inline const QString AutoConnectWifi = QStringLiteral("OstrelAutoConnectWifi");         // bool
inline const QString DarkMode = QStringLiteral("AppDarkMode");                          // bool, default true
inline const QString AllowNotifications = QStringLiteral("OstrelAllowNotifications");   // bool
inline const QString MarketingOptIn = QStringLiteral("OstrelMarketingOptIn");           // bool
inline const QString GlobalShortcut = QStringLiteral("OstrelGlobalShortcut");           // bool
// Names the login-item switch only: never stored; the switch shows the autostart entry (LoginItem).
inline const QString OpenAtLogin = QStringLiteral("OstrelOpenAtLogin");

// The user's location choice and recents (kept across sign-out).
inline const QString RecentLocations = QStringLiteral("OstrelRecentLocations");       // list of country codes
inline const QString RecentLocationCode = QStringLiteral("OstrelRecentLocationCode"); // text
inline const QString RecentLocationName = QStringLiteral("OstrelRecentLocationName"); // text
inline const QString RecentLocationCity = QStringLiteral("OstrelRecentLocationCity"); // text

// App state (kept across sign-out).
inline const QString VpnPermissionShown = QStringLiteral("OstrelVpnPermissionShown"); // bool
inline const QString MainWindowFrame = QStringLiteral("OstrelMainWindow");            // text "x y w h"
inline const QString TrialDataUsedPrefix = QStringLiteral("OstrelTrialDataUsedBytes-"); // + e-mail; double
inline const QString DeviceId = QStringLiteral("OstrelDeviceId");                     // text, made on first use
inline const QString PlansCache = QStringLiteral("OstrelPlansCache"); // JSON data: the last plan catalogue
// text: the bundle path whose offer to move to ~/Applications the user declined
inline const QString MoveDeclinedBundlePath = QStringLiteral("OstrelMoveDeclinedBundlePath");

// Session (sign-out).
inline const QString TokenExpiry = QStringLiteral("token_expiry");         // date; absent = never expires
inline const QString UserData = QStringLiteral("user_data");               // JSON data of the user record
inline const QString IsLoggedIn = QStringLiteral("is_logged_in");          // bool
inline const QString CachedUserData = QStringLiteral("cachedUserData");    // JSON data of the profile copy
inline const QString LastUserDataFetch = QStringLiteral("lastUserDataFetch"); // date
// Removed on sign-out; nothing writes them.
inline const QString HasActiveSubscription = QStringLiteral("has_active_subscription");
inline const QString CachedIsTrial = QStringLiteral("cached_is_trial");
inline const QString SubscriptionCacheTimestamp = QStringLiteral("subscription_cache_timestamp");
inline const QString PendingVerificationEmail = QStringLiteral("pendingVerificationEmail");
// + keychain account; removed whenever that keychain item is deleted.
inline const QString SecureMarkerPrefix = QStringLiteral("OstrelSecure_");

// The keys sign-out removes.
inline QStringList signOutKeys()
{
    return {TokenExpiry,   UserData,           IsLoggedIn,   HasActiveSubscription, CachedIsTrial,
            SubscriptionCacheTimestamp, PendingVerificationEmail, LastUserDataFetch, CachedUserData};
}

// Defaults registered at launch: the ones that are not false / absent.
inline QVariantMap registeredDefaults()
{
    return {{DarkMode, true}};
}

} // namespace SettingsKeys
