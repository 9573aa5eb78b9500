#pragma once

#include "plans/ostrelplan.h"
#include "session/subscriptionservice.h"
#include "theme/ostrelflippedview.h"

#include <QList>
#include <QString>

#include <optional>

class OstrelClickView;
class OstrelLabel;
class PlanCatalogue;
class PlanHandoff;
class PlansModel;
class QScrollArea;
class QVBoxLayout;
class SessionManager;

// The Subscription section of the signed-in shell: the current plan with the time left in its
// period as a bar, the plans on sale with their prices and marks, and the hand-off to the web
// dashboard, where purchases happen. A subscription sold through a reseller gets a notice card in
// place of the purchase button. Main thread only; requests hold the screen weakly.
class UpgradeViewController : public OstrelFlippedView
{
    Q_OBJECT
public:
    // Both must outlive the screen (the shell keeps them).
    UpgradeViewController(SessionManager *session, SubscriptionService *subscriptions,
                          QWidget *parent = nullptr);
    ~UpgradeViewController() override;

    void applyCurrent(const std::optional<OstrelSubscription> &subscription);
    void loadPlans();
    void renderPlans();
    void updateBar();
    void getPlanTapped();
    bool linksOut() const { return true; }

    // ---- state and views (for the shell and tests)
    const QList<OstrelPlan> &plans() const;
    // The rows of the plan list are built from it.
    PlansModel *planModel() const { return m_model; }
    const std::optional<OstrelSubscription> &subscription() const { return m_subscription; }
    OstrelLabel *planName() const { return m_planName; }
    OstrelLabel *planStatus() const { return m_planStatus; }
    OstrelLabel *daysLeft() const { return m_daysLeft; }
    OstrelLabel *periodStart() const { return m_periodStart; }
    OstrelLabel *periodEnd() const { return m_periodEnd; }
    QWidget *barTrack() const { return m_barTrack; }
    QWidget *barFill() const { return m_barFill; }
    QWidget *planList() const { return m_planList; }
    OstrelClickView *getPlanButton() const { return m_getPlanButton; }
    QString getPlanButtonTitle() const;
    OstrelLabel *getPlanNote() const { return m_getPlanNote; }
    OstrelFlippedView *resellerCard() const { return m_resellerCard; }
    OstrelLabel *resellerText() const { return m_resellerText; }

    // One plan row's texts, as drawn.
    struct RowTexts
    {
        QString name, detail, price, badge;
    };
    QList<RowTexts> rowTexts() const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct PlanRow
    {
        OstrelFlippedView *row = nullptr;
        OstrelLabel *name = nullptr;
        OstrelLabel *detail = nullptr;
        OstrelLabel *price = nullptr;
        OstrelFlippedView *badge = nullptr;
        OstrelLabel *badgeText = nullptr;
        QWidget *divider = nullptr;
    };

    void loadView();
    void viewDidLoad();
    void viewWillAppear();
    void layoutView();
    void layoutRow(const PlanRow &row, int width);
    void setButtonTitle(const QString &title);
    OstrelFlippedView *cardView(QWidget *parent);
    PlanRow makeRow(int index);

    SessionManager *m_session;
    SubscriptionService *m_subscriptions;
    PlanCatalogue *m_catalogue;
    PlanHandoff *m_handoff;

    PlansModel *m_model;
    std::optional<OstrelSubscription> m_subscription;

    QScrollArea *m_scroll = nullptr;
    OstrelFlippedView *m_document = nullptr;
    OstrelLabel *m_title = nullptr;
    OstrelLabel *m_subtitle = nullptr;
    OstrelFlippedView *m_currentCard = nullptr;
    OstrelLabel *m_planName = nullptr;
    OstrelLabel *m_planStatus = nullptr;
    OstrelLabel *m_daysLeft = nullptr;
    OstrelFlippedView *m_barTrack = nullptr;
    OstrelFlippedView *m_barFill = nullptr;
    int m_barWidth = 0;
    OstrelLabel *m_periodStart = nullptr;
    OstrelLabel *m_periodEnd = nullptr;
    OstrelLabel *m_plansLabel = nullptr;
    OstrelFlippedView *m_plansCard = nullptr;
    QWidget *m_planList = nullptr;
    QList<PlanRow> m_rows;
    OstrelClickView *m_getPlanButton = nullptr;
    OstrelLabel *m_getPlanButtonTitle = nullptr;
    OstrelLabel *m_getPlanNote = nullptr;
    OstrelFlippedView *m_resellerCard = nullptr;
    QWidget *m_resellerIcon = nullptr;
    OstrelLabel *m_resellerTitle = nullptr;
    OstrelLabel *m_resellerText = nullptr;
};
