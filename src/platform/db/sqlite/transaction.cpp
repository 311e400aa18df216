// The program's transaction over the attached table files.
#include "platform/db/sqlite/connection.h"
#include "platform/db/sqlite/handles.h"

namespace db {

bool SqliteConnection::transactionAlive() const
{
    return db_.h_->db && !sqlite3_get_autocommit(db_.h_->db);
}

void SqliteConnection::commit(const QString& files)
{
    int rc = db_.stampSharedCommit();
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db_.h_->db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db_.engineMessage(rc, files);
        sqlite3_exec(db_.h_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Error(msg);
    }
}

void SqliteConnection::rollback()
{
    if (db_.h_->db)
        sqlite3_exec(db_.h_->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace db
