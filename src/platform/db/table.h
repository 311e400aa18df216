#pragma once
#include "database.h"
#include "error.h"

#include <QDate>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>
#include <unordered_map>

namespace db {

// A cursor on one table: browse, edit and insert states over the table's rows in
// `Id` order. Fields are addressed by name without regard to letter case.
class Table : public QObject, public Closable {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };

    // `exclusive`: this process alone may use the table while the cursor is open.
    Table(const QString& tableName, bool exclusive, QObject* parent = nullptr);
    ~Table() override;

    QString tableName() const { return table_; }
    // The table may be exchanged while the cursor is closed (the backup's pack).
    void setTableName(const QString& tableName);

    void open();   // opening an open cursor does nothing; stands on the first row
    void close() override;
    bool isOpen() const { return state_ != State::Inactive; }
    State state() const { return state_; }
    bool isModified() const { return state_ == State::Edit || state_ == State::Insert; }

    // Navigation. A pending record is posted before the cursor moves, as the
    // original data layer did.
    bool locate(qint64 id); // exact match on Id; on failure the cursor stays
    void first();
    void next();
    void prior();
    void last();
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty() const;
    qint64 recordCount() const;

    void append(); // a new empty record; it exists in the table only after post
    void edit();   // browse -> edit; no-op when already editing or inserting
    void post();   // throws Error; the state is kept on failure
    void cancel(); // discards pending changes; an appended record disappears
    void deleteRecord();

    // The cursor as it stands (state, record, position): put back when the
    // transaction that stored its record did not commit after all.
    struct Snapshot {
        State state = State::Inactive;
        QVector<QVariant> buffer, saved;
        qint64 currentId = -1, savedId = -1;
        bool eof = true, bof = true;
    };
    Snapshot snapshot() const;
    void restore(const Snapshot& s); // only while open; tells the bound controls

    const QVector<FieldDef>& fields() const { return fields_; }
    int fieldIndex(const QString& name) const; // -1 when absent
    const FieldDef& fieldDef(const QString& name) const; // throws Error

    // Reading: NULL is empty.
    QVariant value(const QString& field) const;
    bool isNull(const QString& field) const;
    QString asString(const QString& field) const; // display text form
    double asFloat(const QString& field) const;   // 0 when empty
    qint64 asInteger(const QString& field) const; // 0 when empty
    QDate asDate(const QString& field) const;     // null date when empty

    // Writing: requires edit or insert state (call edit() first); throws Error on a
    // read-only field or a value the field cannot take. Empty text stores NULL;
    // a string longer than its field is cut to the field's size.
    void setValue(const QString& field, const QVariant& v);
    void setString(const QString& field, const QString& text); // parsed by type
    void setFloat(const QString& field, double v);
    void setInteger(const QString& field, qint64 v);
    void setDate(const QString& field, const QDate& d);
    void setNull(const QString& field);

signals:
    void afterScroll();              // the cursor came to a row (open, move, append)
    void stateChanged(db::Table::State state);
    void fieldChanged(const QString& field); // a value changed in the buffer
    void dataChanged();              // buffer reloaded (scroll, post, cancel)

private:
    void requireOpen() const;
    int modifiableIndex(const QString& field) const; // throws unless the field may be set
    void setAt(int i, const QVariant& v);
    bool loadWhere(const QString& where, qint64 arg, bool hasArg);
    void loadEmptyPosition();
    void setState(State s);
    int idx(const QString& field) const;
    Statement& statement(const QString& sql) const; // prepared once per open
    void finalizeStatements();
    // On a server: the update of the fields changed here, refused when another user
    // changed them (or deleted the record) since this copy read it.
    void postShared(const QString& file);
    // " AND field IS NOT DISTINCT FROM ?n" for each column, with its read value.
    QString unchangedSince(const QVector<int>& cols, int firstParam, QVector<QVariant>* binds) const;
    Conflict conflict(const QString& file) const;
    void postPlain(const QString& file, bool inserting);
    // Commits the scope of a post whose record is taken as stored already.
    void commitStored(Transaction& scope);
    void putBack(const Snapshot& before);

    QString table_;
    bool exclusive_;
    State state_ = State::Inactive;
    QVector<FieldDef> fields_;
    QVector<QVariant> buffer_;
    QVector<QVariant> saved_;      // the row as stored, for cancel
    qint64 currentId_ = -1;        // -1: no current row (empty table)
    qint64 savedId_ = -1;          // the row to return to when an insert is cancelled
    bool eof_ = true;
    bool bof_ = true;
    mutable std::unordered_map<QString, Statement> stmts_;
    QHash<QString, int> index_; // lower-case field name -> position
    QString insertSql_, updateSql_;
    // A post whose commit went unanswered: the record as typed and as it would be
    // stored, taken up when the server says the commit stood.
    struct Doubtful {
        QVector<QVariant> pending;
        Snapshot stored;
    };
    std::optional<Doubtful> doubtful_;
    Snapshot stored_;
};

} // namespace db
