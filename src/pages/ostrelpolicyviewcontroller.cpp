#include "pages/ostrelpolicyviewcontroller.h"

#include "pages/ostrelpagestack.h"
#include "pages/policydocument.h"
#include "platform/appconfig.h"
#include "platform/httpclient.h"
#include "platform/userdefaults.h"
#include "platform/workspace.h"
#include "session/sessionmanager.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResizeEvent>

#include <cmath>

namespace {

const QString kLoadFailed = QStringLiteral("Couldn't load this page. Check your connection and try again.");

// Keeps the web view under the column whenever the column moves or grows (a status line).
class GeometryWatch final : public QObject
{
public:
    GeometryWatch(QObject *parent, std::function<void()> changed)
        : QObject(parent), m_changed(std::move(changed))
    {
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
            event->type() == QEvent::LayoutRequest)
            m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace

OstrelPolicyViewController::OstrelPolicyViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("OstrelPolicyViewController"));
    setPageSize(QSize(880, 720));
}

OstrelPolicyViewController::~OstrelPolicyViewController() = default;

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

void OstrelPolicyViewController::warmUp()
{
    WebView::warmUp(documentFor(QString()));
}

void OstrelPolicyViewController::buildContent()
{
    m_status = addStatus();

    const Platform &platform = session()->platform();
    WebView::Options options;
    options.trustedCaFile = platform.config ? platform.config->trustedCaFile : QString();
    // The page's own background until the document paints.
    options.background = OstrelTheme::screen().resolved();
    if (m_makeWebView) {
        m_web = m_makeWebView(this, options);
    } else {
        m_web = WebView::create(this, options);
    }
    if (m_web) {
        m_webWidget = m_web->widget();
        m_webWidget->setObjectName(QStringLiteral("web"));
        Workspace *workspace = platform.workspace;
        m_web->acceptNavigation = [workspace](const QUrl &url, WebView::Navigation type, bool) {
            return WebView::carryOut(decideNavigation(type, url), url, [workspace](const QUrl &u) { workspace->openUrl(u); });
        };
        m_stackWatch = new GeometryWatch(this, [this] { placeWeb(); });
        stack()->installEventFilter(m_stackWatch);
        if (QWidget *document = stack()->parentWidget())
            document->installEventFilter(m_stackWatch);
        placeWeb();
        m_webWidget->show();
    }

    const QString cached = platform.defaults->stringForKey(cacheKey());
    if (!cached.isEmpty()) {
        showHTML(cached);
    } else {
        setStatus(QStringLiteral("Loading…"), false, m_status);
        m_status->setTextColor(OstrelTheme::faint());
    }
    if (!m_web) {
        // Without an engine there is nothing to show the page in.
        setStatus(kLoadFailed, true, m_status);
        return;
    }
    load();
}

void OstrelPolicyViewController::load()
{
    const Platform &platform = session()->platform();
    HttpRequest request;
    request.url = QUrl(platform.config->contentApiBaseURL + QLatin1Char('/') +
                       QString::fromLatin1(QUrl::toPercentEncoding(m_endpoint)));
    request.timeoutMs = 15000;
    QPointer<OstrelPolicyViewController> self(this);
    platform.http->send(request, [self](const HttpResponse &response) {
        if (!self)
            return;
        QString html;
        const QJsonDocument doc = QJsonDocument::fromJson(response.body);
        if (doc.isObject()) {
            const QJsonValue data = doc.object().value(QLatin1String("data"));
            if (data.isObject())
                html = data.toObject().value(QLatin1String("htmlMarkdown")).toString();
        }
        UserDefaults *defaults = self->session()->platform().defaults;
        const QString before = defaults->stringForKey(self->cacheKey());
        if (!html.isEmpty()) {
            defaults->setValue(self->cacheKey(), html);
            self->setStatus(QString(), false, self->m_status);
            if (html != before)
                self->showHTML(html);
        } else if (before.isEmpty()) {
            self->setStatus(kLoadFailed, true, self->m_status);
        }
        self->placeWeb();
    });
}

void OstrelPolicyViewController::showHTML(const QString &body)
{
    if (m_web)
        m_web->setHtml(documentFor(body));
}

QString OstrelPolicyViewController::css(const OstrelColor &color)
{
    const QColor c = color.resolved().toRgb();
    return QString::asprintf("rgba(%d,%d,%d,%.3f)", int(std::lround(c.redF() * 255)),
                             int(std::lround(c.greenF() * 255)), int(std::lround(c.blueF() * 255)),
                             c.alphaF());
}

QString OstrelPolicyViewController::fontFace(const QString &name, int weight)
{
    QFile file(OstrelTheme::fontFilePath(name));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    return QStringLiteral("@font-face{font-family:Poppins;font-weight:%1;src:url(data:font/ttf;base64,%2)}")
        .arg(weight)
        .arg(QString::fromLatin1(file.readAll().toBase64()));
}

QString OstrelPolicyViewController::formatTemplate(const QString &format, const QStringList &arguments)
{
    QString out;
    out.reserve(format.size() + 4096);
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar ch = format.at(i);
        if (ch != QLatin1Char('%') || i + 1 >= format.size()) {
            out += ch;
            continue;
        }
        if (format.at(i + 1) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        int n = 0;
        while (j < format.size() && format.at(j).isDigit())
            n = n * 10 + format.at(j++).digitValue();
        if (j > i + 1 && j + 1 < format.size() && format.at(j) == QLatin1Char('$') &&
            format.at(j + 1) == QLatin1Char('@') && n >= 1 && n <= arguments.size()) {
            out += arguments.at(n - 1);
            i = j + 1;
        } else {
            out += ch;
        }
    }
    return out;
}

QString OstrelPolicyViewController::documentFor(const QString &body)
{
    const QStringList arguments = {
        fontFace(QStringLiteral("Poppins-Regular"), 400),
        fontFace(QStringLiteral("Poppins-SemiBold"), 600),
        css(OstrelTheme::screen()),
        css(OstrelTheme::muted()),
        css(OstrelTheme::faint()),
        css(OstrelTheme::hairline()),
        css(OstrelTheme::ink()),
        css(OstrelTheme::cardFill()),
        css(OstrelTheme::redInk()),
        // The engine's own parts (the scroller) in the page's appearance.
        OstrelTheme::isDark() ? QStringLiteral("dark") : QStringLiteral("light"),
    };
    return formatTemplate(QString::fromUtf8(PolicyDocument::kStyleTemplate), arguments) +
           QString::fromUtf8(PolicyDocument::kNavigation) + body + QString::fromUtf8(PolicyDocument::kScript);
}

WebView::Decision OstrelPolicyViewController::decideNavigation(WebView::Navigation type, const QUrl &url)
{
    if (type != WebView::Navigation::LinkClicked || url.isEmpty())
        return WebView::Decision::Allow;
    return WebView::isExternalScheme(url) ? WebView::Decision::OpenExternally : WebView::Decision::Cancel;
}

void OstrelPolicyViewController::resizeEvent(QResizeEvent *event)
{
    OstrelPageViewController::resizeEvent(event);
    placeWeb();
}

void OstrelPolicyViewController::placeWeb()
{
    if (!m_webWidget || !stack())
        return;
    // 12 below the column (title and status line), filling the page to its other edges.
    const int top = stack()->mapTo(this, QPoint(0, stack()->height())).y() + 12;
    m_webWidget->setGeometry(0, top, width(), std::max(0, height() - top));
    m_webWidget->raise();
}
