#include "plans/plancatalogue.h"

#include "api/endpoints.h"
#include "plans/planrules.h"
#include "platform/httpclient.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "session/sessionmanager.h"

#include <QPointer>

PlanCatalogue::PlanCatalogue(SessionManager *session, QObject *parent) : QObject(parent), m_session(session)
{
}

QList<OstrelPlan> PlanCatalogue::cached() const
{
    return PlanRules::decode(m_session->platform().defaults->dataForKey(SettingsKeys::PlansCache));
}

void PlanCatalogue::load(std::function<void(const QList<OstrelPlan> &)> loaded)
{
    QPointer<PlanCatalogue> self(this);
    m_session->sendAuthorized(Api::plans(), {}, [self, loaded](const HttpResponse &response, bool refreshFailed) {
        if (!self || refreshFailed)
            return;
        const auto plans = PlanRules::parseCatalogue(response.body);
        if (!plans)
            return;
        self->m_session->platform().defaults->setValue(SettingsKeys::PlansCache, PlanRules::encode(*plans));
        if (loaded)
            loaded(*plans);
    });
}
