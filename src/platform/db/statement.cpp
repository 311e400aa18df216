#include "platform/db/statement.h"

#include "platform/db/database.h"
#include "platform/db/pg_engine.h"
#include "platform/db/sqlite_engine.h"

#include <utility>

namespace db {

QString Statement::Impl::message(int rc) const
{
    if (owner)
        return owner->engineMessage(rc, context);
    const QString msg = QString::fromUtf8(sqlite3_errmsg(conn));
    return context.isEmpty() ? msg : QStringLiteral("%1: %2").arg(context, msg);
}

Statement::Impl::~Impl() = default;

Statement makeStatement(sqlite3_stmt* st, sqlite3* conn, Database* owner, const QString& context)
{
    auto d = std::make_unique<Statement::Impl>();
    d->st = st;
    d->conn = conn;
    d->owner = owner;
    d->context = context;
    return Statement(std::move(d));
}

Statement::Statement() = default;
Statement::Statement(std::unique_ptr<Impl> d) : d_(std::move(d)) {}
Statement::Statement(Statement&& other) noexcept = default;

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        finalize();
        d_ = std::move(other.d_);
    }
    return *this;
}

Statement::~Statement()
{
    finalize();
}

void Statement::finalize()
{
    if (d_ && d_->pg) {
        d_.reset();
        return;
    }
    if (d_) {
        sqlite3_finalize(d_->st);
        d_.reset();
    }
}

namespace {

void check(int rc, const Statement::Impl& d)
{
    if (rc != SQLITE_OK)
        throw Error(d.message(rc));
}

} // namespace

Statement& Statement::bindInt64(int pos, qint64 v)
{
    if (d_->pg) {
        const QByteArray b = QByteArray::number(v);
        d_->pg->bind(pos, &b, 20);
        return *this;
    }
    check(sqlite3_bind_int64(d_->st, pos, v), *d_);
    return *this;
}

Statement& Statement::bindDouble(int pos, double v)
{
    if (d_->pg) {
        const QByteArray b = QByteArray::number(v, 'g', 17);
        d_->pg->bind(pos, &b, 701);
        return *this;
    }
    check(sqlite3_bind_double(d_->st, pos, v), *d_);
    return *this;
}

Statement& Statement::bindText(int pos, const QString& v)
{
    return bindUtf8(pos, v.toUtf8());
}

Statement& Statement::bindUtf8(int pos, const QByteArray& v)
{
    if (d_->pg) {
        d_->pg->bind(pos, &v, 0);
        return *this;
    }
    check(sqlite3_bind_text(d_->st, pos, v.constData(), int(v.size()), SQLITE_TRANSIENT), *d_);
    return *this;
}

Statement& Statement::bindUtf8Kept(int pos, const QByteArray& v)
{
    if (d_->pg)
        return bindUtf8(pos, v);
    check(sqlite3_bind_text(d_->st, pos, v.constData(), int(v.size()), SQLITE_STATIC), *d_);
    return *this;
}

Statement& Statement::bindNull(int pos)
{
    if (d_->pg) {
        d_->pg->bind(pos, nullptr, 0);
        return *this;
    }
    check(sqlite3_bind_null(d_->st, pos), *d_);
    return *this;
}

Statement& Statement::bindValue(int pos, const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return bindNull(pos);
    if (v.typeId() == QMetaType::Double)
        return bindDouble(pos, v.toDouble());
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return bindInt64(pos, v.toLongLong());
    return bindText(pos, v.toString());
}

int Statement::parameter(const QString& name) const
{
    if (d_->pg)
        return d_->pg->parameter(name);
    const int i = sqlite3_bind_parameter_index(d_->st, name.toUtf8().constData());
    if (i <= 0)
        throw Error(QStringLiteral("В запросе нет параметра %1").arg(name));
    return i;
}

bool Statement::step()
{
    if (d_->pg)
        return d_->pg->step();
    const int rc = sqlite3_step(d_->st);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw Error(d_->message(rc));
}

void Statement::reset()
{
    if (d_->pg)
        return d_->pg->reset();
    sqlite3_reset(d_->st);
}

void Statement::clearBindings()
{
    if (d_->pg)
        return d_->pg->clearBindings();
    sqlite3_clear_bindings(d_->st);
}

void Statement::setContext(const QString& context)
{
    if (d_->pg)
        d_->pg->context = context;
    d_->context = context;
}

void Statement::endsTransactionOnRefusal()
{
    if (d_->pg)
        d_->pg->endsTransactionOnRefusal();
}

bool Statement::isReadOnly() const
{
    if (d_->pg)
        return d_->pg->isReadOnly();
    return sqlite3_stmt_readonly(d_->st) != 0;
}

int Statement::columnCount() const
{
    if (d_->pg)
        return d_->pg->columnCount();
    return sqlite3_column_count(d_->st);
}

QString Statement::columnName(int col) const
{
    if (d_->pg)
        return d_->pg->columnName(col);
    return QString::fromUtf8(sqlite3_column_name(d_->st, col));
}

QString Statement::columnDeclType(int col) const
{
    if (d_->pg)
        return d_->pg->columnDeclType(col);
    const char* decl = sqlite3_column_decltype(d_->st, col);
    return decl ? QString::fromLatin1(decl) : QString();
}

bool Statement::isNull(int col) const
{
    if (d_->pg)
        return d_->pg->isNull(col);
    return sqlite3_column_type(d_->st, col) == SQLITE_NULL;
}

qint64 Statement::columnInt64(int col) const
{
    if (d_->pg)
        return d_->pg->columnInt64(col);
    return sqlite3_column_int64(d_->st, col);
}

double Statement::columnDouble(int col) const
{
    if (d_->pg)
        return d_->pg->columnDouble(col);
    return sqlite3_column_double(d_->st, col);
}

QString Statement::columnText(int col) const
{
    if (d_->pg)
        return d_->pg->columnText(col);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(d_->st, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(d_->st, col));
}

QVariant Statement::columnValue(int col) const
{
    if (d_->pg)
        return d_->pg->columnValue(col);
    switch (sqlite3_column_type(d_->st, col)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(d_->st, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(d_->st, col));
    case SQLITE_NULL:
        return {};
    default:
        return QVariant(columnText(col));
    }
}

qint64 Statement::changes() const
{
    if (d_->pg)
        return d_->pg->changes();
    return sqlite3_changes64(d_->conn);
}

qint64 Statement::lastInsertId() const
{
    if (d_->pg)
        return d_->pg->lastInsertId();
    return sqlite3_last_insert_rowid(d_->conn);
}

} // namespace db
