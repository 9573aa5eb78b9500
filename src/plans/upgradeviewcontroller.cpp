#include "plans/upgradeviewcontroller.h"

#include "plans/plancatalogue.h"
#include "plans/planhandoff.h"
#include "plans/planrules.h"
#include "plans/plansmodel.h"
#include "platform/appconfig.h"
#include "platform/clock.h"
#include "session/sessionmanager.h"
#include "theme/ostrelclickview.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kSide = 36;
constexpr int kRowHeight = 64;

int lineHeight(QWidget *label)
{
    return label->sizeHint().height();
}
} // namespace

UpgradeViewController::UpgradeViewController(SessionManager *session, SubscriptionService *subscriptions,
                                             QWidget *parent)
    : OstrelFlippedView(parent), m_session(session), m_subscriptions(subscriptions),
      m_catalogue(new PlanCatalogue(session, this)), m_handoff(new PlanHandoff(session, this)),
      m_model(new PlansModel(this))
{
    connect(m_model, &QAbstractItemModel::modelReset, this, &UpgradeViewController::renderPlans);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &UpgradeViewController::renderPlans);
    resize(812, 680);
    loadView();
    viewDidLoad();
}

UpgradeViewController::~UpgradeViewController() = default;

const QList<OstrelPlan> &UpgradeViewController::plans() const
{
    return m_model->plans();
}

OstrelFlippedView *UpgradeViewController::cardView(QWidget *parent)
{
    auto *card = new OstrelFlippedView(parent);
    card->setCornerRadius(18);
    card->setBackground(OstrelTheme::cardFill());
    card->setBorder(OstrelTheme::hairline(), 1);
    return card;
}

void UpgradeViewController::setButtonTitle(const QString &title)
{
    m_getPlanButtonTitle->setText(title);
}

QString UpgradeViewController::getPlanButtonTitle() const
{
    return m_getPlanButtonTitle->text();
}

void UpgradeViewController::loadView()
{
    OstrelTheme::setLayerBackground(OstrelTheme::screen(), this);
    m_scroll = new QScrollArea(this);
    // Tab goes from control to control and the area follows; the area itself is no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_document = new OstrelFlippedView;
    m_scroll->setWidget(m_document);

    auto adopt = [](OstrelLabel *label, QWidget *parent) {
        label->setParent(parent);
        return label;
    };
    m_title =
        adopt(OstrelTheme::text(QStringLiteral("Subscription"), 26, OstrelTheme::Bold, OstrelTheme::ink()),
              m_document);
    m_subtitle = adopt(OstrelTheme::text(QStringLiteral("One plan covers every device on your account."), 14,
                                         OstrelTheme::Regular, OstrelTheme::muted()),
                       m_document);

    m_currentCard = cardView(m_document);
    m_planName = adopt(OstrelTheme::text(QStringLiteral("…"), 20, OstrelTheme::Bold, OstrelTheme::ink()),
                       m_currentCard);
    m_planStatus =
        adopt(OstrelTheme::text(QString(), 13, OstrelTheme::Regular, OstrelTheme::muted()), m_currentCard);
    m_daysLeft =
        adopt(OstrelTheme::text(QString(), 28, OstrelTheme::Bold, OstrelTheme::ink()), m_currentCard);
    m_daysLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_barTrack = new OstrelFlippedView(m_currentCard);
    m_barTrack->setCornerRadius(3);
    m_barTrack->setBackground(OstrelTheme::hairline());
    m_barFill = new OstrelFlippedView(m_barTrack);
    m_barFill->setCornerRadius(3);
    m_barFill->setBackground(OstrelTheme::brand());
    m_periodStart =
        adopt(OstrelTheme::text(QString(), 12, OstrelTheme::Regular, OstrelTheme::faint()), m_currentCard);
    m_periodEnd =
        adopt(OstrelTheme::text(QString(), 12, OstrelTheme::Regular, OstrelTheme::faint()), m_currentCard);
    m_periodEnd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_plansLabel =
        adopt(OstrelTheme::text(QStringLiteral("PLANS"), 11, OstrelTheme::Semibold, OstrelTheme::faint()),
              m_document);
    m_plansCard = cardView(m_document);
    m_planList = new QWidget(m_plansCard);

    m_getPlanButton = new OstrelClickView(m_document);
    m_getPlanButton->setCornerRadius(14);
    m_getPlanButton->setBackground(OstrelTheme::brand());
    m_getPlanButtonTitle =
        adopt(OstrelTheme::text(QString(), 15, OstrelTheme::Semibold, QColor(Qt::white)), m_getPlanButton);
    m_getPlanButtonTitle->setAlignment(Qt::AlignCenter);
    m_getPlanButtonTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    setButtonTitle(QStringLiteral("Get a plan on ") + m_session->platform().config->websiteDomain);
    QPointer<UpgradeViewController> self(this);
    m_getPlanButton->setOnClick([self] {
        if (self)
            self->getPlanTapped();
    });
    m_getPlanNote =
        adopt(OstrelTheme::text(QStringLiteral("Opens your account in the browser, already signed in."), 12,
                                OstrelTheme::Regular, OstrelTheme::faint()),
              m_document);
    m_getPlanNote->setAlignment(Qt::AlignCenter);

    m_resellerCard = cardView(m_document);
    m_resellerCard->setBackground(OstrelTheme::amber().withAlpha(0.08));
    m_resellerCard->setBorder(OstrelTheme::amber().withAlpha(0.35), 1);
    auto *icon = new OstrelImageView(m_resellerCard);
    icon->setSymbol(QStringLiteral("person.2.fill"), 16, OstrelTheme::Semibold);
    icon->setTint(OstrelTheme::amber());
    m_resellerIcon = icon;
    m_resellerTitle = adopt(OstrelTheme::text(QStringLiteral("Contact your reseller"), 15,
                                              OstrelTheme::Semibold, OstrelTheme::ink()),
                            m_resellerCard);
    m_resellerText =
        adopt(OstrelTheme::text(QString(), 13, OstrelTheme::Regular, OstrelTheme::muted()), m_resellerCard);
    m_resellerText->setWordWrap(true);
    m_resellerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_resellerCard->hide();
    layoutView();
}

