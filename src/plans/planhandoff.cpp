#include "plans/planhandoff.h"

#include "platform/appconfig.h"
#include "platform/clock.h"
#include "platform/workspace.h"
#include "session/sessionmanager.h"

#include <QPointer>

#include <memory>

namespace {
// The characters a URL query may carry as they are; everything else is percent-encoded.
const QByteArray kQueryAllowed = "!$&'()*+,-./:;=?@_~";

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, kQueryAllowed));
}
} // namespace

PlanHandoff::PlanHandoff(SessionManager *session, QObject *parent) : QObject(parent), m_session(session) {}

QUrl PlanHandoff::subscriptionPage(const QString &dashboardBase)
{
    return QUrl(dashboardBase + QStringLiteral("/subscription"));
}

QUrl PlanHandoff::address(const QString &dashboardBase, const QString &token, const QString &deviceId)
{
    if (token.isEmpty())
        return subscriptionPage(dashboardBase);
    const QUrl url(dashboardBase + QStringLiteral("/auth/handoff#t=") + encoded(token) +
                       QStringLiteral("&d=") + encoded(deviceId),
                   QUrl::StrictMode);
    return url.isValid() ? url : subscriptionPage(dashboardBase);
}

void PlanHandoff::open(std::function<void()> finished)
{
    const Platform &platform = m_session->platform();
    const QString base = platform.config->dashboardBaseURL;
    Workspace *workspace = platform.workspace;
    QPointer<SessionManager> session(m_session);
    auto fired = std::make_shared<bool>(false);
    auto opener = [fired, finished, base, workspace, session](const QString &token) {
        if (*fired)
            return;
        *fired = true;
        if (finished)
            finished();
        const QString device = session ? session->deviceId() : QString();
        workspace->openUrl(address(base, token, device));
    };

    QPointer<PlanHandoff> self(this);
    m_session->refreshAccessToken([self, session, opener](bool success, const QString &token) {
        if (!self)
            return;
        if (success && !token.isEmpty())
            opener(token);
        else if (session)
            opener(session->getAuthToken());
    });
    platform.dispatcher->after(FallbackMs, this, [session, opener] {
        if (session)
            opener(session->getAuthToken());
    });
}
