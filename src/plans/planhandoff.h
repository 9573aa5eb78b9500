#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class SessionManager;

// Hands the user over to the web dashboard, already signed in. The browser opens once per
// `open`: with the refreshed access token when the refresh answers in time, else with the stored
// one after 3 seconds, so a slow refresh never keeps the user waiting longer. Main thread only.
class PlanHandoff : public QObject
{
    Q_OBJECT
public:
    explicit PlanHandoff(SessionManager *session, QObject *parent = nullptr);

    static constexpr int FallbackMs = 3000;

    // `finished` runs once, right before the browser is asked to open.
    void open(std::function<void()> finished);

    // The dashboard's hand-off address: token and device travel in the fragment, which the
    // browser never sends to the server. No token: the plain subscription page.
    static QUrl address(const QString &dashboardBase, const QString &token, const QString &deviceId);
    static QUrl subscriptionPage(const QString &dashboardBase);

private:
    SessionManager *m_session;
};
