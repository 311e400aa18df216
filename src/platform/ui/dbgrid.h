#pragma once
// A read-only grid over a query: rows are fetched lazily through the query's pages,
// whole rows are selected, and the grid's current row is the query's current row in
// both directions. Each open of the query gives fresh columns with default widths
// taken from the fields' display widths (characters) and plain titles.
//
// Rows are all of one height, so the grid places them by arithmetic: the vertical
// header (the indicator column) keeps no section per row, and a count of millions
// of rows lands without walking them.
//
// Before the count is known the grid shows the rows read so far (and reads on as the
// view nears their end); a move to the end (Ctrl+End, the scroll bar dragged to its
// end) goes to the end of what is read and on to the real end when the count lands,
// unless the user has moved since.
#include "platform/db/query.h"

#include <QPointer>
#include <QStringList>
#include <QTableView>

namespace ui {

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);
    void setQuery(db::Query* query);
    db::Query* query() const { return query_; }

    // The fields shown, in this order (the list's persistent columns); fields of the
    // query not named are not shown. Empty: every field in the query's order.
    void setColumnFields(const QStringList& fields);
    // The query's field index and name shown in a grid column (-1 / empty if none).
    int columnField(int col) const;
    QString columnFieldName(int col) const;

    // A blank indicator column before the first column, so that the first column's
    // left edge lies `px` pixels from the grid's left edge; 0 hides it.
    void setIndicatorWidth(int px);

    // Lets the user mark several rows (Ctrl+click, Shift+click, Shift+arrows) besides
    // the current one; plain clicks and keys still move and mark only the current row.
    void setMultiSelect(bool on);
    // The marked rows in ascending order; the current row alone when none is marked.
    QVector<int> selectedRows() const;

    int columnCount() const;
    int columnWidthPx(int col) const;
    void setColumnWidthPx(int col, int px);
    // Default width in pixels of a column whose field declares `chars` characters.
    int defaultWidthPx(int chars) const;

    // Title marks of the sort (bold; blue when descending); cleared by the next open.
    void markTitle(int col, bool bold, bool blue);
    bool titleBold(int col) const;
    bool titleBlue(int col) const;

    // What the grid shows: a column's title and a cell's text ("(MEMO)" for a memo
    // with text, "(memo)" for an empty one).
    QString title(int col) const;
    QString cellText(int row, int col) const;

    // Row geometry, in place of the vertical header's sections (which it has none of).
    int rowAt(int y) const;
    int rowViewportPosition(int row) const;
    int rowHeight(int row) const;
    QModelIndex indexAt(const QPoint& p) const override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

signals:
    void titleClicked(int col);
    void rowDoubleClicked();
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void verticalScrollbarValueChanged(int value) override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    bool isIndexHidden(const QModelIndex& index) const override;

private:
    friend class RowHeader;
    void queryOpened();
    void followQuery(int row);
    void rowsChanged();
    int rowCountNow() const;
    int rowPx() const; // the height of every row
    // The pixel offset of row 0 above the viewport that the scroll bar asks for.
    int wantedOffset() const;
    void syncOffset();
    void drawCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
    bool countPending() const;
    void countArrived();

    // A move to the end made while the count was not known.
    struct EndWanted {
        bool key = false;    // Ctrl+End (with these modifiers), which left the current row here
        Qt::KeyboardModifiers modifiers;
        int row = -1;
        bool scroll = false; // the scroll bar at its end
    };
    EndWanted end_;

    QPointer<db::Query> query_;
    class Model* model_ = nullptr;
    bool syncing_ = false;
    class RowHeader* rows_ = nullptr;
    int offset_ = 0; // what the viewport shows: row 0 lies offset_ pixels above it
    bool inGeometries_ = false;
    QPersistentModelIndex hover_;
};

} // namespace ui
