#include "update/ostrelupdater.h"

OstrelUpdater *OstrelUpdater::shared()
{
    static OstrelUpdater *instance = new OstrelUpdater;
    return instance;
}

void OstrelUpdater::checkNow(std::function<void(const QString &)> completion)
{
    if (!completion)
        return;
    QMetaObject::invokeMethod(
        this, [completion = std::move(completion)] { completion(QStringLiteral("You're up to date")); },
        Qt::QueuedConnection);
}