void UpgradeViewController::viewDidLoad()
{
    m_model->setPlans(m_catalogue->cached());
    applyCurrent(m_subscriptions->cached());
}

void UpgradeViewController::showEvent(QShowEvent *event)
{
    OstrelFlippedView::showEvent(event);
    // A window coming back from the dock is no new visit.
    if (!event->spontaneous())
        viewWillAppear();
}

void UpgradeViewController::viewWillAppear()
{
    QPointer<UpgradeViewController> self(this);
    m_subscriptions->fetchCurrent([self](const std::optional<OstrelSubscription> &subscription) {
        if (self && subscription)
            self->applyCurrent(subscription);
    });
    loadPlans();
}

void UpgradeViewController::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
    layoutView();
}

void UpgradeViewController::applyCurrent(const std::optional<OstrelSubscription> &subscription)
{
    m_subscription = subscription;
    // The rows redraw when the "Current" mark moves.
    m_model->setCurrentMonths(PlanRules::currentMonths(subscription));
    if (!subscription) {
        m_planName->setText(QStringLiteral("Checking your plan…"));
        layoutView();
        return;
    }
    if (subscription->daysLeft == 0) {
        m_planName->setText(QStringLiteral("No active plan"));
        m_planStatus->setText(QStringLiteral("Pick a plan to keep every location unlocked."));
        m_daysLeft->setText(QString());
    } else {
        m_planName->setText(subscription->planName.isEmpty() ? QStringLiteral("Premium")
                                                             : subscription->planName);
        m_planStatus->setText(subscription->statusText.isEmpty() ? QStringLiteral("Active")
                                                                 : subscription->statusText);
        const qint64 days = subscription->daysLeft;
        m_daysLeft->setText(QString::number(days) +
                            (days == 1 ? QStringLiteral(" day left") : QStringLiteral(" days left")));
    }
    m_periodStart->setText(PlanRules::shortDate(subscription->startDate));
    m_periodEnd->setText(PlanRules::shortDate(subscription->expiryDate));

    const QString reseller = subscription->resellerMessage.value_or(QString());
    m_resellerText->setText(reseller);
    const bool viaReseller = !reseller.isEmpty();
    m_resellerCard->setVisible(viaReseller);
    m_getPlanButton->setVisible(!viaReseller && linksOut());
    m_getPlanNote->setVisible(!viaReseller && linksOut());
    layoutView();
}

void UpgradeViewController::updateBar()
{
    const double fraction =
        m_subscription ? PlanRules::periodFraction(m_subscription->startDate, m_subscription->expiryDate,
                                                   m_session->platform().clock->now())
                       : 0.0;
    m_barWidth = int(std::lround(fraction * m_barTrack->width()));
    m_barFill->setGeometry(0, 0, m_barWidth, m_barTrack->height());
}

