// A table file rewritten without its free pages.
#include "platform/db/sqlite/handles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace db {

void Database::pack(const QString& fileName)
{
    if (h_->db)
        closeAll();
    const QString path = QDir(directory()).filePath(fileName);
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("Не найдена таблица \"%1\"").arg(fileName));
    // The whole check may still be reading a large table: VACUUM would find it busy.
    if (checkThread_.joinable())
        checkThread_.join();
    // The pack rewrites the file: a damaged table is left as it is.
    for (const QString& t : tableNames()) {
        if (fileName.compare(Database::fileName(t), Qt::CaseInsensitive) != 0)
            continue;
        std::unique_lock lock(checkMutex_);
        checkDone_.wait(lock, [&] { return !checking_.contains(t); });
        if (damaged_.contains(t))
            throw Error(damaged_.value(t));
    }
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &h, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(h, "PRAGMA journal_mode=DELETE; VACUUM;", nullptr, nullptr, nullptr);
    const QString msg = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QString();
    sqlite3_close_v2(h);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("Не удалось упаковать таблицу \"%1\": %2").arg(fileName, msg));
}

} // namespace db
