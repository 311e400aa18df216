#include "tablefile.h"

#include "store/tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace init {

namespace {

QString sqliteMessage(sqlite3* db, const QString& file)
{
    return QStringLiteral("%1: %2").arg(file, QString::fromUtf8(sqlite3_errmsg(db)));
}

} // namespace

Insert::Insert(sqlite3* db, const char* sql, const QString& file) : db_(db), file_(file)
{
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
        throw Failure(sqliteMessage(db, file));
}

Insert::~Insert()
{
    sqlite3_finalize(stmt_);
}

Insert& Insert::integer(int pos, long long v)
{
    sqlite3_bind_int64(stmt_, pos, v);
    return *this;
}

Insert& Insert::real(int pos, double v)
{
    sqlite3_bind_double(stmt_, pos, v);
    return *this;
}

Insert& Insert::null(int pos)
{
    sqlite3_bind_null(stmt_, pos);
    return *this;
}

Insert& Insert::text(int pos, const QString& v, int size)
{
    if (v.isEmpty())
        return null(pos);
    const QByteArray bytes = (size > 0 ? v.left(size) : v).toUtf8();
    sqlite3_bind_text(stmt_, pos, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

Insert& Insert::utf8(int pos, const QByteArray& v)
{
    if (v.isEmpty())
        return null(pos);
    sqlite3_bind_text(stmt_, pos, v.constData(), int(v.size()), SQLITE_STATIC);
    return *this;
}

void Insert::run()
{
    if (sqlite3_step(stmt_) != SQLITE_DONE)
        throw Failure(sqliteMessage(db_, file_));
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

TableFile::TableFile(const QString& dir, const QString& table)
    : table_(table), fileName_(table + QStringLiteral(".DB"))
{
    finalPath_ = QDir(dir).filePath(fileName_);
    tempPath_ = QDir(dir).filePath(QStringLiteral(".%1.init-%2").arg(fileName_).arg(getpid()));
    QFile::remove(tempPath_);

    const QByteArray path = QFile::encodeName(tempPath_);
    if (sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        const QString msg = sqliteMessage(db_, fileName_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure(msg);
    }
    // The file is new and only published once complete: no rollback journal needed.
    exec(QStringLiteral("PRAGMA journal_mode=OFF"));
    exec(QStringLiteral("PRAGMA synchronous=OFF"));
    exec(QStringLiteral("BEGIN"));

    const QStringList statements = store::createStatements(table);
    if (statements.isEmpty())
        throw Failure(QStringLiteral("%1: no table definition").arg(fileName_));
    // Tables first; indexes are cheaper to build over rows already in place.
    for (const QString& sql : statements) {
        if (sql.trimmed().startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive))
            exec(sql);
        else
            later_ << sql;
    }
}

TableFile::~TableFile()
{
    if (db_)
        sqlite3_close(db_);
    if (!published_)
        QFile::remove(tempPath_);
}

void TableFile::exec(const QString& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = QStringLiteral("%1: %2").arg(fileName_, QString::fromUtf8(err));
        sqlite3_free(err);
        throw Failure(msg);
    }
}

void TableFile::finish()
{
    for (const QString& sql : std::as_const(later_))
        exec(sql);
    exec(QStringLiteral("PRAGMA user_version = %1").arg(store::kFormatVersion));
    exec(QStringLiteral("COMMIT"));
    if (sqlite3_close(db_) != SQLITE_OK)
        throw Failure(sqliteMessage(db_, fileName_));
    db_ = nullptr;
    // Complete on disk before it gets its real name.
    QFile f(tempPath_);
    if (f.open(QIODevice::ReadOnly)) {
        ::fsync(f.handle());
        f.close();
    }
}

void TableFile::publish()
{
    // link() refuses an existing name, so a table that appeared meanwhile is kept.
    const QByteArray from = QFile::encodeName(tempPath_);
    const QByteArray to = QFile::encodeName(finalPath_);
    if (::link(from.constData(), to.constData()) != 0) {
        const int err = errno;
        // File systems without hard links: check, then rename.
        const bool noLinks = err == EPERM || err == ENOTSUP || err == EXDEV || err == EMLINK;
        if (!noLinks || QFileInfo::exists(finalPath_)
            || ::rename(from.constData(), to.constData()) != 0)
            throw Failure(QStringLiteral("%1: cannot create the table file: %2")
                              .arg(finalPath_, QString::fromLocal8Bit(strerror(err))));
        published_ = true;
        return;
    }
    published_ = true;
    ::unlink(from.constData());
}

void TableFile::unpublish()
{
    if (published_)
        QFile::remove(finalPath_);
    published_ = false;
}

} // namespace init
