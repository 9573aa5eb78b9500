#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QList>

class Dispatcher;
class LocationRowDelegate;
class QScrollBar;

// A one-column item view of rows of varying height (the delegate's size hint), drawn by live
// views a LocationRowDelegate makes for each row. Only the rows in sight have a view: a model
// reset drops every view, a change of a row's data remakes its view, and scrolling makes the views
// that come into sight and drops those that leave it. The scroller floats over the rows and shows
// itself only while the list scrolls.
//
// The current index is the keyboard's place: Tab enters the list on it, and its view then holds
// the focus (so a screen reader announces that entry); Up, Down, Home, End, Page Up and Page Down
// move it over the rows the model lets take it (enabled ones: headers are passed over); Left and
// Right are reported as collapse and expand; Tab leaves the list. The place survives a reset on
// the same row number. Nothing is drawn for selection or the current index.
class LocationsTable : public QAbstractItemView
{
    Q_OBJECT
public:
    // `dispatcher` times the scroller's hiding.
    LocationsTable(Dispatcher *dispatcher, QWidget *parent = nullptr);
    ~LocationsTable() override;

    void setModel(QAbstractItemModel *model) override;
    void setRowDelegate(LocationRowDelegate *delegate);

    int numberOfRows() const { return m_offsets.isEmpty() ? 0 : int(m_offsets.size()) - 1; }
    // Where the last click was released, in the whole list's coordinates (x from the table's left
    // edge, y from the top of the first row).
    QPoint clickedPoint() const { return m_clickedPoint; }

    // The row at a height of the whole list (0 = top of the first row), -1 below the last.
    int rowAtContentY(int y) const;
    // The row's rectangle in the whole list's coordinates.
    QRect rectOfRow(int row) const;
    // The row's rectangle as now seen in the viewport (may lie outside it).
    QRect visualRectOfRow(int row) const;
    int contentHeight() const { return m_offsets.isEmpty() ? 0 : m_offsets.last(); }
    int scrollOffset() const;
    void scrollRowToVisible(int row);
    // The view of a row in sight, null otherwise.
    QWidget *viewAtRow(int row) const { return m_views.value(row); }
    QList<int> rowsWithViews() const;
    QScrollBar *scroller() const { return m_scroller; }

    // The row the keyboard is on, -1 for none.
    int currentRow() const;
    // Moves the keyboard to a row (the nearest one below that can take it), scrolled into sight;
    // the row's view takes the focus when the list has it, with `reason`.
    void setCurrentRow(int row, Qt::FocusReason reason = Qt::OtherFocusReason);
    // Whether the focus is on the list or one of its rows.
    bool hasFocusWithin() const;

    // QAbstractItemView
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

signals:
    // Left (expand false) or Right (expand true) on the current row.
    void expandRequested(int row, bool expand);

public slots:
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return scrollOffset(); }
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool canFocusRow(int row) const;
    int focusableRow(int from, int step) const;
    void rememberPlace();
    void restorePlace();
    void measureRows();
    // Drops every view and places the rows anew (their numbers changed).
    void relayout();
    void focusCurrentRow(Qt::FocusReason reason);
    void announceFocusedRow();
    void updateScrollRange();
    void layoutRows();
    void placeScroller();
    void flashScroller();

    Dispatcher *m_dispatcher;
    LocationRowDelegate *m_rowDelegate = nullptr;
    QList<int> m_offsets; // top of each row, then the total height
    QHash<int, QWidget *> m_views;
    QScrollBar *m_scroller = nullptr;
    quint64 m_scrollerHide = 0;
    // Kept over a model reset, which clears the current index.
    bool m_resetting = false;
    int m_placeBeforeReset = -1;
    bool m_focusBeforeReset = false;
    QList<QWidget *> m_retired; // the views before the reset, until the focus has moved on
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
    QPoint m_clickedPoint;
};
