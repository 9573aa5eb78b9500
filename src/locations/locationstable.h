#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>

class Dispatcher;
class QScrollBar;

// A one-column list of rows of varying height in a scroll area, drawn by views the data source
// makes fresh for each row. Only the rows in sight have a view: a reload drops every view, and
// scrolling makes the views that come into sight and drops those that leave it. A click (press
// and release on the same row) records the clicked row and point and emits clicked(). The
// scroller floats over the rows and shows itself only while the list scrolls.
//
// Keyboard: Tab enters the list on its current row, whose view then holds the focus (so a screen
// reader announces that entry); Up, Down, Home, End, Page Up and Page Down move it over the rows
// the data source lets take the focus; Left and Right are reported as collapse and expand; Tab
// leaves the list. The focus survives a reload on the same row number.
class LocationsTable : public QAbstractScrollArea
{
    Q_OBJECT
public:
    class DataSource
    {
    public:
        virtual ~DataSource() = default;
        virtual int numberOfRows() const = 0;
        virtual int heightOfRow(int row) const = 0;
        // A new view for the row; the table owns it.
        virtual QWidget *viewForRow(int row) = 0;
        // Whether the keyboard may stop on the row (headers are passed over).
        virtual bool canFocusRow(int row) const { return true; }
    };

    // `dispatcher` times the scroller's hiding.
    LocationsTable(Dispatcher *dispatcher, QWidget *parent = nullptr);
    ~LocationsTable() override;

    void setDataSource(DataSource *source) { m_source = source; }

    // Asks the data source again for everything; the scroll position is kept where it still fits.
    void reloadData();

    int numberOfRows() const { return m_offsets.isEmpty() ? 0 : int(m_offsets.size()) - 1; }
    // The row of the last click, -1 when it fell outside every row.
    int clickedRow() const { return m_clickedRow; }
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
    int currentRow() const { return m_currentRow; }
    // Moves the keyboard to a row (the nearest one below that can take it), scrolled into sight;
    // the row's view takes the focus when the list has it, with `reason`.
    void setCurrentRow(int row, Qt::FocusReason reason = Qt::OtherFocusReason);
    // Whether the focus is on the list or one of its rows.
    bool hasFocusWithin() const;

signals:
    // A row was clicked; clickedRow() and clickedPoint() say which and where.
    void clicked();
    // Left (expand false) or Right (expand true) on the current row.
    void expandRequested(int row, bool expand);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    int focusableRow(int from, int step) const;
    void focusCurrentRow(Qt::FocusReason reason);
    void announceFocusedRow();
    void updateScrollRange();
    void layoutRows();
    void placeScroller();
    void flashScroller();

    Dispatcher *m_dispatcher;
    DataSource *m_source = nullptr;
    QList<int> m_offsets; // top of each row, then the total height
    QHash<int, QWidget *> m_views;
    QScrollBar *m_scroller = nullptr;
    quint64 m_scrollerHide = 0;
    int m_pressedRow = -1;
    int m_currentRow = -1;
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
    int m_clickedRow = -1;
    QPoint m_clickedPoint;
};
