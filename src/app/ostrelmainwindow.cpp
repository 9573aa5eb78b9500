#include "app/ostrelmainwindow.h"

#include "platform/userdefaults.h"
#include "platform/settingskeys.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QMenuBar>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr QSize kShellSize(1040, 680);
constexpr QSize kShellMinimum(900, 620);

// A plain top-level widget reads as a filler to a screen reader; the app's window is a frame.
QAccessibleInterface *mainWindowAccessible(const QString &, QObject *object)
{
    if (auto *window = qobject_cast<OstrelMainWindow *>(object))
        return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}
} // namespace

OstrelMainWindow::OstrelMainWindow(UserDefaults *defaults, QWidget *parent)
    : QWidget(parent, Qt::Window), m_defaults(defaults)
{
    static const bool accessible = [] {
        QAccessible::installFactory(mainWindowAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setWindowTitle(QStringLiteral("Ostrel VPN"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    resize(420, 360);
}

QRect OstrelMainWindow::savedFrame(UserDefaults *defaults, const QString &name)
{
    const QStringList parts = defaults->stringForKey(name).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return {};
    bool ok[4];
    const QRect r(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]), parts[3].toInt(&ok[3]));
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || r.width() <= 0 || r.height() <= 0)
        return {};
    return r;
}

void OstrelMainWindow::centerOnScreen()
{
    QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect g = geometry();
    g.moveCenter(s->availableGeometry().center());
    setGeometry(g);
}

QRect OstrelMainWindow::onNearestScreen(const QRect &frame, const QList<QRect> &available)
{
    if (available.isEmpty())
        return frame;
    for (const QRect &area : available)
        if (area.intersects(frame))
            return frame;
    // Off every screen (a monitor was unplugged): move it onto the closest one, shrunk to fit.
    const QPoint centre = frame.center();
    const QRect *nearest = nullptr;
    qint64 best = 0;
    for (const QRect &area : available) {
        const int dx = std::max({area.left() - centre.x(), 0, centre.x() - area.right()});
        const int dy = std::max({area.top() - centre.y(), 0, centre.y() - area.bottom()});
        const qint64 distance = qint64(dx) * dx + qint64(dy) * dy;
        if (!nearest || distance < best) {
            nearest = &area;
            best = distance;
        }
    }
    QRect moved(QPoint(0, 0), frame.size().boundedTo(nearest->size()));
    moved.moveCenter(nearest->center());
    return moved;
}

void OstrelMainWindow::setMenuBar(QMenuBar *menuBar)
{
    m_menuBar = menuBar;
    layout()->setMenuBar(menuBar);
}

int OstrelMainWindow::menuBarHeight() const
{
    // A native (global) menu bar never shows as a widget.
    if (!m_menuBar || m_menuBar->isNativeMenuBar() || m_menuBar->isHidden())
        return 0;
    return m_menuBar->heightForWidth(width() > 0 ? width() : 420);
}

QSize OstrelMainWindow::contentSize() const
{
    return size() - QSize(0, menuBarHeight());
}

void OstrelMainWindow::setContent(QWidget *content, bool shellMode)
{
    const bool wasResizable = m_resizable;
    const bool hadContent = !m_content.isNull();
    // A page's size as it built itself, read before the layout stretches it to the window.
    QSize pageSize(420, 360);
    if (content && content->minimumSize() == content->maximumSize() && content->minimumSize().isValid())
        pageSize = content->minimumSize();
    else if (content)
        pageSize = content->testAttribute(Qt::WA_Resized) ? content->size() : content->sizeHint();
    if (m_content && m_content != content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->setParent(nullptr);
    }
    m_content = content;
    if (content) {
        layout()->addWidget(content);
        content->show();
    }

    const QSize bar(0, menuBarHeight());
    if (shellMode) {
        m_resizable = true;
        setMinimumSize(kShellMinimum + bar);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (!wasResizable) {
            // Grow around the old frame's horizontal centre, keeping its top edge.
            const QRect old = geometry();
            QRect g(QPoint(0, 0), kShellSize + bar);
            g.moveTop(old.top());
            g.moveLeft(old.center().x() - kShellSize.width() / 2);
            setGeometry(g);
            const QRect saved = savedFrame(m_defaults, SettingsKeys::MainWindowFrame);
            if (saved.isValid()) {
                QList<QRect> screens;
                for (const QScreen *s : QGuiApplication::screens())
                    screens.append(s->availableGeometry());
                setGeometry(onNearestScreen(saved, screens));
            }
            else
                centerOnScreen();
            m_autosaveName = SettingsKeys::MainWindowFrame;
        }
    } else {
        m_autosaveName.clear();
        m_resizable = false;
        setMinimumSize(pageSize + bar);
        setMaximumSize(pageSize + bar);
        resize(pageSize + bar);
        if (wasResizable)
            centerOnScreen();
    }
    if (!hadContent)
        centerOnScreen();
}

void OstrelMainWindow::saveFrame()
{
    if (m_autosaveName.isEmpty() || !isVisible())
        return;
    const QRect g = geometry();
    m_defaults->setValue(m_autosaveName,
                         QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
}

void OstrelMainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    saveFrame();
}

void OstrelMainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    saveFrame();
}

void OstrelMainWindow::closeEvent(QCloseEvent *event)
{
    // Closing hides the window; the app lives on in the menu bar. With nothing there to bring it
    // back, it goes to the task bar instead.
    saveFrame();
    event->ignore();
    if (m_hidesOnClose && !m_hidesOnClose()) {
        showMinimized();
        return;
    }
    hide();
    emit closing();
}
