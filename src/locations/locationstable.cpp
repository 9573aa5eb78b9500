#include "locations/locationstable.h"

#include "platform/clock.h"
#include "theme/ostreltheme.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kScrollerWidth = 8;
constexpr int kScrollerInset = 2;
constexpr std::int64_t kScrollerShowMs = 1000;
constexpr int kWheelStep = 20; // points per wheel line

} // namespace

LocationsTable::LocationsTable(Dispatcher *dispatcher, QWidget *parent)
    : QAbstractScrollArea(parent), m_dispatcher(dispatcher)
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Tab reaches the list; a click on a row leaves the focus where it was (the search field).
    setFocusPolicy(Qt::TabFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kWheelStep);

    // The visible scroller floats over the rows; the area's own one only keeps the position.
    m_scroller = new QScrollBar(Qt::Vertical, this);
    m_scroller->setObjectName(QStringLiteral("scroller"));
    m_scroller->hide();
    QScrollBar *inner = verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, m_scroller, &QScrollBar::setRange);
    connect(inner, &QScrollBar::valueChanged, m_scroller, &QScrollBar::setValue);
    connect(m_scroller, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    connect(inner, &QScrollBar::valueChanged, this, [this] { flashScroller(); });
}

LocationsTable::~LocationsTable()
{
    if (m_scrollerHide)
        m_dispatcher->cancel(m_scrollerHide);
}

void LocationsTable::reloadData()
{
    // Views go on a later turn: the click that caused the reload may be running inside one. They
    // are hidden only once the new view of the current row holds the focus, or hiding the focused
    // one would send the focus off along the window's chain.
    const bool hadFocus = hasFocusWithin();
    const QList<QWidget *> old = m_views.values();
    m_views.clear();

    m_offsets.clear();
    const int count = m_source ? std::max(0, m_source->numberOfRows()) : 0;
    m_offsets.reserve(count + 1);
    int y = 0;
    m_offsets.append(0);
    for (int row = 0; row < count; ++row) {
        y += std::max(0, m_source->heightOfRow(row));
        m_offsets.append(y);
    }
    m_pressedRow = -1;
    if (m_currentRow >= count)
        m_currentRow = count - 1;
    if (m_currentRow >= 0 && !m_source->canFocusRow(m_currentRow)) {
        const int below = focusableRow(m_currentRow, 1);
        m_currentRow = below >= 0 ? below : focusableRow(m_currentRow, -1);
    }
    updateScrollRange();
    layoutRows();
    if (hadFocus) {
        if (m_currentRow >= 0)
            focusCurrentRow(m_focusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
    for (QWidget *view : old) {
        view->hide();
        view->deleteLater();
    }
}

int LocationsTable::focusableRow(int from, int step) const
{
    for (int row = from; row >= 0 && row < numberOfRows(); row += step) {
        if (!m_source || m_source->canFocusRow(row))
            return row;
    }
    return -1;
}

bool LocationsTable::hasFocusWithin() const
{
    const QWidget *focused = QApplication::focusWidget();
    return focused && (focused == this || isAncestorOf(focused));
}

void LocationsTable::setCurrentRow(int row, Qt::FocusReason reason)
{
    if (row < 0 || row >= numberOfRows())
        return;
    const int target = focusableRow(row, 1);
    if (target < 0)
        return;
    m_currentRow = target;
    scrollRowToVisible(target);
    if (hasFocusWithin())
        focusCurrentRow(reason);
}

void LocationsTable::focusCurrentRow(Qt::FocusReason reason)
{
    if (m_currentRow < 0)
        return;
    scrollRowToVisible(m_currentRow);
    layoutRows();
    m_focusReason = reason;
    if (QWidget *view = m_views.value(m_currentRow))
        view->setFocus(reason);
}

void LocationsTable::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason)
        return;
    if (m_currentRow < 0)
        m_currentRow = focusableRow(0, 1);
    focusCurrentRow(event->reason());
    // The row took the focus inside the list's own focus change, which Qt announces to assistive
    // technology only after this returns, naming the list. Name the row once that is over.
    QMetaObject::invokeMethod(this, &LocationsTable::announceFocusedRow, Qt::QueuedConnection);
}

