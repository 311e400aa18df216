#pragma once
#include "database.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <map>

namespace db {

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

    int recordCount(); // counts on first use
    bool isEmpty();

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

signals:
    void opened();
    void closed();
    void currentChanged(int row);

private:
    using Row = QVector<QVariant>;
    const Row* fetch(int row);
    void resetStepper();
    // One step; at the end (or a failure) the stepper is exhausted and reset.
    bool stepOrFinish();
    void finalizeStmt();
    void setRow(int r);
    void ensureCount();

    QStringList sql_;
    QString translated_;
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
};

} // namespace db
