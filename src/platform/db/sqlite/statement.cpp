/*
 * Runs one prepared SQLite statement behind the engine's Statement interface: values are bound,
 * step() moves from row to row, the column calls read the current row, and reset() readies it for
 * another run. Result codes that mean failure become an Error worded by message(). The statement
 * is owned and finalized here; the connection is borrowed and has to stay open meanwhile.
 * Parameters count from 1, columns from 0.
 */
#include "platform/db/sqlite/statement.h"

#include "platform/db/database.h"
#include "platform/db/sqlite/common.h"

#include <memory>
#include <utility>

namespace db {

SqliteStatement::SqliteStatement(sqlite3_stmt* st, sqlite3* conn, bool ofTheRun, QString context)
    : st_(st), conn_(conn), ofTheRun_(ofTheRun), context_(std::move(context))
{}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(st_);
}

QString SqliteStatement::message(int rc) const
{
    if (ofTheRun_)
        return sqlite::engineMessage(conn_, rc, context_);
    const QString msg = QString::fromUtf8(sqlite3_errmsg(conn_));
    return context_.isEmpty() ? msg : QStringLiteral("%1: %2").arg(context_, msg);
}

void SqliteStatement::check(int rc) const
{
    if (rc != SQLITE_OK)
        throw Error(message(rc));
}

void SqliteStatement::bindInt64(int pos, qint64 v)
{
    check(sqlite3_bind_int64(st_, pos, v));
}

void SqliteStatement::bindDouble(int pos, double v)
{
    check(sqlite3_bind_double(st_, pos, v));
}

void SqliteStatement::bindUtf8(int pos, const QByteArray& v)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so v may go away after the call.
    check(sqlite3_bind_text(st_, pos, v.constData(), int(v.size()), SQLITE_TRANSIENT));
}

void SqliteStatement::bindUtf8Kept(int pos, const QByteArray& v)
{
    // SQLITE_STATIC takes no copy: the caller keeps the bytes alive and unchanged until the
    // parameter is bound anew or the statement is finalized.
    check(sqlite3_bind_text(st_, pos, v.constData(), int(v.size()), SQLITE_STATIC));
}

void SqliteStatement::bindNull(int pos)
{
    check(sqlite3_bind_null(st_, pos));
}

int SqliteStatement::parameter(const QString& name) const
{
    // The name includes its prefix, as in ":id"; SQLite answers 0 for one it does not know.
    const int i = sqlite3_bind_parameter_index(st_, name.toUtf8().constData());
    if (i <= 0)
        throw Error(QStringLiteral("В запросе нет параметра %1").arg(name));
    return i;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw Error(message(rc));
}

void SqliteStatement::reset()
{
    // The result is dropped because it repeats the failure of the last step, which step() has
    // already thrown. Bound values survive a reset.
    sqlite3_reset(st_);
}

void SqliteStatement::clearBindings()
{
    sqlite3_clear_bindings(st_);
}

bool SqliteStatement::isReadOnly() const
{
    return sqlite3_stmt_readonly(st_) != 0;
}

int SqliteStatement::columnCount()
{
    return sqlite3_column_count(st_);
}

QString SqliteStatement::columnName(int col)
{
    return QString::fromUtf8(sqlite3_column_name(st_, col));
}

QString SqliteStatement::columnDeclType(int col)
{
    const char* decl = sqlite3_column_decltype(st_, col);
    // Null for an expression, which has no declared type.
    return decl ? QString::fromLatin1(decl) : QString();
}

bool SqliteStatement::isNull(int col) const
{
    return sqlite3_column_type(st_, col) == SQLITE_NULL;
}

qint64 SqliteStatement::columnInt64(int col) const
{
    return sqlite3_column_int64(st_, col);
}

double SqliteStatement::columnDouble(int col) const
{
    return sqlite3_column_double(st_, col);
}

QString SqliteStatement::columnText(int col) const
{
    // The text is fetched before its length: the fetch may convert the value, and the byte count
    // is that of the converted form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(st_, col));
}

QVariant SqliteStatement::columnValue(int col) const
{
    // The type is asked before any conversion, after which SQLite leaves it undefined. Blobs fall
    // to the default and are read as UTF-8 text.
    switch (sqlite3_column_type(st_, col)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(st_, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st_, col));
    case SQLITE_NULL:
        return {};
    default:
        return QVariant(columnText(col));
    }
}

qint64 SqliteStatement::changes() const
{
    // Counted by the connection, not the statement, so it is to be read before another write runs
    // there.
    return sqlite3_changes64(conn_);
}

qint64 SqliteStatement::lastInsertId() const
{
    return sqlite3_last_insert_rowid(conn_);
}

Statement makeStatement(sqlite3_stmt* st, sqlite3* conn, bool ofTheRun, const QString& context)
{
    return Statement(std::make_unique<SqliteStatement>(st, conn, ofTheRun, context));
}

} // namespace db