void LocationsTable::announceFocusedRow()
{
    QWidget *view = m_views.value(m_currentRow);
    if (!view || !view->hasFocus())
        return;
    QAccessibleEvent event(view, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

bool LocationsTable::focusNextPrevChild(bool next)
{
    // Tab on a row leaves the list as it would leave the list itself: rows are not stops of
    // their own.
    const QWidget *focused = QApplication::focusWidget();
    if (focused && focused != this && isAncestorOf(focused))
        setFocus(Qt::OtherFocusReason);
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void LocationsTable::keyPressEvent(QKeyEvent *event)
{
    const int rows = numberOfRows();
    const int current = m_currentRow;
    int target = -1;
    switch (event->key()) {
    case Qt::Key_Down:
        target = current < 0 ? focusableRow(0, 1) : focusableRow(current + 1, 1);
        break;
    case Qt::Key_Up:
        target = current < 0 ? focusableRow(0, 1) : focusableRow(current - 1, -1);
        break;
    case Qt::Key_Home:
        target = focusableRow(0, 1);
        break;
    case Qt::Key_End:
        target = focusableRow(rows - 1, -1);
        break;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        const bool down = event->key() == Qt::Key_PageDown;
        const int from = current < 0 ? 0 : rectOfRow(current).top();
        const int y = down ? from + viewport()->height() : from - viewport()->height();
        int row = rowAtContentY(std::clamp(y, 0, std::max(0, contentHeight() - 1)));
        if (row < 0)
            row = down ? rows - 1 : 0;
        target = down ? focusableRow(row, 1) : focusableRow(row, -1);
        if (target < 0)
            target = down ? focusableRow(rows - 1, -1) : focusableRow(0, 1);
        break;
    }
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (current >= 0) {
            event->accept();
            emit expandRequested(current, event->key() == Qt::Key_Right);
            return;
        }
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    if (target < 0)
        return;
    m_currentRow = target;
    // Arrow keys are keyboard use: the row shows its focus ring.
    focusCurrentRow(Qt::TabFocusReason);
}

int LocationsTable::rowAtContentY(int y) const
{
    if (y < 0 || m_offsets.size() < 2 || y >= m_offsets.last())
        return -1;
    // The first row whose bottom lies below y.
    const auto it = std::upper_bound(m_offsets.begin() + 1, m_offsets.end(), y);
    return int(it - m_offsets.begin()) - 1;
}

QRect LocationsTable::rectOfRow(int row) const
{
    if (row < 0 || row >= numberOfRows())
        return {};
    return QRect(0, m_offsets[row], viewport()->width(), m_offsets[row + 1] - m_offsets[row]);
}

QRect LocationsTable::visualRectOfRow(int row) const
{
    return rectOfRow(row).translated(0, -scrollOffset());
}

int LocationsTable::scrollOffset() const
{
    return verticalScrollBar()->value();
}

void LocationsTable::scrollRowToVisible(int row)
{
    const QRect rect = rectOfRow(row);
    if (rect.isNull())
        return;
    const int top = scrollOffset();
    const int height = viewport()->height();
    if (rect.top() < top)
        verticalScrollBar()->setValue(rect.top());
    else if (rect.bottom() >= top + height)
        verticalScrollBar()->setValue(rect.bottom() + 1 - height);
}

QList<int> LocationsTable::rowsWithViews() const
{
    QList<int> rows = m_views.keys();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LocationsTable::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int visible = viewport()->height();
    bar->setPageStep(std::max(1, visible));
    bar->setRange(0, std::max(0, contentHeight() - visible));
}

void LocationsTable::layoutRows()
{
    const int top = scrollOffset();
    const int bottom = top + viewport()->height();
    const int width = viewport()->width();

    int first = rowAtContentY(top);
    if (first < 0)
        first = numberOfRows();
    int last = first;
    while (last < numberOfRows() && m_offsets[last] < bottom)
        ++last;

    // Views that left the visible range go; those that entered it are made. A focused one hands
    // the focus to the list first, which keeps the current row for the arrow keys.
    for (auto it = m_views.begin(); it != m_views.end();) {
        if (it.key() < first || it.key() >= last) {
            if (it.value()->hasFocus())
                setFocus(Qt::OtherFocusReason);
            it.value()->hide();
            it.value()->deleteLater();
            it = m_views.erase(it);
        } else {
            ++it;
        }
    }
    for (int row = first; row < last; ++row) {
        QWidget *view = m_views.value(row);
        if (!view) {
            view = m_source->viewForRow(row);
            if (!view)
                continue;
            // Clicks belong to the table, which knows where in the row they fell.
            view->setAttribute(Qt::WA_TransparentForMouseEvents);
            view->setParent(viewport());
            m_views.insert(row, view);
        }
        view->setGeometry(0, m_offsets[row] - top, width, m_offsets[row + 1] - m_offsets[row]);
        view->show();
    }
}

void LocationsTable::scrollContentsBy(int, int)
{
    layoutRows();
}

void LocationsTable::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    layoutRows();
    placeScroller();
}

void LocationsTable::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_pressedRow = rowAtContentY(event->position().toPoint().y() + scrollOffset());
    event->accept();
}

void LocationsTable::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    const QPoint point = event->position().toPoint() + QPoint(0, scrollOffset());
    const int row = viewport()->rect().contains(event->position().toPoint()) ? rowAtContentY(point.y()) : -1;
    const int pressed = std::exchange(m_pressedRow, -1);
    // A press on one row released on another (or outside) is no click.
    if (row != pressed)
        return;
    m_clickedRow = row;
    m_clickedPoint = point;
    if (row >= 0 && (!m_source || m_source->canFocusRow(row)))
        m_currentRow = row;
    emit clicked();
}

void LocationsTable::placeScroller()
{
    m_scroller->setGeometry(width() - kScrollerWidth - kScrollerInset, kScrollerInset, kScrollerWidth,
                            std::max(0, height() - 2 * kScrollerInset));
}

void LocationsTable::flashScroller()
{
    m_dispatcher->cancel(m_scrollerHide);
    m_scrollerHide = 0;
    if (m_scroller->maximum() <= 0) {
        m_scroller->hide();
        return;
    }
    QColor handle = OstrelTheme::faint().resolved();
    handle.setAlphaF(0.6);
    m_scroller->setStyleSheet(
        QStringLiteral("QScrollBar:vertical{background:transparent;width:%1px;margin:0;}"
                       "QScrollBar::handle:vertical{background:rgba(%2,%3,%4,%5);border-radius:4px;"
                       "min-height:24px;}"
                       "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
                       "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
            .arg(kScrollerWidth)
            .arg(handle.red())
            .arg(handle.green())
            .arg(handle.blue())
            .arg(handle.alpha()));
    placeScroller();
    m_scroller->show();
    m_scroller->raise();
    m_scrollerHide = m_dispatcher->after(kScrollerShowMs, m_scroller, [this] {
        m_scrollerHide = 0;
        if (m_scroller->underMouse() || m_scroller->isSliderDown()) {
            flashScroller();
            return;
        }
        m_scroller->hide();
    });
}
