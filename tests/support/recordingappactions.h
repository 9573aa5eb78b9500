#pragma once

#include "platform/appactions.h"

#include <QStringList>

// Records what a screen asks of the app, one entry a call ("showSection 2"), in order.
class RecordingAppActions final : public AppActions
{
public:
    void showHome() override { calls << QStringLiteral("showHome"); }
    void showSection(Section section) override
    {
        calls << QStringLiteral("showSection %1").arg(int(section));
    }
    void showLocations() override { calls << QStringLiteral("showLocations"); }
    void showUpgrade() override { calls << QStringLiteral("showUpgrade"); }
    void signOut() override { calls << QStringLiteral("signOut"); }
    void openMainWindow() override { calls << QStringLiteral("openMainWindow"); }
    void applyGlobalShortcut() override { calls << QStringLiteral("applyGlobalShortcut"); }
    void activateSystemExtension() override { calls << QStringLiteral("activateSystemExtension"); }
    QStringList calls;
};
