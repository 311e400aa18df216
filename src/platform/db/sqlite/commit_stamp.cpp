// The stamp a commit over several table files leaves in each, and the check that
// the files of a directory come from the same commits.
#include "platform/db/sqlite/common.h"
#include "platform/db/sqlite/connection.h"

#include <algorithm>

namespace db {

using sqlite::schemaOf;

namespace {

// A commit that writes several table files leaves in the header of each
// (application_id) the number of the commit and which files it wrote: the table's
// bit below the number.
constexpr int kStampBits = 4;

} // namespace

// The history keeps no figure the other tables must agree with: its file is no
// part of the stamps.
bool SqliteConnection::isJournal(const QString& table) const
{
    const TableDef* t = db_.schema_.table(table);
    return t && t->journal;
}

int SqliteConnection::stampSharedCommit()
{
    const QStringList tables = Database::tableNames();
    int mask = 0;
    qint64 top = 0;
    QStringList attached;
    for (int i = 0; i < tables.size() && i < kStampBits; ++i) {
        if (!db_.fields_.contains(tables[i].toLower()) || isJournal(tables[i]))
            continue;
        const QByteArray schema = schemaOf(tables[i]).toUtf8();
        attached << tables[i];
        if (sqlite3_txn_state(h_, schema.constData()) == SQLITE_TXN_WRITE)
            mask |= 1 << i;
    }
    if (mask == 0 || (mask & (mask - 1)) == 0)
        return SQLITE_OK; // one file commits whole by itself
    for (const QString& t : std::as_const(attached)) {
        sqlite3_stmt* st = nullptr;
        const QByteArray sql = QStringLiteral("PRAGMA %1.application_id").arg(schemaOf(t)).toUtf8();
        int rc = sqlite3_prepare_v2(h_, sql.constData(), -1, &st, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
            top = std::max<qint64>(top, quint32(sqlite3_column_int(st, 0)) >> kStampBits);
        sqlite3_finalize(st);
        if (rc != SQLITE_ROW)
            return rc;
    }
    // 2^27 shared commits are more than a firm ever makes; past them the numbers
    // would start again.
    const qint64 next = (top + 1) % (qint64(1) << (31 - kStampBits));
    const int stamp = int((next << kStampBits) | mask);
    for (int i = 0; i < tables.size() && i < kStampBits; ++i) {
        if (!(mask & (1 << i)))
            continue;
        const QByteArray sql = QStringLiteral("PRAGMA %1.application_id = %2")
                                   .arg(schemaOf(tables[i]))
                                   .arg(stamp)
                                   .toUtf8();
        if (const int rc = sqlite3_exec(h_, sql.constData(), nullptr, nullptr, nullptr);
            rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

QString SqliteConnection::tablesFromOtherCommits()
{
    if (!h_)
        return {};
    const QStringList tables = Database::tableNames();
    QHash<int, quint32> stamp;
    for (int i = 0; i < tables.size() && i < kStampBits; ++i) {
        if (isJournal(tables[i]))
            continue;
        if (!db_.fields_.contains(tables[i].toLower()))
            return {};
        sqlite3_stmt* st = nullptr;
        const QByteArray sql =
            QStringLiteral("PRAGMA %1.application_id").arg(schemaOf(tables[i])).toUtf8();
        if (sqlite3_prepare_v2(h_, sql.constData(), -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            stamp[i] = quint32(sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
    }
    for (auto f = stamp.cbegin(); f != stamp.cend(); ++f) {
        const quint32 mask = f.value() & ((1u << kStampBits) - 1);
        for (auto g = stamp.cbegin(); g != stamp.cend(); ++g) {
            if (g.key() == f.key() || !(mask & (1u << g.key()))
                || (g.value() >> kStampBits) >= (f.value() >> kStampBits))
                continue;
            return QStringLiteral(
                       "Таблицы \"%1\" и \"%2\" взяты из разных записей: последняя запись в обе "
                       "таблицы вместе есть в \"%1\", но её нет в \"%2\". Так бывает, когда "
                       "каталог скопирован во время записи без её журналов или одна таблица "
                       "заменена другой копией. Остатки по таким таблицам не сходятся: "
                       "восстановите все таблицы из одного архива или скопируйте каталог заново "
                       "целиком.")
                .arg(Database::fileName(tables[f.key()]), Database::fileName(tables[g.key()]));
        }
    }
    return {};
}

} // namespace db
