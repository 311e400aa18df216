// What a statement may do, asked by SQLite as it is prepared.
#include "platform/db/sqlite/common.h"
#include "platform/db/sqlite/directory.h"

#include <utility>

namespace db::sqlite {

int Directory::authorize(void* self, int action, const char*, const char*, const char* schema,
                         const char*)
{
    auto* d = static_cast<Directory*>(self);
    // SQLite counts them as reading, but ATTACH makes a file wherever it is told
    // and DETACH takes a table away from the run.
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) {
        std::lock_guard lock(d->checkMutex_);
        d->refused_ = QStringLiteral("Запрос может только читать данные");
        return SQLITE_DENY;
    }
    if (action != SQLITE_INSERT && action != SQLITE_UPDATE && action != SQLITE_DELETE)
        return SQLITE_OK;
    const QString t = tableOfSchema(schema);
    if (t.isEmpty())
        return SQLITE_OK;
    if (!d->journal.isEmpty() && d->journal.compare(t, Qt::CaseInsensitive) == 0) {
        if (action == SQLITE_INSERT)
            return SQLITE_OK; // a damaged history is no reason to hold back a write
        std::lock_guard lock(d->checkMutex_);
        d->refused_ = QStringLiteral("История изменений только пополняется: её записи не изменяются и не удаляются");
        return SQLITE_DENY;
    }
    std::unique_lock lock(d->checkMutex_);
    d->checkDone_.wait(lock, [&] { return !d->checking_.contains(t); });
    if (!d->damaged_.contains(t))
        return SQLITE_OK;
    d->refused_ = d->damaged_.value(t);
    return SQLITE_DENY;
}

QString Directory::takeRefusal()
{
    std::lock_guard lock(checkMutex_);
    return std::exchange(refused_, QString());
}

} // namespace db::sqlite
