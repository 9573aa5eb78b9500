#pragma once

#include "plans/ostrelplan.h"

#include <QList>
#include <QObject>

#include <functional>

class SessionManager;

// The plan catalogue: fetched from the backend through the session's authorised sender and
// remembered in the user defaults (`OstrelPlansCache`, never expires) so the list shows at once
// on the next visit. Main thread only.
class PlanCatalogue : public QObject
{
    Q_OBJECT
public:
    explicit PlanCatalogue(SessionManager *session, QObject *parent = nullptr);

    // The last catalogue received, from the cache; empty when there is none.
    QList<OstrelPlan> cached() const;
    // Fetches the catalogue. `loaded` runs on the main thread with the new list only when a
    // readable answer arrives; it then also replaces the cache. Failures are silent.
    void load(std::function<void(const QList<OstrelPlan> &)> loaded);

private:
    SessionManager *m_session;
};
