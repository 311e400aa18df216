#pragma once
// What the engine's SQLite files share: the names under which the table files are
// attached, and the journals left by a commit made elsewhere.
#include "platform/db/database.h"
#include "platform/db/sqlite/functions.h"
#include "platform/db/sqlite/statement.h"

namespace db::sqlite {

// The schema a table's file is attached as.
QString schemaOf(const QString& table);
// The table whose file is attached as `schema`; empty for any other schema.
QString tableOfSchema(const char* schema);
// Settles the hot journals of a two-table commit made where the folder once was
// (journals.cpp); throws Error when one cannot be settled.
void settleForeignJournals(const QString& dir);
// The words for a result code on `h`, with the file concerned named where one is
// known (messages.cpp).
QString engineMessage(sqlite3* h, int rc, const QString& context = {});

} // namespace db::sqlite
