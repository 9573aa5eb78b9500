#pragma once

#include <QObject>
#include <QString>

#include <functional>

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
    // Runs one check; `completion` gets the message to show, on the main thread, later, once.
    void checkNow(std::function<void(const QString &message)> completion = {});
};
