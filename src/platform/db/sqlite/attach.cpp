// A table file attached to the run's connection, its header and fields read.
#include "platform/db/sqlite/common.h"
#include "platform/db/sqlite/connection.h"
#include "platform/db/tablefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace db {

namespace sqlite {

QString schemaOf(const QString& table)
{
    return table.toLower() + QStringLiteral("_db");
}

QString tableOfSchema(const char* schema)
{
    const QString s = QString::fromUtf8(schema).toLower();
    if (!s.endsWith(QLatin1String("_db")))
        return {};
    const QString t = s.chopped(3);
    return Database::tableNames().contains(t) ? t : QString();
}

} // namespace sqlite

namespace {

FieldDef parseField(const QString& name, const QString& declType, bool pk)
{
    FieldDef f;
    f.name = name;
    const QString t = declType.toUpper();
    static const QRegularExpression sizeRe(QStringLiteral("\\((\\d+)\\)"));
    if (pk && t.contains(QLatin1String("INT"))) {
        f.type = FieldType::AutoInc;
    } else if (t.contains(QLatin1String("DATE"))) {
        f.type = FieldType::Date;
    } else if (t.contains(QLatin1String("MEMO"))) {
        f.type = FieldType::Memo;
    } else if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT"))) {
        f.type = FieldType::String;
        const auto m = sizeRe.match(t);
        f.size = m.hasMatch() ? m.captured(1).toInt() : 0;
    } else if (t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("REAL"))
               || t.contains(QLatin1String("DOUB"))) {
        f.type = FieldType::Float;
    } else if (t.contains(QLatin1String("INT"))) {
        f.type = FieldType::Integer;
    } else {
        f.type = FieldType::String;
    }
    return f;
}

} // namespace

using sqlite::schemaOf;

