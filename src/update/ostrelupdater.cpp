#include "update/ostrelupdater.h"

OstrelUpdater *OstrelUpdater::shared()
{
    static OstrelUpdater *instance = new OstrelUpdater;
    return instance;
}
