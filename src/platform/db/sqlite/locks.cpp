// A table held for this process's exclusive use.
#include "platform/db/sqlite/handles.h"
#include "platform/db/tablefile.h"
#include "platform/process/os.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace db {

using sqlite::schemaOf;

void Database::lockExclusive(const QString& table)
{
    const QString key = table.toLower();
    if (lockFds_.contains(key))
        return;
    const QString file = fileName(table);
    const proc::os::Handle fd = proc::os::openLockFile(QDir(directory()).filePath(lockFileOf(file)));
    if (fd == proc::os::kNoHandle) {
        // A read-only directory without a lock file: nothing can be written there
        // anyway, and SQLite's own locks still keep writers apart.
        return;
    }
    if (!proc::os::tryLock(fd, true)) {
        const int e = errno;
        proc::os::closeHandle(fd);
        if (e == EWOULDBLOCK)
            throw Error(QStringLiteral("Таблица \"%1\" занята другим процессом: она открыта "
                                       "для монопольного доступа")
                            .arg(file));
        throw Error(QStringLiteral("Не удалось заблокировать таблицу \"%1\": %2")
                        .arg(file, QString::fromLocal8Bit(strerror(e))));
    }
    lockFds_[key] = fd;
    // A second line of defence: SQLite keeps its own lock once the table was used.
    if (h_->db && fields_.contains(key))
        sqlite3_exec(h_->db, QStringLiteral("PRAGMA %1.locking_mode=EXCLUSIVE").arg(schemaOf(key)).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
}

} // namespace db
