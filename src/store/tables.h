#pragma once
#include "platform/db/table.h"

#include <QString>
#include <QStringList>

namespace store {

// The statements that make the three tables in a new data directory (mervano-init).
// Declared types carry the field kinds: VARCHAR(n) strings, FLOAT reals, DATETEXT
// dates as ISO text, MEMOTEXT memos.
QStringList createStatements(const QString& table);
// The format version stored in each table file (PRAGMA user_version).
constexpr int kFormatVersion = 1;

// The program's one writable cursor per table. They are owned here so that the
// stock arithmetic, the group operations and the imports reach a table's cursor
// without a window; each editor binds its Table1 to its table's cursor.
db::Table& nomenTable();  // "nomen.DB", exclusive
db::Table& prihodTable(); // "prihod.DB", exclusive
db::Table& rashodTable(); // "rashod.DB", shared

} // namespace store
