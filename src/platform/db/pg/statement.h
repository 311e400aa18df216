#pragma once
// The server's statement, for the engine's own files only.
#include "platform/db/engine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

typedef struct pg_result PGresult;

namespace db {

class PgSession;

// A statement for the server: the text with $n parameters, run when first stepped;
// its rows are read from the result it got, or, streamed, in pages from a cursor on
// the session's reading connection.
class PgStatement final : public Statement::Impl {
public:
    PgStatement(PgSession* session, QString sql, QStringList names, bool returningId,
                bool readOnly);
    ~PgStatement() override;

    void bindInt64(int pos, qint64 v) override;
    void bindDouble(int pos, double v) override;
    void bindUtf8(int pos, const QByteArray& v) override { bind(pos, &v, 0); }
    void bindUtf8Kept(int pos, const QByteArray& v) override { bind(pos, &v, 0); }
    void bindNull(int pos) override { bind(pos, nullptr, 0); }
    int parameter(const QString& name) const override;
    bool step() override;
    int rowsAtHand() const override;
    void reset() override;
    void clearBindings() override;
    void setContext(const QString& text) override { context = text; }
    bool isReadOnly() const override { return readOnly_; }
    // Rows come from a cursor, a page at a time, outside the run's transaction.
    void stream() { streamed_ = readOnly_; }
    // A refusal inside the program's transaction then ends it (no savepoint).
    void endsTransactionOnRefusal() override { savepoint_ = false; }
    int columnCount() override;
    QString columnName(int col) override;
    QString columnDeclType(int col) override;
    bool isNull(int col) const override;
    qint64 columnInt64(int col) const override;
    double columnDouble(int col) const override;
    QString columnText(int col) const override;
    QVariant columnValue(int col) const override;
    qint64 changes() const override { return changes_; }
    qint64 lastInsertId() const override { return lastId_; }
    QString context;

private:
    void bind(int pos, const QByteArray* value, unsigned type);
    void describe();
    void clearResult();
    const char* cell(int col) const;
    bool stepCursor();
    void declareCursor();
    void fetchPage();
    void closeCursor();

    PgSession* session_;
    QByteArray sql_;
    QStringList names_;
    bool returningId_;
    bool readOnly_;
    QVector<QByteArray> values_;
    QVector<bool> nulls_;
    QVector<unsigned> types_;
    PGresult* result_ = nullptr;
    PGresult* described_ = nullptr;
    int row_ = -1;
    int rows_ = 0;
    bool ran_ = false;
    bool savepoint_ = true;
    qint64 changes_ = 0;
    qint64 lastId_ = 0;
    // The cursor of a streamed statement: its name, the reading transaction it
    // lives in, the rows it gave so far and the size of the next page.
    bool streamed_ = false;
    QByteArray cursor_;
    quint64 cursorGen_ = 0;
    bool cursorOpen_ = false;
    bool cursorDone_ = false;
    qint64 fetched_ = 0;
    int page_ = 0;
};

} // namespace db