void UpgradeViewController::loadPlans()
{
    QPointer<UpgradeViewController> self(this);
    m_catalogue->load([self](const QList<OstrelPlan> &plans) {
        if (!self)
            return;
        self->m_model->setPlans(plans);
    });
}

UpgradeViewController::PlanRow UpgradeViewController::makeRow(int index)
{
    const QModelIndex entry = m_model->index(index);
    const QString badge = entry.data(PlansModel::BadgeRole).toString();
    PlanRow r;
    r.row = new OstrelFlippedView(m_planList);
    r.name = OstrelTheme::text(entry.data().toString(), 15, OstrelTheme::Semibold, OstrelTheme::ink());
    r.name->setParent(r.row);
    r.detail = OstrelTheme::text(entry.data(PlansModel::DetailRole).toString(), 12, OstrelTheme::Regular,
                                 OstrelTheme::muted());
    r.detail->setParent(r.row);
    r.price = OstrelTheme::text(entry.data(PlansModel::PriceRole).toString(), 17, OstrelTheme::Bold,
                                OstrelTheme::ink());
    r.price->setParent(r.row);
    r.price->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (!badge.isEmpty()) {
        const bool current = badge == PlanRules::CurrentBadge;
        const OstrelColor ink = current ? OstrelTheme::green() : OstrelTheme::redInk();
        const OstrelColor fill = (current ? OstrelTheme::green() : OstrelTheme::brand()).withAlpha(0.14);
        r.badge = new OstrelFlippedView(r.row);
        r.badge->setCornerRadius(9);
        r.badge->setBackground(fill);
        r.badgeText = OstrelTheme::text(badge, 11, OstrelTheme::Semibold, ink);
        r.badgeText->setParent(r.badge);
        r.badgeText->setAlignment(Qt::AlignCenter);
    }
    if (index > 0) {
        auto *divider = new OstrelFlippedView(r.row);
        divider->setBackground(OstrelTheme::hairline());
        r.divider = divider;
    }
    return r;
}

void UpgradeViewController::renderPlans()
{
    for (const PlanRow &r : std::as_const(m_rows))
        delete r.row;
    m_rows.clear();
    for (int i = 0; i < m_model->rowCount(); ++i) {
        PlanRow r = makeRow(i);
        r.row->show();
        m_rows << r;
    }
    layoutView();
}

QList<UpgradeViewController::RowTexts> UpgradeViewController::rowTexts() const
{
    QList<RowTexts> out;
    for (const PlanRow &r : m_rows)
        out << RowTexts{r.name->text(), r.detail->text(), r.price->text(),
                        r.badgeText ? r.badgeText->text() : QString()};
    return out;
}

void UpgradeViewController::layoutRow(const PlanRow &r, int width)
{
    r.row->setGeometry(0, 0, width, kRowHeight);
    const int mid = kRowHeight / 2;
    const int priceW = r.price->sizeHint().width();
    r.price->setGeometry(width - 22 - priceW, (kRowHeight - lineHeight(r.price)) / 2, priceW,
                         lineHeight(r.price));
    const int textRight = width - 22 - priceW - 12;
    const int nameH = lineHeight(r.name);
    int nameW = r.name->sizeHint().width();
    int badgeW = 0;
    if (r.badge)
        badgeW = r.badgeText->sizeHint().width() + 16;
    nameW = std::max(0, std::min(nameW, textRight - 22 - (r.badge ? 10 + badgeW : 0)));
    r.name->setGeometry(22, mid + 1 - nameH, nameW, nameH);
    if (r.badge) {
        r.badge->setGeometry(22 + nameW + 10, mid + 1 - nameH / 2 - 9, badgeW, 18);
        r.badgeText->setGeometry(8, 0, badgeW - 16, 18);
    }
    r.detail->setGeometry(22, mid + 2, std::max(0, textRight - 22), lineHeight(r.detail));
    if (r.divider)
        r.divider->setGeometry(22, 0, std::max(0, width - 22), 1);
}

