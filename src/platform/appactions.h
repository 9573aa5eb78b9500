#pragma once

#include "platform/section.h"

// What screens ask of the application delegate. Declared here, below the screens, so that no
// screen depends on the app layer; the app delegate implements it and hands itself to the
// screens it builds.
class AppActions
{
public:
    virtual ~AppActions() = default;
    virtual void showHome() = 0;
    virtual void showSection(Section section) = 0;
    virtual void showLocations() = 0;
    virtual void showUpgrade() = 0;
    virtual void signOut() = 0;
    virtual void openMainWindow() = 0;
    virtual void applyGlobalShortcut() = 0;
    virtual void activateSystemExtension() = 0;
};
