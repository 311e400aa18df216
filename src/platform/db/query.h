#pragma once
#include "database.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <map>
#include <memory>

namespace db {

class BackgroundCount;
class RowIds;

struct QueryField {
    QString name;          // as the engine names the result column ("SUM OF kolvo" for sums)
    FieldType type = FieldType::String;
    QString displayLabel;  // the grid's title; the name when none was given
    int displayWidth = 0;  // characters; 0 when none was given
};

// A read-only SQL query: statement as text lines, opened by the dialect, rows read
// lazily in pages so that a list of a million rows neither waits nor fills memory.
class Query : public QObject, public Closable {
    Q_OBJECT
public:
    explicit Query(QObject* parent = nullptr);
    ~Query() override;

    // The statement, one line per entry; the text shown to the user is these lines.
    QStringList& sql() { return sql_; }
    const QStringList& sql() const { return sql_; }
    void setSql(const QStringList& lines) { sql_ = lines; }
    void clearSql() { sql_.clear(); }
    void addLine(const QString& line) { sql_ << line; }
    QString sqlText() const { return sql_.join(QLatin1Char('\n')); } // as shown
    // What the engine runs in place of the statement (SQLite's SQL, used as it
    // is, rounding included), for a window that reads the same rows another way;
    // the text shown and reported stays sql(). Empty: the statement itself.
    void setEngineSql(const QString& sql) { engineSql_ = sql; }

    // Every sum(...) of the statement is rounded to the nearest 1/fraction before
    // the engine compares or returns it (0: exact); the text shown stays as written.
    void setRoundedSums(int fraction) { sumFraction_ = fraction; }

    // Display labels and widths by field name (case-insensitive), kept across opens.
    void setFieldDisplay(const QString& field, const QString& label, int widthChars);

    void open();  // throws Error with the engine's message
    void close() override;
    void park() override;
    bool isActive() const { return active_; }

    int fieldCount() const { return fields_.size(); }
    const QueryField& field(int i) const { return fields_.at(i); }
    int fieldIndex(const QString& name) const; // case-insensitive; -1 when absent
    QString fieldName(int i) const { return fields_.at(i).name; }

    // The exact count: waits for the count under way, or counts here. For the
    // commands that need it; a list shows knownCount() and waits for counted().
    int recordCount();
    bool isEmpty();
    // The count once known, -1 before. The count runs off this thread on a
    // connection of its own, unless it ends within a frame.
    int knownCount() const { return count_; }
    // Rows read so far, for a grid that shows them before the count is known.
    int rowsRead() const { return stepped_; }
    // Counts for a frame's time here, then off this thread once the paints asked
    // for so far are done (counted() follows); throws Error when reading fails
    // within that frame.
    void startCount();
    bool canReadMore() const { return active_ && count_ < 0 && !exhausted_; }
    void readMore();
    // Memory kept to reach any row again (the row ids in result order).
    std::size_t rowIdBytes() const;

    // The current row shared with the grid.
    int recNo() const { return row_; } // 0-based; -1 when empty or closed
    void first();
    void next();  // past the last row sets eof and stays on the last row
    void prior();
    void last();
    bool moveTo(int row); // false when out of range
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }

    // The current row's values; NULL is empty; absent field throws Error.
    QVariant value(int col) const;
    QVariant value(const QString& name) const;
    QString asString(int col) const; // display text form
    QString asString(const QString& name) const;
    double asFloat(const QString& name) const;   // 0 when empty
    qint64 asInteger(const QString& name) const; // 0 when empty

    // Random access for the grid; fetches the page when needed.
    QVariant valueAt(int row, int col);
    QString textAt(int row, int col);
    // Two columns of every row, in result order, as valueAt() gives them after
    // recordCount() (cached rows as read, the others as the table holds them now),
    // for a command that walks the whole list; the current row stays. Throws Error
    // when reading fails.
    void eachRow(int colA, int colB, const std::function<void(const QVariant&, const QVariant&)>& row);

protected:
    bool event(QEvent* e) override;

signals:
    void opened();
    void closed();
    void currentChanged(int row);
    // The count is known (knownCount()).
    void counted(int rows);
    // Reading to the end failed after the open.
    void countFailed();

private:
    using Row = QVector<QVariant>;
    const Row* fetch(int row);
    void resetStepper();
    // One step; at the end (or a failure) the stepper is exhausted and reset.
    bool stepOrFinish();
    void finalizeStmt();
    void setRow(int r);
    void ensureCount();
    void countEnded(quint64 generation);
    void stopCount();
    void stopBackground() override;
    void launchCount();
    void launchAfterPaint();
    void restartCount();
    void readRow(Row& r) const;
    void noteIds();
    const Row* fetchById(int page);
    void cachePage(int page, QVector<Row> rows);

    QStringList sql_;
    QString engineSql_;
    QString translated_;
    QString countError_; // why reading to the end failed
    QString prepared_; // what the engine runs: the statement with its row ids
    int sumFraction_ = 0;
    bool active_ = false;
    QVector<QueryField> fields_;
    QHash<QString, QPair<QString, int>> display_; // lower-case name -> label, width
    Statement stmt_;                 // forward stepper
    int stepped_ = 0;                // rows the stepper has produced
    bool exhausted_ = false;
    bool parked_ = false;            // the stepper was reset by a write
    int count_ = -1;                 // -1 until known
    std::map<int, QVector<Row>> pages_;
    int row_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    mutable Row current_;
    // The hidden row-id columns at the end of the statement (0: it has none, as
    // with a grouping or aggregates, and pages are read by stepping again).
    int idColumns_ = 0;
    std::unique_ptr<RowIds> idsRead_;  // ids of the rows stepped from the start
    std::shared_ptr<RowIds> ids_;      // every row's, once counted
    Statement byId_;                   // one page by its rows' ids
    std::unique_ptr<BackgroundCount> counter_;
    quint64 generation_ = 0;
    bool countedHere_ = false; // the frame's count of this open is spent
    bool launchPending_ = false; // the count goes off this thread after the paints
};

} // namespace db
