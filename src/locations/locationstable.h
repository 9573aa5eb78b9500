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

signals:
    // A row was clicked; clickedRow() and clickedPoint() say which and where.
    void clicked();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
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
    int m_clickedRow = -1;
    QPoint m_clickedPoint;
};
