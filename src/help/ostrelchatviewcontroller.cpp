#include "help/ostrelchatviewcontroller.h"

#include "help/ostrelspinner.h"
#include "platform/appconfig.h"
#include "platform/workspace.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QKeyEvent>
#include <QToolButton>

OstrelChatViewController::OstrelChatViewController(const Platform &platform, QWidget *parent,
                                                   WebViewMaker makeWebView)
    : OstrelFlippedView(parent), m_platform(platform)
{
    setObjectName(QStringLiteral("OstrelChatViewController"));
    setBackground(OstrelTheme::screen());
    resize(preferredSize());

    m_title = OstrelTheme::text(QStringLiteral("Chat with us"), 17, OstrelTheme::Bold, OstrelTheme::ink());
    m_title->setParent(this);
    m_title->setObjectName(QStringLiteral("chatTitle"));

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setIcon(OstrelTheme::symbolIcon(QStringLiteral("xmark.circle.fill"), OstrelTheme::faint()));
    const int side = OstrelTheme::symbolSide(18);
    m_close->setIconSize(QSize(side, side));
    m_close->setAutoRaise(true);
    m_close->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, [this] { close(); });

    const QString chatUrl = platform.config->supportChatURL;
    const QString chatHost = QUrl(chatUrl).host();
    WebView::Options options;
    options.trustedCaFile = platform.config->trustedCaFile;
    options.transparent = true;
    m_web = makeWebView ? makeWebView(this, options) : WebView::create(this, options);

    m_spinner = new OstrelSpinner(platform.dispatcher, this);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    m_status = OstrelTheme::text(failureText(platform.config->supportEmailAddress), 13, OstrelTheme::Regular,
                                 OstrelTheme::muted());
    m_status->setParent(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->hide();

    if (!m_web) {
        // No engine, no chat: say so the way a failed load does.
        finished(false);
        layoutViews();
        return;
    }
    m_webWidget = m_web->widget();
    m_webWidget->setObjectName(QStringLiteral("web"));
    Workspace *workspace = platform.workspace;
    m_web->acceptNavigation = [workspace, chatHost](const QUrl &url, WebView::Navigation type, bool) {
        return WebView::carryOut(decideNavigation(type, url, chatHost), url, [workspace](const QUrl &u) { workspace->openUrl(u); });
    };
    QPointer<OstrelChatViewController> self(this);
    m_web->onLoadFinished = [self](bool ok) {
        if (self)
            self->finished(ok);
    };
    m_spinner->startAnimation();
    m_spinner->raise();
    layoutViews();
    m_web->load(QUrl(chatUrl));
}

OstrelChatViewController::~OstrelChatViewController() = default;

QString OstrelChatViewController::failureText(const QString &supportEmailAddress)
{
    return QStringLiteral("Chat couldn't load. Check your connection, or email ") + supportEmailAddress +
           QLatin1Char('.');
}

WebView::Decision OstrelChatViewController::decideNavigation(WebView::Navigation type, const QUrl &url,
                                                             const QString &chatHost)
{
    const bool mail = url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
    if (type != WebView::Navigation::LinkClicked && !mail)
        return WebView::Decision::Allow;
    if (!mail && !chatHost.isEmpty() && url.host() == chatHost)
        return WebView::Decision::Allow;
    return WebView::isExternalScheme(url) ? WebView::Decision::OpenExternally : WebView::Decision::Cancel;
}

int OstrelChatViewController::heightFor(int hostHeight)
{
    const int height = hostHeight > 0 ? hostHeight - 60 : 640;
    return std::clamp(height, 420, 640);
}

QSize OstrelChatViewController::preferredSize() const
{
    return {440, heightFor(m_hostHeight)};
}

void OstrelChatViewController::finished(bool ok)
{
    m_spinner->stopAnimation();
    m_spinner->hide();
    // Only the first load is reported; later failures belong to the page.
    if (!ok && !m_loadedOnce)
        m_status->show();
    if (ok)
        m_loadedOnce = true;
}

void OstrelChatViewController::close()
{
    if (onBack) {
        auto back = onBack;
        back();
    } else if (window() != this) {
        window()->close();
    }
}

void OstrelChatViewController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
        close();
        return;
    }
    OstrelFlippedView::keyPressEvent(event);
}

void OstrelChatViewController::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
    layoutViews();
}

void OstrelChatViewController::layoutViews()
{
    const int titleHeight = m_title->sizeHint().height();
    m_title->setGeometry(24, 20, width() - 24 - 60, titleHeight);
    const int side = OstrelTheme::symbolSide(18) + 4;
    m_close->setGeometry(width() - 18 - side, 20 + (titleHeight - side) / 2, side, side);
    const int webTop = 20 + titleHeight + 14;
    const QRect webRect(0, webTop, width(), std::max(0, height() - webTop));
    if (m_webWidget)
        m_webWidget->setGeometry(webRect);
    const QSize s = m_spinner->sizeHint();
    m_spinner->setGeometry(QRect(webRect.center() - QPoint(s.width() / 2, s.height() / 2), s));
    const int statusHeight = m_status->heightForWidth(webRect.width() - 80);
    m_status->setGeometry(40, webRect.center().y() - statusHeight / 2, webRect.width() - 80, statusHeight);
    m_spinner->raise();
    m_status->raise();
}
