#pragma once
// What each engine implements behind the fronts, for the engine's own files only.
#include "platform/db/statement.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace db {

// A prepared statement of one engine (sqlite/statement.h, pg/statement.h);
// `Statement` holds one and never asks which.
struct Statement::Impl {
    virtual ~Impl() = default;

    virtual void bindInt64(int pos, qint64 v) = 0;
    virtual void bindDouble(int pos, double v) = 0;
    virtual void bindUtf8(int pos, const QByteArray& v) = 0;
    // `v` stays unchanged until the statement has been stepped and reset.
    virtual void bindUtf8Kept(int pos, const QByteArray& v) = 0;
    virtual void bindNull(int pos) = 0;
    virtual int parameter(const QString& name) const = 0;

    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual void clearBindings() = 0;

    virtual void setContext(const QString& context) = 0;
    virtual void endsTransactionOnRefusal() {}

    virtual bool isReadOnly() const = 0;
    // Not const: the server's statement learns its columns when first asked.
    virtual int columnCount() = 0;
    virtual QString columnName(int col) = 0;
    virtual QString columnDeclType(int col) = 0;
    virtual bool isNull(int col) const = 0;
    virtual qint64 columnInt64(int col) const = 0;
    virtual double columnDouble(int col) const = 0;
    virtual QString columnText(int col) const = 0;
    virtual QVariant columnValue(int col) const = 0;

    virtual qint64 changes() const = 0;
    virtual qint64 lastInsertId() const = 0;
};

} // namespace db
