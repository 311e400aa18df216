#pragma once
// A read-only grid over a query: rows are fetched lazily through the query's pages,
// whole rows are selected, and the grid's current row is the query's current row in
// both directions. Each open of the query gives fresh columns with default widths
// taken from the fields' display widths (characters) and plain titles.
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

signals:
    void titleClicked(int col);
    void rowDoubleClicked();
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void queryOpened();
    void followQuery(int row);

    QPointer<db::Query> query_;
    class Model* model_ = nullptr;
    bool syncing_ = false;
};

} // namespace ui
