#include "platform/db/database.h"

#include "platform/db/dialect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace db {

namespace {

constexpr int kFormatVersion = 1;

QString schemaOf(const QString& table)
{
    return table.toLower() + QStringLiteral("_db");
}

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

Database& Database::instance()
{
    static Database db;
    return db;
}

Database::~Database()
{
    if (db_)
        sqlite3_close_v2(db_);
    for (int fd : std::as_const(lockFds_))
        ::close(fd);
}

void Database::setDirectory(const QString& dir)
{
    if (db_)
        closeAll();
    dir_ = QDir(dir).absolutePath();
}

QString Database::directory() const
{
    return dir_.isEmpty() ? QDir::currentPath() : dir_;
}

QString Database::fileName(const QString& table)
{
    return table.toLower() + QStringLiteral(".DB");
}

QStringList Database::tableNames()
{
    return {QStringLiteral("nomen"), QStringLiteral("prihod"), QStringLiteral("rashod")};
}

sqlite3* Database::handle()
{
    if (!db_)
        open();
    return db_;
}

void Database::open()
{
    if (dir_.isEmpty())
        dir_ = QDir::currentPath();
    sqlite3* h = nullptr;
    // The main database is a file name beside the tables, never written: a
    // transaction over two table files is atomic only with a super-journal, which
    // SQLite keeps beside a main database on disk (none for ":memory:"). Where the
    // directory cannot take the file (read-only), nothing can be written anyway.
    const QByteArray mainFile = QFile::encodeName(QDir(dir_).filePath(QStringLiteral(".mervano-tx")));
    int rc = sqlite3_open_v2(mainFile.constData(), &h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(h, "PRAGMA main.user_version", nullptr, nullptr, nullptr);
    // Only its name is needed (the super-journal is named after it): the file goes
    // at once, so that the directory holds nothing new.
    QFile::remove(QString::fromLocal8Bit(mainFile));
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(h);
        h = nullptr;
        rc = sqlite3_open_v2(":memory:", &h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    }
    if (rc != SQLITE_OK) {
        const QString msg = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("out of memory");
        sqlite3_close_v2(h);
        throw Error(QStringLiteral("Не удалось открыть базу данных: %1").arg(msg));
    }
    db_ = h;
    sqlite3_busy_timeout(db_, 2000);
    sqlite3_extended_result_codes(db_, 1);
    registerDialect(db_);
    fields_.clear();
    problems_.clear();
    for (const QString& t : tableNames())
        attach(t);
}

void Database::attach(const QString& table)
{
    const QString key = table.toLower();
    const QString file = fileName(table);
    const QString path = QDir(dir_).filePath(file);
    const QString schema = schemaOf(table);
    if (!QFileInfo::exists(path)) {
        problems_[key] = QStringLiteral("Не найдена таблица \"%1\" в каталоге %2").arg(file, dir_);
        return;
    }
    // mode=rw: a missing file is an error, never a new empty table.
    QUrl url = QUrl::fromLocalFile(path);
    const QString uri = QStringLiteral("file:") + QString::fromUtf8(url.toEncoded(QUrl::RemoveScheme))
                        + QStringLiteral("?mode=rw");
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QStringLiteral("ATTACH DATABASE ?1 AS %1").arg(schema).toUtf8();
    int rc = sqlite3_prepare_v2(db_, sql.constData(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        const QByteArray u = uri.toUtf8();
        sqlite3_bind_text(st, 1, u.constData(), u.size(), SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
    }
    const QString attachErr = QString::fromUtf8(sqlite3_errmsg(db_));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        problems_[key] = QStringLiteral("Не удалось открыть таблицу \"%1\": %2").arg(file, attachErr);
        return;
    }
    auto fail = [&](const QString& why) {
        problems_[key] = why;
        sqlite3_exec(db_, QStringLiteral("DETACH DATABASE %1").arg(schema).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    };
    // Reading the header tells a damaged or foreign file at once.
    int version = -1;
    rc = sqlite3_prepare_v2(db_, QStringLiteral("PRAGMA %1.user_version").arg(schema).toUtf8().constData(),
                            -1, &st, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    const QString readErr = QString::fromUtf8(sqlite3_errmsg(db_));
    sqlite3_finalize(st);
    if (version < 0) {
        if ((rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT)
            fail(QStringLiteral("Файл \"%1\" не является таблицей базы данных или повреждён (%2)")
                     .arg(file, readErr));
        else
            fail(QStringLiteral("Не удалось прочитать таблицу \"%1\": %2").arg(file, readErr));
        return;
    }
    if (version != kFormatVersion) {
        fail(QStringLiteral("Таблица \"%1\" другой версии (%2), программа работает с версией %3")
                 .arg(file)
                 .arg(version)
                 .arg(kFormatVersion));
        return;
    }
    QVector<FieldDef> defs;
    rc = sqlite3_prepare_v2(db_,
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
        sqlite3_exec(db_, QStringLiteral("PRAGMA %1.%2").arg(schema, QLatin1String(p)).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    }
    fields_[key] = defs;
}

QString Database::tableProblem(const QString& table)
{
    handle();
    const QString key = table.toLower();
    if (problems_.contains(key))
        return problems_.value(key);
    if (!fields_.contains(key))
        return QStringLiteral("Неизвестная таблица %1").arg(table);
    return {};
}

const QVector<FieldDef>& Database::fields(const QString& table)
{
    const QString problem = tableProblem(table);
    if (!problem.isEmpty())
        throw Error(problem);
    return fields_[table.toLower()];
}

const FieldDef* Database::field(const QString& table, const QString& name)
{
    if (!tableProblem(table).isEmpty())
        return nullptr;
    const auto& defs = fields_[table.toLower()];
    for (const FieldDef& f : defs)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

QString Database::engineMessage(int rc, const QString& context) const
{
    const QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString();
    QString text;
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
    QString out = text.isEmpty() ? msg : QStringLiteral("%1 (%2)").arg(text, msg);
    if (!context.isEmpty())
        out = context + QStringLiteral(": ") + out;
    return out;
}

sqlite3_stmt* Database::prepare(const QString& sql, bool translated)
{
    sqlite3* h = handle();
    const QString text = translated ? sql : translateSql(sql, *this);
    const QByteArray utf8 = text.toUtf8();
    // SQLite stops reading at a NUL: the rest would be dropped unseen, past the
    // one-statement check below.
    if (utf8.contains('\0'))
        throw Error(QStringLiteral("Запрос содержит символ с кодом 0"));
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(h, utf8.constData(), utf8.size(), &st, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        QString msg = QString::fromUtf8(sqlite3_errmsg(h));
        static const QRegularExpression noTable(QStringLiteral("no such table: (?:\\w+\\.)?(\\w+)"));
        const auto m = noTable.match(msg);
        if (m.hasMatch() && problems_.contains(m.captured(1).toLower()))
            throw Error(problems_.value(m.captured(1).toLower()));
        throw Error(engineMessage(rc));
    }
    if (!st)
        throw Error(QStringLiteral("Пустой запрос"));
    if (tail) {
        const QString rest = QString::fromUtf8(tail).trimmed();
        if (!rest.isEmpty() && rest != QLatin1String(";")) {
            sqlite3_finalize(st);
            throw Error(QStringLiteral("В запросе допускается только один оператор"));
        }
    }
    return st;
}

void Database::execRaw(const QString& sql)
{
    sqlite3* h = handle();
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        sqlite3_free(err);
        throw Error(engineMessage(rc));
    }
}

void Database::beforeWrite()
{
    for (Closable* c : std::vector<Closable*>(closables_))
        c->park();
}

void Database::lockExclusive(const QString& table)
{
    const QString key = table.toLower();
    if (lockFds_.contains(key))
        return;
    const QString file = fileName(table);
    const QByteArray lockPath = QFile::encodeName(QDir(directory()).filePath(file + QStringLiteral(".lck")));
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
    if (db_ && fields_.contains(key))
        sqlite3_exec(db_, QStringLiteral("PRAGMA %1.locking_mode=EXCLUSIVE").arg(schemaOf(key)).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
}

void Database::closeAll()
{
    for (Closable* c : std::vector<Closable*>(closables_))
        c->close();
    if (db_) {
        if (txDepth_ > 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    txDepth_ = 0;
    rollbackOnly_ = false;
    for (int fd : std::as_const(lockFds_))
        ::close(fd);
    lockFds_.clear();
    fields_.clear();
    problems_.clear();
}

void Database::pack(const QString& fileName)
{
    if (db_)
        closeAll();
    const QString path = QDir(directory()).filePath(fileName);
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("Не найдена таблица \"%1\"").arg(fileName));
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(h, "PRAGMA journal_mode=DELETE; VACUUM;", nullptr, nullptr, nullptr);
    const QString msg = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QString();
    sqlite3_close_v2(h);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("Не удалось упаковать таблицу \"%1\": %2").arg(fileName, msg));
}

void Database::begin()
{
    if (txDepth_ == 0) {
        execRaw(QStringLiteral("BEGIN"));
        txFiles_.clear();
    }
    ++txDepth_;
}

bool Database::transactionAlive() const
{
    return db_ && txDepth_ > 0 && !sqlite3_get_autocommit(db_);
}

void Database::noteWrite(const QString& file)
{
    if (txDepth_ > 0 && !txFiles_.contains(file))
        txFiles_ << file;
}

void Database::commit()
{
    if (txDepth_ <= 0)
        return;
    if (txDepth_ > 1) {
        --txDepth_;
        return;
    }
    if (rollbackOnly_) {
        rollback();
        throw Error(QStringLiteral("Изменения отменены: часть операции не удалась"));
    }
    const QString files = txFiles_.join(QStringLiteral(", "));
    txFiles_.clear();
    if (!transactionAlive()) {
        // The write that failed has said why; its callers must not commit after it.
        txDepth_ = 0;
        const QString text = QStringLiteral("Изменения отменены: запись не удалась");
        throw Error(files.isEmpty() ? text : files + QStringLiteral(": ") + text);
    }
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = engineMessage(rc, files);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        txDepth_ = 0;
        throw Error(msg);
    }
    txDepth_ = 0;
}

void Database::rollback()
{
    if (txDepth_ <= 0)
        return;
    if (txDepth_ > 1) {
        // An inner scope failed: the outer one can only end in a rollback.
        --txDepth_;
        rollbackOnly_ = true;
        return;
    }
    if (db_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    txDepth_ = 0;
    rollbackOnly_ = false;
    txFiles_.clear();
}

void Database::registerClosable(Closable* c)
{
    if (std::find(closables_.begin(), closables_.end(), c) == closables_.end())
        closables_.push_back(c);
}

void Database::unregisterClosable(Closable* c)
{
    closables_.erase(std::remove(closables_.begin(), closables_.end(), c), closables_.end());
}

Transaction::~Transaction()
{
    if (!done_)
        Database::instance().rollback();
}

void Transaction::commit()
{
    done_ = true;
    Database::instance().commit();
}

} // namespace db
