#include "locations/locationstable.h"

#include "locations/locationrowdelegate.h"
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
    : QAbstractItemView(parent), m_dispatcher(dispatcher)
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Tab reaches the list; a click on a row leaves the focus where it was (the search field).
    setFocusPolicy(Qt::TabFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(kWheelStep);
    // The selection only carries the keyboard's place; nothing is edited and a click never
    // scrolls the row it lands on.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoScroll(false);
    setTabKeyNavigation(false);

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

void LocationsTable::setModel(QAbstractItemModel *newModel)
{
    if (QAbstractItemModel *old = model())
        disconnect(old, nullptr, this, nullptr);
    QAbstractItemView::setModel(newModel);
    if (!newModel)
        return;
    // Connected after the selection model's own handlers, which clear the current index.
    connect(newModel, &QAbstractItemModel::modelAboutToBeReset, this, &LocationsTable::rememberPlace);
    connect(newModel, &QAbstractItemModel::modelReset, this, &LocationsTable::restorePlace);
    connect(newModel, &QAbstractItemModel::rowsInserted, this, &LocationsTable::relayout);
    connect(newModel, &QAbstractItemModel::rowsRemoved, this, &LocationsTable::relayout);
    connect(newModel, &QAbstractItemModel::rowsMoved, this, &LocationsTable::relayout);
    connect(newModel, &QAbstractItemModel::layoutChanged, this, &LocationsTable::relayout);
}

void LocationsTable::setRowDelegate(LocationRowDelegate *delegate)
{
    m_rowDelegate = delegate;
    setItemDelegate(delegate);
    relayout();
}

void LocationsTable::measureRows()
{
    m_offsets.clear();
    QAbstractItemModel *source = model();
    const int count = source ? source->rowCount(rootIndex()) : 0;
    m_offsets.reserve(count + 1);
    m_offsets.append(0);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, viewport()->width(), 0);
    int y = 0;
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = source->index(row, 0, rootIndex());
        QAbstractItemDelegate *delegate = itemDelegateForIndex(index);
        y += delegate ? std::max(0, delegate->sizeHint(option, index).height()) : 0;
        m_offsets.append(y);
    }
}

void LocationsTable::reset()
{
    // Views go on a later turn: the click that caused the reset may be running inside one. They
    // are hidden only once the new view of the current row holds the focus, or hiding the focused
    // one would send the focus off along the window's chain.
    if (!m_resetting)
        m_focusBeforeReset = hasFocusWithin();
    m_retired += m_views.values();
    m_views.clear();
    QAbstractItemView::reset();
    measureRows();
    updateScrollRange();
    layoutRows();
    // Within a model reset the selection model clears the current index after this; the place
    // comes back once the reset is over.
    if (!m_resetting)
        restorePlace();
}

void LocationsTable::rememberPlace()
{
    m_resetting = true;
    m_placeBeforeReset = currentRow();
    m_focusBeforeReset = hasFocusWithin();
}

void LocationsTable::restorePlace()
{
    m_resetting = false;
    const int count = numberOfRows();
    int row = std::min(std::exchange(m_placeBeforeReset, -1), count - 1);
    if (row >= 0 && !canFocusRow(row)) {
        const int below = focusableRow(row, 1);
        row = below >= 0 ? below : focusableRow(row, -1);
    }
    if (row >= 0 && selectionModel())
        selectionModel()->setCurrentIndex(model()->index(row, 0, rootIndex()), QItemSelectionModel::NoUpdate);
    if (std::exchange(m_focusBeforeReset, false)) {
        if (row >= 0)
            focusCurrentRow(m_focusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
    for (QWidget *view : std::exchange(m_retired, {})) {
        view->hide();
        view->deleteLater();
    }
}

void LocationsTable::relayout()
{
    const bool hadFocus = hasFocusWithin();
    const QList<QWidget *> old = m_views.values();
    m_views.clear();
    measureRows();
    updateScrollRange();
    layoutRows();
    if (hadFocus)
        focusCurrentRow(m_focusReason);
    for (QWidget *view : old) {
        view->hide();
        view->deleteLater();
    }
}

void LocationsTable::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                 const QList<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    if (roles.isEmpty() || roles.contains(Qt::SizeHintRole)) {
        measureRows();
        updateScrollRange();
    }
    // The changed rows get fresh views; the focus moves over to the new view of its row.
    QWidget *focused = nullptr;
    QList<QWidget *> old;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        QWidget *view = m_views.take(row);
        if (!view)
            continue;
        if (view->hasFocus())
            focused = view;
        old.append(view);
    }
    layoutRows();
    if (focused)
        focusCurrentRow(m_focusReason);
    for (QWidget *view : old) {
        view->hide();
        view->deleteLater();
    }
}

bool LocationsTable::canFocusRow(int row) const
{
    if (row < 0 || row >= numberOfRows() || !model())
        return false;
    return model()->flags(model()->index(row, 0, rootIndex())).testFlag(Qt::ItemIsEnabled);
}

int LocationsTable::focusableRow(int from, int step) const
{
    for (int row = from; row >= 0 && row < numberOfRows(); row += step) {
        if (canFocusRow(row))
            return row;
    }
    return -1;
}

