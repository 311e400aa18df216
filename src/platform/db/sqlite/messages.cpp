// The words of SQLite's result codes as the user is told them.
#include "platform/db/sqlite/common.h"
#include "platform/db/sqlite/connection.h"

namespace db {

QString SqliteConnection::engineMessage(int rc, const QString& context) const
{
    return sqlite::engineMessage(h_, rc, context);
}

// Builds "context: text (SQLite's message)", leaving out the context when it is empty.
QString sqlite::engineMessage(sqlite3* h, int rc, const QString& context)
{
    // SQLite's message belongs to the latest call on the handle, so this must run before anything
    // else uses it.
    const QString msg = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QString();
    QString text;
    // The low byte is the primary code, so extended codes share its text: SQLITE_IOERR_READ is
    // 266, and 266 & 0xff is 10, SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        text = QStringLiteral("Таблица занята другим процессом");
        break;
    case SQLITE_READONLY:
        text = QStringLiteral("Запись невозможна: файл или каталог только для чтения");
        break;
    case SQLITE_FULL:
        text = QStringLiteral("Запись невозможна: нет места на диске");
        break;
    case SQLITE_CANTOPEN:
        text = QStringLiteral("Не удалось открыть файл");
        break;
    case SQLITE_IOERR:
        text = QStringLiteral("Ошибка ввода-вывода");
        break;
    default:
        break;
    }
    // A code without words of its own here is told by SQLite's message alone.
    QString out = text.isEmpty() ? msg : QStringLiteral("%1 (%2)").arg(text, msg);
    if (!context.isEmpty())
        out = context + QStringLiteral(": ") + out;
    return out;
}

} // namespace db