void SqliteConnection::attach(const QString& table)
{
    const TableDef* def = db_.schema_.table(table);
    const QString path = QDir(db_.dir_).filePath(Database::fileName(table));
    // A directory of an earlier version: its history begins now. Only beside the
    // other tables: a directory without them is no data directory, and gets nothing.
    if (def && def->journal && !QFileInfo::exists(path)) {
        if (!db_.problems_.isEmpty())
            return; // the missing ones are told
        try {
            NewTableFile made(db_.dir_, *def, db_.schema_.formatVersion);
            made.finish();
            made.publish();
        } catch (const Error& e) {
            db_.problems_[table.toLower()] = e.message();
            return;
        }
    }
    attachFile(table);
    const QString key = table.toLower();
    if (!def || !def->journal || !db_.problems_.contains(key) || !QFileInfo::exists(path))
        return;
    // A history that cannot be read must not stop the work: it is kept aside for
    // whoever can mend it, and a new one begins.
    const QString why = db_.problems_.take(key);
    const QString aside = QStringLiteral("%1-damaged-%2.DB")
                              .arg(QFileInfo(path).completeBaseName(),
                                   QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    if (!QFile::rename(path, QDir(db_.dir_).filePath(aside))) {
        db_.problems_[key] = why;
        return;
    }
    try {
        NewTableFile made(db_.dir_, *def, db_.schema_.formatVersion);
        made.finish();
        made.publish();
    } catch (const Error& e) {
        db_.problems_[key] = why + QStringLiteral("; ") + e.message();
        return;
    }
    attachFile(table);
    if (!db_.problems_.contains(key))
        db_.addNotice(QStringLiteral("История изменений не читалась (%1): её файл сохранён как \"%2\", "
                                     "новая история начата в \"%3\"")
                          .arg(why, aside, Database::fileName(table)));
}

void SqliteConnection::attachFile(const QString& table)
{
    const QString key = table.toLower();
    const QString file = Database::fileName(table);
    const QString path = QDir(db_.dir_).filePath(file);
    const QString schema = schemaOf(table);
    const TableDef* later = db_.schema_.table(table);
    // An empty file of a table added later (a copy cut off before its first page)
    // holds nothing to keep: it is made anew as a missing one.
    if (later && later->madeWhenMissing && db_.problems_.isEmpty() && QFileInfo::exists(path)
        && QFileInfo(path).size() == 0)
        QFile::remove(path);
    if (!QFileInfo::exists(path)) {
        const TableDef* def = later;
        QString why;
        // Only beside usable tables: a directory that fails to open gets nothing new.
        if (def && def->madeWhenMissing && db_.problems_.isEmpty()) {
            try {
                NewTableFile made(db_.dir_, *def, db_.schema_.formatVersion);
                made.finish();
                made.publish();
            } catch (const Error& e) {
                why = e.message();
            }
        }
        if (!QFileInfo::exists(path)) {
            db_.problems_[key] = why.isEmpty()
                                     ? QStringLiteral("Не найдена таблица \"%1\" в каталоге %2").arg(file, db_.dir_)
                                     : QStringLiteral("Не удалось создать таблицу \"%1\": %2").arg(file, why);
            return;
        }
    }
    // mode=rw: a missing file is an error, never a new empty table.
    QUrl url = QUrl::fromLocalFile(path);
    const QString uri = QStringLiteral("file:") + QString::fromUtf8(url.toEncoded(QUrl::RemoveScheme))
                        + QStringLiteral("?mode=rw");
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QStringLiteral("ATTACH DATABASE ?1 AS %1").arg(schema).toUtf8();
    int rc = sqlite3_prepare_v2(h_, sql.constData(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        const QByteArray u = uri.toUtf8();
        sqlite3_bind_text(st, 1, u.constData(), u.size(), SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
    }
    const QString attachErr = QString::fromUtf8(sqlite3_errmsg(h_));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        db_.problems_[key] = QStringLiteral("Не удалось открыть таблицу \"%1\": %2").arg(file, attachErr);
        return;
    }
    auto fail = [&](const QString& why) {
        db_.problems_[key] = why;
        sqlite3_exec(h_, QStringLiteral("DETACH DATABASE %1").arg(schema).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    };
    // Reading the header tells a damaged or foreign file at once.
    int version = -1;
    rc = sqlite3_prepare_v2(h_, QStringLiteral("PRAGMA %1.user_version").arg(schema).toUtf8().constData(),
                            -1, &st, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    const QString readErr = QString::fromUtf8(sqlite3_errmsg(h_));
    sqlite3_finalize(st);
    if (version < 0) {
        if ((rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT)
            fail(QStringLiteral("Файл \"%1\" не является таблицей базы данных или повреждён (%2)")
                     .arg(file, readErr));
        else
            fail(QStringLiteral("Не удалось прочитать таблицу \"%1\": %2").arg(file, readErr));
        return;
    }
    // SQLite takes an empty file for an empty database, and a foreign one has no version.
    if (version == 0) {
        fail(QFileInfo(path).size() == 0
                 ? emptyTableFile(file, true)
                 : notProgramTable(file, QStringLiteral("база данных SQLite без версии таблиц программы"), true));
        return;
    }
    if (version != db_.schema_.formatVersion) {
        fail(otherVersion(file, version, db_.schema_.formatVersion, true));
        return;
    }
    QVector<FieldDef> defs;
    rc = sqlite3_prepare_v2(h_,
                            QStringLiteral("PRAGMA %1.table_info(%2)").arg(schema, key).toUtf8().constData(),
                            -1, &st, nullptr);
    while (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        const QString type = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
        defs << parseField(name, type, sqlite3_column_int(st, 5) > 0);
    }
    sqlite3_finalize(st);
    if (defs.isEmpty()) {
        fail(QStringLiteral("Файл \"%1\" не содержит таблицы %2").arg(file, key));
        return;
    }
    // A closed table file must be complete by itself.
    // Reading through a memory map spares a copy of every page read.
    for (const char* p : {"journal_mode=DELETE", "synchronous=FULL", "mmap_size=268435456"}) {
        sqlite3_exec(h_, QStringLiteral("PRAGMA %1.%2").arg(schema, QLatin1String(p)).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    }
    if (const TableDef* def = db_.schema_.table(table))
        completeTableFile(path, *def);
    db_.fields_[key] = defs;
}

} // namespace db