bool LocationsTable::hasFocusWithin() const
{
    const QWidget *focused = QApplication::focusWidget();
    return focused && (focused == this || isAncestorOf(focused));
}

int LocationsTable::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void LocationsTable::setCurrentRow(int row, Qt::FocusReason reason)
{
    if (row < 0 || row >= numberOfRows())
        return;
    const int target = focusableRow(row, 1);
    if (target < 0)
        return;
    selectionModel()->setCurrentIndex(model()->index(target, 0, rootIndex()), QItemSelectionModel::NoUpdate);
    scrollRowToVisible(target);
    if (hasFocusWithin())
        focusCurrentRow(reason);
}

void LocationsTable::focusCurrentRow(Qt::FocusReason reason)
{
    const int current = currentRow();
    if (current < 0)
        return;
    scrollRowToVisible(current);
    layoutRows();
    m_focusReason = reason;
    if (QWidget *view = m_views.value(current))
        view->setFocus(reason);
}

void LocationsTable::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    if (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason)
        return;
    if (currentRow() < 0)
        setCurrentIndex(moveCursor(MoveHome, Qt::NoModifier));
    focusCurrentRow(event->reason());
    // The row took the focus inside the list's own focus change, which Qt announces to assistive
    // technology only after this returns, naming the list. Name the row once that is over.
    QMetaObject::invokeMethod(this, &LocationsTable::announceFocusedRow, Qt::QueuedConnection);
}

void LocationsTable::announceFocusedRow()
{
    QWidget *view = m_views.value(currentRow());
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
    return QAbstractItemView::focusNextPrevChild(next);
}

QModelIndex LocationsTable::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int rows = numberOfRows();
    const int current = currentRow();
    int target = -1;
    switch (action) {
    case MoveDown:
    case MoveNext:
        target = current < 0 ? focusableRow(0, 1) : focusableRow(current + 1, 1);
        break;
    case MoveUp:
    case MovePrevious:
        target = current < 0 ? focusableRow(0, 1) : focusableRow(current - 1, -1);
        break;
    case MoveHome:
        target = focusableRow(0, 1);
        break;
    case MoveEnd:
        target = focusableRow(rows - 1, -1);
        break;
    case MovePageDown:
    case MovePageUp: {
        const bool down = action == MovePageDown;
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
    case MoveLeft:
    case MoveRight:
        // Sideways opens and closes, which the owner of the model decides (expandRequested).
        return currentIndex();
    }
    return target >= 0 ? model()->index(target, 0, rootIndex()) : QModelIndex();
}

void LocationsTable::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        event->accept();
        if (currentRow() >= 0)
            emit expandRequested(currentRow(), event->key() == Qt::Key_Right);
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
        QAbstractItemView::keyPressEvent(event);
        event->accept();
        // Arrow keys are keyboard use: the row shows its focus ring.
        focusCurrentRow(Qt::TabFocusReason);
        return;
    default:
        // Not the item view's other keys: no type-ahead (the letters belong to the search field),
        // no copying of the title, no selecting; Return and Space reach the row's own view.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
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

QRect LocationsTable::visualRect(const QModelIndex &index) const
{
    return index.isValid() ? visualRectOfRow(index.row()) : QRect();
}

void LocationsTable::scrollTo(const QModelIndex &index, ScrollHint)
{
    if (index.isValid())
        scrollRowToVisible(index.row());
}

QModelIndex LocationsTable::indexAt(const QPoint &point) const
{
    if (!model() || !viewport()->rect().contains(point))
        return {};
    const int row = rowAtContentY(point.y() + scrollOffset());
    return row >= 0 ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

void LocationsTable::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    QItemSelection selection;
    const QRect content = rect.normalized().translated(0, scrollOffset());
    for (int row = std::max(0, rowAtContentY(content.top())); row >= 0 && row < numberOfRows(); ++row) {
        if (rectOfRow(row).top() > content.bottom())
            break;
        if (canFocusRow(row)) {
            const QModelIndex index = model()->index(row, 0, rootIndex());
            selection.select(index, index);
        }
    }
    selectionModel()->select(selection, command);
}

QRegion LocationsTable::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    for (const QModelIndex &index : selection.indexes())
        region += visualRect(index);
    return region;
}

void LocationsTable::updateGeometries()
{
    updateScrollRange();
    layoutRows();
    QAbstractItemView::updateGeometries();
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
            view =
                m_rowDelegate ? m_rowDelegate->createRowView(model()->index(row, 0, rootIndex())) : nullptr;
            if (!view)
                continue;
            // Clicks belong to the list, which knows where in the row they fell.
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
    QAbstractItemView::resizeEvent(event);
    placeScroller();
}

void LocationsTable::mousePressEvent(QMouseEvent *event)
{
    // Only the primary button moves the keyboard's place or clicks.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void LocationsTable::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is one more press: two clicks, no "activated".
    mousePressEvent(event);
}

void LocationsTable::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_clickedPoint = event->position().toPoint() + QPoint(0, scrollOffset());
    QAbstractItemView::mouseReleaseEvent(event);
    event->accept();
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
