#include "accountpages/invitefriendsviewcontroller.h"

#include "pages/ostrelprimarybutton.h"
#include "platform/appconfig.h"
#include "platform/json.h"
#include "platform/workspace.h"
#include "session/sessionmanager.h"
#include "theme/ostrelflippedview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>

namespace {

// The link card: caption over the link at the left, "Copy" at the right.
class LinkCard : public OstrelFlippedView
{
public:
    LinkCard(OstrelLabel *caption, OstrelLabel *link, QPushButton *copy)
        : m_caption(caption), m_link(link), m_copy(copy)
    {
        setFixedHeight(70);
        for (QWidget *w :
             {static_cast<QWidget *>(caption), static_cast<QWidget *>(link), static_cast<QWidget *>(copy)})
            w->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        OstrelFlippedView::resizeEvent(event);
        const int mid = height() / 2;
        const QSize b = m_copy->sizeHint();
        const int bx = width() - 14 - b.width();
        m_copy->setGeometry(bx, mid - b.height() / 2, b.width(), b.height());
        const int textWidth = std::max(0, bx - 12 - 16);
        const int captionHeight = m_caption->sizeHint().height();
        m_caption->setGeometry(16, mid - 2 - captionHeight, textWidth, captionHeight);
        m_link->setGeometry(16, mid + 1, textWidth, m_link->sizeHint().height());
    }

private:
    OstrelLabel *m_caption;
    OstrelLabel *m_link;
    QPushButton *m_copy;
};

} // namespace

InviteFriendsViewController::InviteFriendsViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("InviteFriendsViewController"));
    setShowsLogo(false);
    setPageTitle(QStringLiteral("Invite friends"));
    setPageSubtitle(QStringLiteral("Get 1 month free for every friend who signs up with your link."));
    setPageSize(QSize(500, 440));
}

QString InviteFriendsViewController::referralLink() const
{
    const auto user = session()->getUserData();
    QString identifier = user ? Json::string(user->value(QStringLiteral("username")), QString()) : QString();
    if (identifier.isEmpty())
        identifier = session()->getUserId();
    const QString base = session()->platform().config->referralBaseURL;
    if (identifier.isEmpty())
        return base;
    // Characters a path may hold stay as they are, except "/": the identifier is one segment.
    return base + QLatin1Char('/') +
           QString::fromLatin1(QUrl::toPercentEncoding(identifier, "!$&'()*+,;=:@"));
}

QString InviteFriendsViewController::invitation(const QString &link)
{
    return QStringLiteral("I use Ostrel VPN to stay private online. Sign up with my link: %1").arg(link);
}

void InviteFriendsViewController::buildContent()
{
    m_link = referralLink();
    OstrelLabel *caption =
        OstrelTheme::text(QStringLiteral("YOUR LINK"), 10, OstrelTheme::Semibold, OstrelTheme::faint());
    m_linkLabel = OstrelTheme::text(m_link, 14, OstrelTheme::Medium, OstrelTheme::ink());
    m_linkLabel->setObjectName(QStringLiteral("link"));
    m_linkLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_linkLabel->setCursor(Qt::IBeamCursor);
    m_copy = new QPushButton(QStringLiteral("Copy"));
    m_copy->setObjectName(QStringLiteral("copy"));
    m_copy->setCursor(Qt::PointingHandCursor);
    connect(m_copy, &QPushButton::clicked, this, [this] { copyTapped(); });
    auto *linkCard = new LinkCard(caption, m_linkLabel, m_copy);
    linkCard->setObjectName(QStringLiteral("linkCard"));
    linkCard->setCornerRadius(14);
    linkCard->setBorderWidth(1);
    OstrelTheme::setLayerBackground(OstrelTheme::cardFill(), linkCard);
    OstrelTheme::setLayerBorder(OstrelTheme::hairline(), linkCard);
    add(linkCard);

    m_status = addStatus();
    m_share = addPrimary(QStringLiteral("Share invite link"), [this] { shareTapped(); });
    m_share->setObjectName(QStringLiteral("share"));
}

void InviteFriendsViewController::copyTapped()
{
    session()->platform().workspace->setClipboardText(m_link);
    setStatus(QStringLiteral("Link copied."), false, m_status);
}

void InviteFriendsViewController::shareTapped()
{
    loadViewIfNeeded();
    const QString text = invitation(m_link);
    delete m_shareMenu;
    m_shareMenu = new QMenu(this);
    m_shareMenu->setObjectName(QStringLiteral("shareMenu"));
    Workspace *workspace = session()->platform().workspace;
    m_shareMenu->addAction(QStringLiteral("Copy"), this,
                           [workspace, text] { workspace->setClipboardText(text); });
    m_shareMenu->addAction(QStringLiteral("Email"), this, [workspace, text] {
        QUrl mail(QStringLiteral("mailto:"));
        mail.setQuery(QStringLiteral("body=") + QString::fromLatin1(QUrl::toPercentEncoding(text)),
                      QUrl::StrictMode);
        workspace->openUrl(mail);
    });
    m_shareMenu->popup(m_share->mapToGlobal(QPoint(0, m_share->height())));
}
