#pragma once
// Making a firm's database on a server, for the engine's own files only.
#include "platform/db/schema.h"

#include <QString>
#include <QStringList>

namespace db {

// The statements that make the firm's database on a server: the collation, our
// round_fraction, the tables with their indexes, the lists and the format version.
QStringList pgCreateStatements(const Schema& schema);
// A table of the schema made where the database lacks it (TableDef::madeWhenMissing),
// with its change notices and the rights the item table's roles have.
QStringList pgMissingTableStatements(const TableDef& table);
// The trigger function that moves a table's id sequence past an Id given explicitly.
QString pgKeepIdsFunction();
// The kept sums of the schema (see KeptSumDef) for tables that hold their rows
// already: each table filled from them, its unique key (NULLs equal) and indexes,
// and the trigger that keeps it in the transaction of every write.
QStringList pgKeptSumStatements(const Schema& schema);
// The triggers that note every write of the tables into the change history, in
// the writer's transaction (see history.h).
QStringList pgHistoryStatements(const Schema& schema);
// The history's table with its indexes and triggers where a database lacks it,
// then the triggers that fill it.
QStringList pgJournalStatements(const Schema& schema);
// The trigram extension and the substring indexes of the tables, each made only
// where missing (a database made by an earlier version gets them).
QStringList pgSubstringIndexStatements(const Schema& schema);
// The indexes only a server has, each made only where missing.
QStringList pgServerOnlyIndexStatements(const Schema& schema);
// The name of the table that keeps the format version, and of the lists' table.
inline constexpr char kPgFormatTable[] = "mervano_format";
inline constexpr char kPgListsTable[] = "mervano_lists";

} // namespace db
