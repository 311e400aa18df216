// A table held for this process's exclusive use.
#include "platform/db/sqlite/common.h"
#include "platform/db/sqlite/connection.h"
#include "platform/db/sqlite/directory.h"
#include "platform/db/tablefile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace db {

namespace sqlite {

void Directory::lockExclusive(const QString& dir, const QString& table)
{
    const QString key = table.toLower();
    if (lockFds_.contains(key))
        return;
    const QString file = Database::fileName(table);
    const QByteArray lockPath = QFile::encodeName(QDir(dir).filePath(lockFileOf(file)));
    int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A read-only directory without a lock file: nothing can be written there
        // anyway, and SQLite's own locks still keep writers apart.
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK)
            throw Error(QStringLiteral("Таблица \"%1\" занята другим процессом: она открыта "
                                       "для монопольного доступа")
                            .arg(file));
        throw Error(QStringLiteral("Не удалось заблокировать таблицу \"%1\": %2")
                        .arg(file, QString::fromLocal8Bit(strerror(e))));
    }
    lockFds_[key] = fd;
    // A second line of defence: SQLite keeps its own lock once the table was used.
    if (connection)
        connection->holdLock(key);
}

void Directory::releaseLocks()
{
    for (int fd : std::as_const(lockFds_))
        ::close(fd);
    lockFds_.clear();
}

} // namespace sqlite

void SqliteConnection::holdLock(const QString& table)
{
    const QString key = table.toLower();
    if (h_ && db_.fields_.contains(key))
        sqlite3_exec(h_, QStringLiteral("PRAGMA %1.locking_mode=EXCLUSIVE").arg(sqlite::schemaOf(key)).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
}

} // namespace db
