#pragma once
// The SQLite statement, for the engine's own files only.
#include "platform/db/engine.h"

#include <sqlite3.h>

namespace db {

class SqliteStatement final : public Statement::Impl {
public:
    // The connection of the run words its failures itself; a file of its own
    // (the tables mervano-init makes) gives the file and SQLite's message.
    SqliteStatement(sqlite3_stmt* st, sqlite3* conn, bool ofTheRun, QString context);
    ~SqliteStatement() override;

    void bindInt64(int pos, qint64 v) override;
    void bindDouble(int pos, double v) override;
    void bindUtf8(int pos, const QByteArray& v) override;
    void bindUtf8Kept(int pos, const QByteArray& v) override;
    void bindNull(int pos) override;
    int parameter(const QString& name) const override;
    bool step() override;
    void reset() override;
    void clearBindings() override;
    void setContext(const QString& context) override { context_ = context; }
    bool isReadOnly() const override;
    int columnCount() override;
    QString columnName(int col) override;
    QString columnDeclType(int col) override;
    bool isNull(int col) const override;
    qint64 columnInt64(int col) const override;
    double columnDouble(int col) const override;
    QString columnText(int col) const override;
    QVariant columnValue(int col) const override;
    qint64 changes() const override;
    qint64 lastInsertId() const override;

private:
    QString message(int rc) const;
    void check(int rc) const;

    sqlite3_stmt* st_;
    sqlite3* conn_;
    bool ofTheRun_;
    QString context_;
};

// Takes over a prepared statement.
Statement makeStatement(sqlite3_stmt* st, sqlite3* conn, bool ofTheRun,
                        const QString& context = {});

} // namespace db
