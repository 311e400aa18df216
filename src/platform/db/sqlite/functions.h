#pragma once
// The SQLite side of the dialect, for the engine's own files only.
#include <sqlite3.h>

namespace db {

// Upper(), case-sensitive like, the collation and round_fraction on a connection.
void registerDialect(sqlite3* handle);
// mervano_text, mervano_who and mervano_command of the history's triggers.
void registerHistoryFunctions(sqlite3* handle);

} // namespace db
