#include "accountpages/devicescontroller.h"

#include "accountpages/devicesmodel.h"
#include "api/answers.h"
#include "api/endpoints.h"
#include "platform/clock.h"
#include "platform/httpclient.h"
#include "session/sessionmanager.h"

#include <QSysInfo>

#include <memory>

namespace {
constexpr int kRequestTimeoutMs = 20000;

ApiCall withTimeout(ApiCall call)
{
    call.timeoutMs = kRequestTimeoutMs;
    return call;
}
} // namespace

DevicesController::DevicesController(SessionManager *session, QObject *parent)
    : PageController(session, parent), m_model(new DevicesModel(this))
{
}

void DevicesController::load(bool keepStatus)
{
    sendAuthorized(withTimeout(Api::sessions()), true,
                   [this, keepStatus](const HttpResponse &response, bool refreshFailed) {
                       std::optional<QList<Api::DeviceSession>> list;
                       if (!refreshFailed && response.status == 200)
                           list = Api::sessionsIn(response.body);
                       if (!list) {
                           emit loadFailed();
                           return;
                       }
                       m_model->setSessions(*list, session()->deviceId(), QSysInfo::machineHostName(),
                                            session()->platform().clock->now());
                       emit loaded(keepStatus);
                   });
}

void DevicesController::signOut(const QString &id)
{
    if (id.isEmpty())
        return;
    sendAuthorized(withTimeout(Api::endSession(id)), false, [this, id](const HttpResponse &response, bool) {
        if (response.status == 200)
            load();
        else
            emit signOutFailed(id);
    });
}

bool DevicesController::signOutOthers()
{
    const QStringList ids = m_model->otherIds();
    if (ids.isEmpty())
        return false;
    struct Progress
    {
        int remaining = 0;
        int failures = 0;
    };
    auto progress = std::make_shared<Progress>();
    progress->remaining = int(ids.size());
    for (const QString &id : ids) {
        sendAuthorized(withTimeout(Api::endSession(id)), false,
                       [this, progress](const HttpResponse &response, bool) {
                           if (response.status != 200)
                               ++progress->failures;
                           if (--progress->remaining > 0)
                               return;
                           emit othersSignedOut(progress->failures);
                           // The outcome stays readable under the refreshed list.
                           load(true);
                       });
    }
    return true;
}