void UpgradeViewController::layoutView()
{
    m_scroll->setGeometry(rect());
    // Worked out here: the scroll area's own viewport size lags until it has been shown.
    int viewportW = width();
    if (m_scroll->verticalScrollBar()->isVisible())
        viewportW -= m_scroll->verticalScrollBar()->width();
    const int cardW = std::max(0, viewportW - 2 * kSide);

    int y = 44;
    m_title->setGeometry(kSide, y, cardW, lineHeight(m_title));
    y += lineHeight(m_title) + 4;
    m_subtitle->setGeometry(kSide, y, cardW, lineHeight(m_subtitle));
    y += lineHeight(m_subtitle) + 22;

    // Current plan card.
    const int inner = std::max(0, cardW - 44);
    const int nameH = lineHeight(m_planName);
    const int daysH = lineHeight(m_daysLeft);
    const int daysW = std::min(inner / 2, m_daysLeft->sizeHint().width());
    m_daysLeft->setGeometry(cardW - 22 - daysW, 20 + nameH - daysH / 2, daysW, daysH);
    m_planName->setGeometry(22, 20, std::max(0, inner - daysW - 12), nameH);
    const int statusY = 20 + nameH + 2;
    m_planStatus->setGeometry(22, statusY, std::max(0, inner - daysW - 12), lineHeight(m_planStatus));
    const int trackY = statusY + lineHeight(m_planStatus) + 18;
    m_barTrack->setGeometry(22, trackY, inner, 6);
    const int periodY = trackY + 6 + 8;
    const int periodH = lineHeight(m_periodStart);
    m_periodStart->setGeometry(22, periodY, inner / 2, periodH);
    m_periodEnd->setGeometry(22 + inner - inner / 2, periodY, inner / 2, periodH);
    const int currentH = periodY + periodH + 18;
    m_currentCard->setGeometry(kSide, y, cardW, currentH);
    y += currentH + 28;

    m_plansLabel->setGeometry(kSide + 4, y, cardW, lineHeight(m_plansLabel));
    y += lineHeight(m_plansLabel) + 8;
    const int listH = int(m_rows.size()) * kRowHeight;
    m_plansCard->setGeometry(kSide, y, cardW, std::max(60, listH));
    m_planList->setGeometry(0, 0, cardW, std::max(60, listH));
    for (int i = 0; i < m_rows.size(); ++i) {
        layoutRow(m_rows[i], cardW);
        m_rows[i].row->move(0, i * kRowHeight);
    }
    y += std::max(60, listH) + 24;

    int bottom = y;
    m_getPlanButton->setGeometry(kSide, y, cardW, 50);
    m_getPlanButtonTitle->setGeometry(0, 0, cardW, 50);
    const int noteH = lineHeight(m_getPlanNote);
    m_getPlanNote->setGeometry(kSide, y + 50 + 10, cardW, noteH);
    if (m_getPlanNote->isVisibleTo(this))
        bottom = std::max(bottom, y + 50 + 10 + noteH + 36);

    // Reseller card.
    const int iconSide = OstrelTheme::symbolSide(16);
    m_resellerIcon->setGeometry(20, 20, iconSide, iconSide);
    const int titleH = lineHeight(m_resellerTitle);
    const int textX = 20 + iconSide + 12;
    const int textW = std::max(0, cardW - textX - 20);
    m_resellerTitle->setGeometry(textX, 20 + iconSide / 2 - titleH / 2, textW, titleH);
    const int resellerTextY = 20 + iconSide / 2 + titleH / 2 + 6;
    const int resellerTextH = m_resellerText->heightForWidth(textW) > 0
                                  ? m_resellerText->heightForWidth(textW)
                                  : lineHeight(m_resellerText);
    m_resellerText->setGeometry(textX, resellerTextY, textW, resellerTextH);
    const int resellerH = resellerTextY + resellerTextH + 18;
    m_resellerCard->setGeometry(kSide, y, cardW, resellerH);
    if (m_resellerCard->isVisibleTo(this))
        bottom = std::max(bottom, y + resellerH + 36);

    m_document->resize(viewportW, bottom);
    updateBar();
}

void UpgradeViewController::getPlanTapped()
{
    if (!m_getPlanButton->isEnabled())
        return;
    if (m_subscription && !m_subscription->resellerMessage.value_or(QString()).isEmpty())
        return;
    m_getPlanButton->setEnabled(false);
    setButtonTitle(QStringLiteral("Opening…"));
    QPointer<UpgradeViewController> self(this);
    m_handoff->open([self] {
        if (!self)
            return;
        self->m_getPlanButton->setEnabled(true);
        self->setButtonTitle(QStringLiteral("Get a plan on ") +
                             self->m_session->platform().config->websiteDomain);
    });
}
