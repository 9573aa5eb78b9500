#pragma once

#include <QObject>

// Self-update. For now it never requires an update and has nothing to offer; the release-feed
// check plugs in behind these calls.
class OstrelUpdater : public QObject
{
    Q_OBJECT
public:
    static OstrelUpdater *shared();
    void start() {}
    bool updateRequired() const { return false; }
    // Offers a downloaded update when one is ready; answers whether it showed anything.
    bool promptIfReady() { return false; }
};
