#pragma once
// The mechanics that the three list windows (items, receipts, issues and reports)
// share: the statement rebuilt from the filter boxes at every refresh, the typing
// timer, the sort by a column title, the row counter, the column-width file, the
// boxes laid out over the columns, the Enter and Down-arrow chains, the date filter
// and the failure report. A window describes itself in a ListSpec; the frame
// (lists/listframe.h) builds the window around it, and the window forwards its
// handlers here.
#include <QDate>
#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QWidget;

#include "platform/db/query.h"

namespace ui {
class DBGrid;
class Form;
}

namespace lists {

enum class BoxKind { Number, UpperLike, Like };

// A filter box above the grid.
struct BoxDef {
    const char* name;    // designer name, "Edit3"
    QString field;       // passed to the fragment routine as spelt here
    BoxKind kind;
    QString overColumn;  // grid field it is laid out over; empty: keeps its place
    bool capitals;       // turns what is typed into capitals
    QString hint;        // tooltip; empty: none
    QRect geometry;      // designed place in the panel (x and width change over columns)
    bool hidden = false; // laid out like the others, adds nothing to the statement
};

// A grid column: the query's field, its title and display width in characters.
struct ColumnDef {
    QString field;
    QString title;
    int widthChars;
};

// A condition that a Tail adds when the window's state reads `when`.
struct TailCase {
    QString when;
    QString condition;
};

// One piece of the WHERE line, in the order the window appends them.
struct WherePart {
    enum Kind { Box, Date, Tail };
    Kind kind;
    QString box;            // Box: the box's designer name; Tail: the name of its input
    QVector<TailCase> cases; // Tail: the first case matching the input adds its condition
};

struct ListSpec {
    QStringList head;           // statement lines before the WHERE line
    QString whereStart;         // " where 1=1 " or two blanks
    QVector<ColumnDef> columns; // grid columns in order
    QVector<BoxDef> boxes;
    QVector<WherePart> where;
    QString dateField;          // the date filter's field; empty: no date filter
    QDate dateStart1, dateStart2;
    QRect dateCheckGeometry, dateGroupGeometry;
    QStringList enterChain;     // Enter moves from each to the next
    QStringList downToGrid;     // Down arrow moves from these to the grid
    QString widthFile;          // "nomen.ini"
    bool createMissingWidthFile = false;
    bool writeSqlErr = false;   // a failed statement goes to "SQL.err" too
    bool stopTimerOnFailure = false;
    int delayMs = 200;
    int boxStartX = 15;         // the first column's left edge in the panel
};

// The date filter as its controls stand.
struct DateFilterState {
    bool on = false;
    int mode = 0;
    QDate date1, date2;
};

// The WHERE line of `spec` from the boxes' texts and the tails' inputs (both by
// designer name; a missing one reads as empty) and the date filter.
QString buildWhere(const ListSpec& spec, const QHash<QString, QString>& inputs,
                   const DateFilterState& date);

class ListMechanics : public QObject {
    Q_OBJECT
public:
    // Makes the boxes, the date filter (if any), the row counter and the timer in
    // `panel`, and binds `grid` to `query`. The query keeps its first statement.
    ListMechanics(ui::Form* window, QWidget* panel, db::Query* query, ui::DBGrid* grid,
                  ListSpec spec);

    const ListSpec& spec() const { return spec_; }
    db::Query* query() const { return query_; }
    ui::DBGrid* grid() const { return grid_; }
    QLineEdit* box(const QString& name) const; // nullptr when the window has none
    QList<QLineEdit*> boxes() const;
    QLabel* rowCounter() const { return counter_; }
    QTimer* timer() const { return timer_; }
    QCheckBox* dateCheck() const { return dateCheck_; }
    QGroupBox* dateGroup() const { return dateGroup_; }
    QComboBox* dateMode() const { return dateMode_; }
    QDateEdit* date1() const { return date1_; }
    QDateEdit* date2() const { return date2_; }

    // The window's state that a Tail part named `name` reads.
    void setInput(const QString& name, std::function<QString()> read);
    // The boxes' texts and the tails' inputs as they are now.
    QHash<QString, QString> inputs() const;
    DateFilterState dateState() const;
    // The WHERE line from the boxes as they are now.
    QString BuildFilterClause() const;
    // The lines a refresh gives the query.
    QStringList statementLines() const;

    // Rebuilds and reopens the list; false when the statement failed (it was shown).
    bool refresh();
    // Any change of a box or of the date filter: the typing timer starts again.
    void boxChanged();
    // The typing timer's tick: stops it and refreshes once.
    void timerTick();
    void setDelay(int ms);
    // Sorts by the clicked column (notes columns do not sort) and refreshes.
    void titleClick(int col);
    QString sortText() const { return sort_; }
    bool descending() const { return desc_; }
    // Saves the widths and refreshes; a file that cannot be written is reported and
    // the list stays as it is.
    bool saveWidths();
    void showSql() const;
    // Empties every box (each change starts the typing timer, as typing does).
    void clearBoxes();
    // The statement stored with the window: it runs when the window is first
    // shown, unless a refresh came first.
    void openWhenShown(const QStringList& statement);
    void openFirst();
    // Another copy changed some of these tables: a list that reads one refreshes,
    // keeping its filters and its current row (by id); under a window of its own
    // it refreshes when it is on top again.
    void otherCopyChanged(const QStringList& tables);
    // A refresh that keeps the current row (by id, else by place).
    bool refreshKeepingRow();
    // Successful refreshes so far.
    int refreshCount() const { return refreshes_; }

    // A menu item of the window's menus.
    static QAction* addItem(QMenu* menu, const char* name, const QString& caption,
                            const QKeySequence& shortcut, std::function<void()> handler);

signals:
    void refreshed(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyWidthFile();
    void layoutBoxes();
    void markSortTitle();
    bool isWindowShortcut(const QKeySequence& key) const;
    void updateDateControls();
    void showCounter();
    void failed(const db::Error* why = nullptr);
    // Makes the row with `id` current near `row` (or `row` itself); throws db::Error.
    bool findRow(int row, int idCol, const QVariant& id);
    bool mayRefreshNow() const;

    ui::Form* window_;
    QWidget* panel_;
    QPointer<db::Query> query_;
    ui::DBGrid* grid_;
    ListSpec spec_;
    QVector<QLineEdit*> boxes_;
    QHash<QString, std::function<QString()>> inputs_;
    QLabel* counter_ = nullptr;
    QTimer* timer_ = nullptr;
    QCheckBox* dateCheck_ = nullptr;
    QGroupBox* dateGroup_ = nullptr;
    QComboBox* dateMode_ = nullptr;
    QDateEdit* date1_ = nullptr;
    QDateEdit* date2_ = nullptr;
    QString sort_;
    QString sortField_; // the field of the last sort, to mark its title again
    int sortCol_ = -1;
    bool desc_ = false;
    int refreshes_ = 0;
    bool firstOpenPending_ = false;
    bool showCount_ = false; // the counter follows the count
    bool stale_ = false;     // others changed what it shows while it could not refresh
};

} // namespace lists
