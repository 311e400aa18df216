#include "platform/db/statement.h"

#include "platform/db/engine.h"

#include <utility>

namespace db {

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
    d_.reset();
}

Statement& Statement::bindInt64(int pos, qint64 v)
{
    d_->bindInt64(pos, v);
    return *this;
}

Statement& Statement::bindDouble(int pos, double v)
{
    d_->bindDouble(pos, v);
    return *this;
}

Statement& Statement::bindText(int pos, const QString& v)
{
    return bindUtf8(pos, v.toUtf8());
}

Statement& Statement::bindUtf8(int pos, const QByteArray& v)
{
    d_->bindUtf8(pos, v);
    return *this;
}

Statement& Statement::bindUtf8Kept(int pos, const QByteArray& v)
{
    d_->bindUtf8Kept(pos, v);
    return *this;
}

Statement& Statement::bindNull(int pos)
{
    d_->bindNull(pos);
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
    return d_->parameter(name);
}

bool Statement::step()
{
    return d_->step();
}

void Statement::reset()
{
    d_->reset();
}

void Statement::clearBindings()
{
    d_->clearBindings();
}

void Statement::setContext(const QString& context)
{
    d_->setContext(context);
}

void Statement::endsTransactionOnRefusal()
{
    d_->endsTransactionOnRefusal();
}

int Statement::rowsAtHand() const
{
    return d_->rowsAtHand();
}

bool Statement::isReadOnly() const
{
    return d_->isReadOnly();
}

int Statement::columnCount() const
{
    return d_->columnCount();
}

QString Statement::columnName(int col) const
{
    return d_->columnName(col);
}

QString Statement::columnDeclType(int col) const
{
    return d_->columnDeclType(col);
}

bool Statement::isNull(int col) const
{
    return d_->isNull(col);
}

qint64 Statement::columnInt64(int col) const
{
    return d_->columnInt64(col);
}

double Statement::columnDouble(int col) const
{
    return d_->columnDouble(col);
}

QString Statement::columnText(int col) const
{
    return d_->columnText(col);
}

QVariant Statement::columnValue(int col) const
{
    return d_->columnValue(col);
}

qint64 Statement::changes() const
{
    return d_->changes();
}

qint64 Statement::lastInsertId() const
{
    return d_->lastInsertId();
}

} // namespace db
