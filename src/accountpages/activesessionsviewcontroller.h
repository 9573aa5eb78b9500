#pragma once

#include "pages/ostrelpageviewcontroller.h"

#include <QJsonArray>

class OstrelFlippedView;
class OstrelLabel;
class OstrelPrimaryButton;
class QAbstractButton;
class QVBoxLayout;

// Every device the account is signed in on, this Mac first; sign out one other device or all of
// them (sheet style, 540 × 600). The list loads each time the page is about to appear; both
// sign-outs end with a reload.
class ActiveSessionsViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit ActiveSessionsViewController(SessionManager *session, QWidget *parent = nullptr);

    OstrelFlippedView *listCard() const { return m_card; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *signOutOthers() const { return m_signOutOthers; }
    QJsonArray sessions() const { return m_sessions; }
    // The rows as shown, top to bottom.
    QList<QWidget *> rows() const;

    // GET /api/sessions; a refused token is refreshed once. keepStatus: a successful answer leaves
    // the status line as it is (the outcome of a bulk sign-out).
    void load(bool keepStatus = false);
    void render();
    // The per-row "Sign out" buttons carry the session id in their "identifier" property.
    void revokeTapped(QAbstractButton *button);
    // Asks first; only "Sign out others" goes on.
    void signOutOthersTapped();
    void revokeOthers();

    bool isThisDevice(const QJsonObject &session);
    static QString symbolFor(const QJsonObject &session);
    // "Active 3 hours ago" for an internet date-time before `now`; empty for anything else.
    static QString relative(const QJsonValue &value, const QDateTime &now);
    // The row's name for a device that is not this Mac.
    static QString nameFor(const QJsonObject &session);
    // "This Mac · <computer name>", or "This Mac · macOS" without one.
    static QString thisMacName(const QString &computerName);

protected:
    void buildContent() override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeRow(const QJsonObject &session, bool thisDevice, bool divider);

    OstrelFlippedView *m_card = nullptr;
    QVBoxLayout *m_list = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_signOutOthers = nullptr;
    QJsonArray m_sessions;
};
