#pragma once

#include "pages/ostrelpageviewcontroller.h"

class DevicesController;
class DevicesModel;
class OstrelFlippedView;
class OstrelLabel;
class OstrelPrimaryButton;
class QVBoxLayout;

// Every device the account is signed in on, this Mac first; sign out one other device or all of
// them (sheet style, 540 × 600). The list loads each time the page is about to appear; both
// sign-outs end with a reload. One row per entry of the controller's DevicesModel.
class ActiveSessionsViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit ActiveSessionsViewController(SessionManager *session, QWidget *parent = nullptr);

    OstrelFlippedView *listCard() const { return m_card; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *signOutOthers() const { return m_signOutOthers; }
    DevicesModel *devices() const;
    // The rows as shown, top to bottom: row i shows the model's row i.
    QList<QWidget *> rows() const;

    // Loads the list (see DevicesController::load).
    void load(bool keepStatus = false);
    // Asks first; only "Sign out others" goes on.
    void signOutOthersTapped();

protected:
    void buildContent() override;
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void revokeOthers();
    QWidget *makeRow(int row);

    DevicesController *m_controller;
    OstrelFlippedView *m_card = nullptr;
    QVBoxLayout *m_list = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_signOutOthers = nullptr;
};
