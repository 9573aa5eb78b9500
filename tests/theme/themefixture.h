#pragma once

#include "platform/bundleinfo.h"
#include "theme/ostreltheme.h"
#include "platform/userdefaults.h"
#include "platform/settingskeys.h"

#include <QString>

// A theme over in-memory defaults and the source tree's resources: the app's theme while the
// fixture lives.
struct ThemeFixture
{
    explicit ThemeFixture(bool dark = true,
                          const QString &resources = BundleInfo::forRunningApp().resourcesPath)
        : theme(&defaults, resources)
    {
        defaults.setValue(SettingsKeys::DarkMode, dark);
        OstrelTheme::applyAppearance();
    }

    void switchTo(bool dark)
    {
        defaults.setValue(SettingsKeys::DarkMode, dark);
        OstrelTheme::applyAppearance();
    }

    MemoryUserDefaults defaults;
    OstrelTheme theme;
};
