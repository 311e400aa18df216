// The program's transaction over the attached table files.
#include "platform/db/sqlite/connection.h"
#include "platform/db/sqlite/common.h"

namespace db {

bool SqliteConnection::transactionAlive() const
{
    return h_ && !sqlite3_get_autocommit(h_);
}

void SqliteConnection::commit(const QString& files)
{
    int rc = stampSharedCommit();
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(h_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = engineMessage(rc, files);
        sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Error(msg);
    }
}

void SqliteConnection::rollback()
{
    if (h_)
        sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace db
