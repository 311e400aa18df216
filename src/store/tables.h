#pragma once
#include "platform/db/schema.h"
#include "platform/db/table.h"

#include <QString>
#include <QStringList>

namespace store {

// The format version stored in each table file (PRAGMA user_version).
constexpr int kFormatVersion = 1;

// The kept per-office balance in rashod.DB: Office, Nomen_id, Typ, Kolvo, Docs,
// Counted (see db::KeptSumDef).
inline const QString kOfficeBalance = QStringLiteral("office_bal");

// The counts of a stocktaking and their lines (invent.DB), made where missing.
inline const QString kInvent = QStringLiteral("invent");
// The change history beside the three tables (see db::historyTable).
inline const QString kHistory = QStringLiteral("history");

// The three tables, their files, fields and indexes, and the format version.
const db::Schema& schema();
// Gives the schema to the engine: every program does it at start, before the
// connection opens.
void declareTables();

// The statements that make a table in a new data directory.
QStringList createStatements(const QString& table);

// The program's one writable cursor per table. They are owned here so that the
// stock arithmetic, the group operations and the imports reach a table's cursor
// without a window; each editor binds its Table1 to its table's cursor.
db::Table& nomenTable();  // "nomen.DB", exclusive
db::Table& prihodTable(); // "prihod.DB", exclusive
db::Table& rashodTable(); // "rashod.DB", shared

} // namespace store
