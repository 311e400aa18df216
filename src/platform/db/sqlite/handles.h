#pragma once
// The run's connections as the engine's own files share them, and the names under
// which the table files are attached.
#include "platform/db/database.h"
#include "platform/db/sqlite/statement.h"
#include "platform/db/sqlite/functions.h"

#include <memory>

namespace db {

struct Database::Handles {
    sqlite3* db = nullptr;      // the SQLite connection's handle (sqlite/connection.cpp)
    sqlite3* checkDb = nullptr; // the check's connection, to interrupt it at the end
};

namespace sqlite {

// The schema a table's file is attached as.
QString schemaOf(const QString& table);
// The table whose file is attached as `schema`; empty for any other schema.
QString tableOfSchema(const char* schema);
// Settles the hot journals of a two-table commit made where the folder once was
// (journals.cpp); throws Error when one cannot be settled.
void settleForeignJournals(const QString& dir);

} // namespace sqlite

} // namespace db
