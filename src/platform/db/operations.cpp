#include "platform/db/operations.h"

#include "platform/db/database.h"
#include "platform/db/error.h"

namespace db {

const Operations& sqliteOperations();
const Operations& pgOperations();

const Operations& ops()
{
    return Database::instance().onServer() ? pgOperations() : sqliteOperations();
}

bool RowLock::take(qint64 id)
{
    // A data directory's tables are held by this process alone: nothing to take.
    if (!ops().sharedWriters())
        return true;
    if (!st_.isValid())
        st_ = Database::instance().prepare(
            QStringLiteral("SELECT Id FROM %1 WHERE Id=?1 FOR UPDATE").arg(table_), true);
    st_.bindInt64(1, id);
    bool found = false;
    try {
        found = st_.step();
    } catch (const Error&) {
        st_.reset();
        throw;
    }
    st_.reset();
    return found;
}

} // namespace db
