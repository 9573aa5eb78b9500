#include "pages/ostrelpolicyviewcontroller.h"

#include "theme/ostrellabel.h"

OstrelPolicyViewController::OstrelPolicyViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("OstrelPolicyViewController"));
    setPageSize(QSize(880, 720));
}

OstrelPolicyViewController *OstrelPolicyViewController::page(const QString &title, const QString &endpoint,
                                                             SessionManager *session)
{
    auto *policy = new OstrelPolicyViewController(session);
    policy->setPageTitle(title);
    policy->setEndpoint(endpoint);
    return policy;
}

OstrelPolicyViewController *OstrelPolicyViewController::terms(SessionManager *session)
{
    return page(QStringLiteral("Terms of service"), QStringLiteral("terms-condition"), session);
}

OstrelPolicyViewController *OstrelPolicyViewController::privacy(SessionManager *session)
{
    return page(QStringLiteral("Privacy policy"), QStringLiteral("privacy-policy"), session);
}

void OstrelPolicyViewController::buildContent()
{
    m_status = addStatus();
}
