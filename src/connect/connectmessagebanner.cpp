#include "connect/connectmessagebanner.h"

#include "connect/connectrules.h"
#include "platform/json.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QPushButton>
#include <QToolButton>

namespace {
constexpr int kWidth = 440;
}

ConnectMessageBanner::ConnectMessageBanner(const QJsonObject &message, QWidget *parent)
    : OstrelFlippedView(parent)
{
    setObjectName(QStringLiteral("messageBanner"));
    setCornerRadius(16);
    setBorderWidth(1);
    OstrelTheme::setLayerBackground(OstrelTheme::card(), this);
    OstrelTheme::setLayerBorder(OstrelTheme::hairline(), this);

    m_title = OstrelTheme::text(Json::string(message.value(QStringLiteral("title")), QString()), 14,
                                OstrelTheme::Semibold, OstrelTheme::ink());
    m_title->setParent(this);
    m_title->setObjectName(QStringLiteral("messageTitle"));

    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("messageDismiss"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    m_dismiss->setIcon(OstrelTheme::symbolIcon(QStringLiteral("xmark"), OstrelTheme::faint()));
    m_dismiss->setIconSize(QSize(12, 12));
    m_dismiss->setFixedSize(20, 20);
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    m_dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_dismiss, &QToolButton::clicked, this, &ConnectMessageBanner::dismissClicked);

    m_body = OstrelTheme::text(Json::string(message.value(QStringLiteral("body")), QString()), 12,
                               OstrelTheme::Regular, OstrelTheme::muted());
    m_body->setParent(this);
    m_body->setObjectName(QStringLiteral("messageBody"));
    m_body->setWordWrap(true);
    m_body->setTextInteractionFlags(Qt::NoTextInteraction);
    m_body->setVisible(!m_body->text().isEmpty());

    m_action = new QPushButton(ConnectRules::messageActionTitle(message), this);
    m_action->setObjectName(QStringLiteral("messageAction"));
    m_action->setFlat(true);
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setFont(OstrelTheme::ui(13, OstrelTheme::Semibold));
    OstrelTheme::setTextColor(OstrelTheme::redInk(), m_action);
    m_action->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    connect(m_action, &QPushButton::clicked, this, &ConnectMessageBanner::actionClicked);

    resize(kWidth, 100);
    layoutContent();
}

void ConnectMessageBanner::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
    layoutContent();
}

void ConnectMessageBanner::layoutContent()
{
    const int w = width();
    const int left = 18;
    m_dismiss->move(w - 16 - m_dismiss->width(), 14);
    const int titleHeight = m_title->sizeHint().height();
    m_title->setGeometry(left, 14, std::max(0, m_dismiss->x() - 12 - left), titleHeight);
    int y = 14 + titleHeight;
    if (m_body->isVisibleTo(this)) {
        const int bodyWidth = std::max(0, w - left - 18);
        const int bodyHeight = m_body->heightForWidth(bodyWidth);
        m_body->setGeometry(left, y + 4, bodyWidth,
                            bodyHeight > 0 ? bodyHeight : m_body->sizeHint().height());
        y = m_body->geometry().bottom() + 1;
    }
    const QSize actionSize = m_action->sizeHint();
    m_action->setGeometry(left, y + 8, actionSize.width(), actionSize.height());
    const int total = m_action->geometry().bottom() + 1 + 14;
    if (height() != total)
        setFixedHeight(total);
}
