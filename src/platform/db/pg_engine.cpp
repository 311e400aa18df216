#include "platform/db/pg_engine.h"

#include "platform/db/sql/passes.h"

namespace db {

QString pgStatementText(const QString& sql, QStringList* names, QString* insertTable,
                        const std::function<bool(const QString&)>& textColumn,
                        const std::function<bool(const QString&)>& keyedTable,
                        const std::function<bool(const QString&, const QString&)>& floorIndex)
{
    sql::Rewrite r(sql);
    sql::serverParameters(r, names);
    sql::serverNames(r);
    sql::subqueryAliases(r);
    sql::computedColumnNames(r);
    sql::dateFloor(r, floorIndex);
    sql::explicitOrder(r, textColumn, keyedTable);
    sql::likeWithoutEscape(r);
    if (const QString table = sql::insertTable(r.t); !table.isEmpty())
        *insertTable = table;
    QString out = r.text();
    while (out.endsWith(QLatin1Char(';')) || (!out.isEmpty() && out.back().isSpace()))
        out.chop(1);
    return out;
}

} // namespace db
