#include "pages/ostrelsheet.h"

#include "pages/ostrelpageviewcontroller.h"
#include "theme/ostreltheme.h"

#include <QApplication>
#include <QHideEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The veil laid over the host window while a sheet is open.
class SheetDim final : public QWidget
{
public:
    explicit SheetDim(QWidget *window) : QWidget(window)
    {
        setObjectName(QStringLiteral("sheetDim"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor(0, 0, 0, OstrelTheme::isDark() ? 110 : 70));
    }
};

constexpr int kBorder = 1;

} // namespace

OstrelSheet::OstrelSheet(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
        m_dim = new SheetDim(parent);
        m_dim->show();
        m_dim->raise();
        parent->installEventFilter(this);
    }
}

OstrelSheet::~OstrelSheet()
{
    delete m_dim;
}

void OstrelSheet::attach()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    if (m_dim)
        m_dim->setGeometry(host->rect());
    const QPoint topLeft = host->mapToGlobal(QPoint(0, 0));
    move(topLeft.x() + (host->width() - width()) / 2, topLeft.y());
}

bool OstrelSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        attach();
    return QDialog::eventFilter(watched, event);
}

void OstrelSheet::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(OstrelTheme::hairline().resolved());
    // The border, drawn around the content that the layout keeps inside it.
    const QRect r = rect();
    painter.drawRect(QRect(r.left(), r.top(), r.width(), kBorder));
    painter.drawRect(QRect(r.left(), r.bottom() + 1 - kBorder, r.width(), kBorder));
    painter.drawRect(QRect(r.left(), r.top(), kBorder, r.height()));
    painter.drawRect(QRect(r.right() + 1 - kBorder, r.top(), kBorder, r.height()));
}

OstrelSheet *OstrelSheet::present(QWidget *host, QWidget *content, QSize size, const QString &title)
{
    QWidget *hostWindow = host ? host->window() : nullptr;
    auto *sheet = new OstrelSheet(hostWindow);
    // The host window's focus child, not the application's focus widget: a sheet closed just
    // before this one may still hold the latter.
    sheet->m_previousFocus = hostWindow ? hostWindow->focusWidget() : QApplication::focusWidget();
    sheet->m_content = content;
    sheet->setWindowTitle(title);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    layout->addWidget(content);
    sheet->setFixedSize(size);
    // The sheet is the window's child, so nothing else ends it when its owner inside the window
    // goes (a pane dropped with the shell at sign-out): left behind, it would block the window
    // with a Close that nobody answers.
    if (host && host != hostWindow)
        connect(host, &QObject::destroyed, sheet, &OstrelSheet::ownerGone);
    sheet->attach();
    sheet->open();
    sheet->takeFocus();
    return sheet;
}

QWidget *OstrelSheet::firstFocus() const
{
    if (auto *page = qobject_cast<OstrelPageViewController *>(m_content.data()))
        if (QWidget *initial = page->initialFocus(); initial && initial->isVisibleTo(this))
            return initial;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this))
            return w;
    return nullptr;
}

void OstrelSheet::takeFocus()
{
    // Left to activation alone, Qt picks the first control as if by Tab (drawing a ring) or, on
    // some platforms, leaves the focus in the window behind.
    if (QWidget *first = firstFocus())
        first->setFocus(Qt::OtherFocusReason);
    activateWindow();
    if (isActiveWindow())
        m_focusTaken = true;
}

void OstrelSheet::ownerGone()
{
    m_ownerGone = true;
    hide();
    // Later: the owner may be going from inside a handler of this sheet's own content.
    deleteLater();
}

bool OstrelSheet::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate && !m_focusTaken) {
        m_focusTaken = true;
        if (QWidget *first = focusWidget() ? focusWidget() : firstFocus())
            first->setFocus(Qt::ActiveWindowFocusReason);
    }
    return handled;
}

void OstrelSheet::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (event->spontaneous())
        return;
    delete m_dim;
    // With the owner gone its window may be going too; the focus it had went with it.
    if (m_ownerGone)
        return;
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::ActiveWindowFocusReason);
    if (QWidget *host = parentWidget())
        host->window()->activateWindow();
}
