/*
 * Binds the values of a row to a prepared insert and runs it; the binders return the Insert itself
 * so that calls chain, and run() ends the row.
 */
#include "tablefile.h"

namespace init {

Insert::Insert(TableFile& file, const char* sql) : stmt_(file.prepare(QString::fromUtf8(sql))) {}

Insert& Insert::integer(int pos, long long v)
{
    stmt_.bindInt64(pos, v);
    return *this;
}

Insert& Insert::real(int pos, double v)
{
    stmt_.bindDouble(pos, v);
    return *this;
}

Insert& Insert::null(int pos)
{
    stmt_.bindNull(pos);
    return *this;
}

Insert& Insert::text(int pos, const QString& v, int size)
{
    if (v.isEmpty())
        return null(pos);
    stmt_.bindText(pos, size > 0 ? v.left(size) : v);
    return *this;
}

Insert& Insert::utf8(int pos, const QByteArray& v)
{
    if (v.isEmpty())
        return null(pos);
    stmt_.bindUtf8(pos, v);
    return *this;
}

void Insert::run()
{
    stmt_.step();
    stmt_.reset();
    // Without this, a position left unbound in the next row would repeat this row's value.
    stmt_.clearBindings();
}

} // namespace init
