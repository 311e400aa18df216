#pragma once
// The rewrites of a statement, each a pass over its tokens. The SQLite side runs
// the first group (translateSql, roundSums), the server the second
// (pgStatementText), the list reader the row ids.
#include "platform/db/sql/lexer.h"
#include "platform/db/types.h"

#include <QStringList>

#include <functional>

namespace db::sql {

// The tokens of a statement and the text each pass puts after a token.
struct Rewrite {
    explicit Rewrite(const QString& sql) : t(tokenize(sql)), after(t.size()) {}
    Tokens t;
    QVector<QString> after;
    QString text() const;
};

// What the passes know of the tables: whether the statement may name a table (it
// throws for one that exists but cannot be used) and a table's field by name.
class Catalog {
public:
    virtual ~Catalog() = default;
    virtual bool usable(const QString& table) const = 0;
    virtual const FieldDef* field(const QString& table, const QString& column) const = 0;
    // The fields a table's substring index holds; empty where it has none.
    virtual QStringList substringFields(const QString&) const { return {}; }
    // Whether the index search `match` of a table's substring index leaves few
    // enough rows that reading them beats a scan, which finds a screen of rows of
    // a common fragment at once.
    virtual bool narrows(const QString&, const QString&) const { return true; }
};

// --- column references ------------------------------------------------------

struct FromTable {
    QString table; // the table's own name, lower case
    QString ref;   // how the statement names it (alias or table name)
};

// Which column of which FROM table each name token means.
struct ColumnRefs {
    QVector<FromTable> from;
    QVector<const FieldDef*> field; // by token; null where no column
    QVector<int> firstOwner;        // by token: the first FROM table that has an unqualified column
    QVector<bool> shared;           // by token: an unqualified column that several tables have
};
ColumnRefs resolveColumns(const Tokens& t, const Catalog& catalog);

// --- SQLite side -------------------------------------------------------------

// An unqualified column that several FROM tables share names the first one's.
void qualifySharedColumns(Rewrite& r, const ColumnRefs& refs);
// Day-first date literals compared with a date column become ISO dates; throws
// Error for one that is no valid date.
void isoDates(Rewrite& r, const ColumnRefs& refs);
// A lone text column in ORDER BY sorts by `collation`.
void collateTextSorts(Rewrite& r, const ColumnRefs& refs, const QString& collation);
// Upper(field) LIKE 'pattern', a plain term of a WHERE, narrowed to the rows
// the field's substring index gives for the pattern's runs of three letters or
// more, where the catalog says the index narrows them enough; ties of the order,
// and a join's rows without one, by the first table's key.
void substringIndex(Rewrite& r, const ColumnRefs& refs, const Catalog& catalog);
// Every sum(...) rounded by round_fraction(..., fraction); a sum in the outer select
// list keeps its name.
void roundSums(Rewrite& r, int fraction);

// --- server side -------------------------------------------------------------

// ?N as $N, a lone ? as the next number, a named parameter by its first use (its
// name then in `names` at its position).
void serverParameters(Rewrite& r, QStringList* names);
// rowid as id; a quoted name, but an alias, folded as a bare one; every quoted
// name in "...".
void serverNames(Rewrite& r);
// An alias for each subquery in FROM.
void subqueryAliases(Rewrite& r);
// A computed column of the outer select list named by its text, as SQLite names it.
void computedColumnNames(Rewrite& r);
// The order SQLite gives rows without ORDER BY, made explicit: groups by their keys
// (text keys, as `textColumn` tells, in byte order), distinct values by first
// appearance, others by the first table's key; ties of an ORDER BY over a table
// `keyedTable` knows in its key's order.
void explicitOrder(Rewrite& r, const std::function<bool(const QString&)>& textColumn,
                   const std::function<bool(const QString&)>& keyedTable);
// A first table read in key order with a lower bound on a date column that
// `floorIndex(table, column)` says has a (date, id) index: its key bounded below by
// the first document of the range.
void dateFloor(Rewrite& r, const std::function<bool(const QString&, const QString&)>& floorIndex);
// LIKE without an escape character, as SQLite reads it.
void likeWithoutEscape(Rewrite& r);
// The table of a plain INSERT (without RETURNING), lower case, or empty.
QString insertTable(const Tokens& t);

// --- list reader -------------------------------------------------------------

// The row id column name prefix of withRowIds.
inline constexpr char kRowIdName[] = "mervano_row_id";
// The statement with the row id of each table of its FROM list added as its last
// columns (their count in `width`), when every result row is one row of each of
// them (no grouping, aggregate, DISTINCT, LIMIT, compound or explicit join); empty
// otherwise.
QString withRowIds(const QString& sql, int* width);

} // namespace db::sql
