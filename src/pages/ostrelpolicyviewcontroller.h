#pragma once

#include "pages/ostrelpageviewcontroller.h"

class OstrelLabel;

// A legal page (terms of service, privacy policy) shown as a sheet, 880 × 720. For now it shows
// its title and its status line; the document itself comes with the content API client.
class OstrelPolicyViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit OstrelPolicyViewController(SessionManager *session, QWidget *parent = nullptr);

    static OstrelPolicyViewController *page(const QString &title, const QString &endpoint,
                                            SessionManager *session);
    static OstrelPolicyViewController *terms(SessionManager *session);
    static OstrelPolicyViewController *privacy(SessionManager *session);

    QString endpoint() const { return m_endpoint; }
    void setEndpoint(const QString &endpoint) { m_endpoint = endpoint; }
    QString cacheKey() const { return QStringLiteral("OstrelPolicyCache-") + m_endpoint; }
    OstrelLabel *status() const { return m_status; }

protected:
    void buildContent() override;

private:
    QString m_endpoint;
    OstrelLabel *m_status = nullptr;
};
