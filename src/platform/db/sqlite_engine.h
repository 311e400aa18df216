#pragma once
// The SQLite side of the engine, for the engine's own files only.
#include "platform/db/statement.h"

#include <sqlite3.h>

#include <memory>

namespace db {

class Database;
class PgStatement;

struct Statement::Impl {
    sqlite3_stmt* st = nullptr;
    sqlite3* conn = nullptr;
    // The connection of the run words its failures itself; a file of its own
    // (the tables mervano-init makes) gives the file and SQLite's message.
    Database* owner = nullptr;
    QString context;
    // Set instead of `st` on a server.
    std::unique_ptr<PgStatement> pg;
    QString message(int rc) const;
    ~Impl();
};

// Takes over a prepared statement.
Statement makeStatement(sqlite3_stmt* st, sqlite3* conn, Database* owner,
                        const QString& context = {});

// Upper(), case-sensitive like, the collation and round_fraction on a connection.
void registerDialect(sqlite3* handle);

} // namespace db
