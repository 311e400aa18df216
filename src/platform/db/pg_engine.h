#pragma once
// The server's text of a statement, for the engine's own files only.
#include <QString>
#include <QStringList>

#include <functional>

namespace db {

// Rewrites SQLite's text (after translateSql) for the server: $n parameters (names
// of :name parameters in `names`, by position), rowid as Id, an alias for a
// subquery in FROM and for every computed column of the outer select list (named
// as SQLite names it). `insertTable` gets the table of a plain INSERT.
// Without ORDER BY, an order is added that gives the rows as SQLite does
// (`textColumn` tells the text columns, whose group keys sort by bytes there); ties
// of an ORDER BY over a table `keyedTable` knows come in its key's order. A
// date range over a table in key order starts at its first document where
// `floorIndex(table, column)` tells a (date, id) index.
QString pgStatementText(const QString& sql, QStringList* names, QString* insertTable,
                        const std::function<bool(const QString&)>& textColumn = {},
                        const std::function<bool(const QString&)>& keyedTable = {},
                        const std::function<bool(const QString&, const QString&)>& floorIndex = {});

} // namespace db
