#include "platform/db/database.h"

#include "platform/db/dialect.h"
#include "platform/db/background.h"
#include "platform/db/pg/session.h"
#include "platform/db/sqlite/handles.h"
#include "platform/db/sqlite/statement.h"
#include "platform/db/sqlite_engine.h"
#include "platform/db/tablefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace db {

using sqlite::schemaOf;
using sqlite::settleForeignJournals;

Database& Database::instance()
{
    static Database db;
    return db;
}

Database::Database() : h_(std::make_unique<Handles>()) {}

void Database::setSchema(const Schema& schema)
{
    if (schema == schema_)
        return;
    if (h_->db)
        closeAll();
    joinQuickCheck(); // the check walks the tables
    schema_ = schema;
}

bool Database::isOpen() const
{
    return h_->db != nullptr || h_->pg != nullptr;
}

void Database::setServer(const QString& conninfo)
{
    if (isOpen())
        closeAll();
    server_ = conninfo.trimmed();
}

QString Database::serverPlace() const
{
    return h_->pg ? h_->pg->where() : QString();
}

QString Database::serverUser() const
{
    return h_->pg ? h_->pg->user() : QString();
}

PgSession* Database::serverSession() const
{
    return h_->pg.get();
}

void Database::runTransaction(const std::function<void()>& work)
{
    for (int attempt = 1;; ++attempt) {
        Transaction tx;
        try {
            work();
            tx.commit();
            return;
        } catch (const Error&) {
            const QByteArray state = h_->pg ? h_->pg->lastState() : QByteArray();
            const bool again = (state == "40001" || state == "40P01") && txDepth_ <= 1 && attempt < 10;
            tx.rollback();
            if (!again)
                throw;
        }
    }
}

Database::~Database()
{
    joinQuickCheck();
    if (h_->db)
        sqlite3_close_v2(h_->db);
    for (int fd : std::as_const(lockFds_))
        ::close(fd);
}

void Database::setDirectory(const QString& dir)
{
    if (h_->db)
        closeAll();
    joinQuickCheck();
    std::lock_guard lock(checkMutex_);
    damaged_.clear();
    brokenIndexes_.clear();
    refused_.clear();
    dir_ = QDir(dir).absolutePath();
}

QString Database::directory() const
{
    return dir_.isEmpty() ? QDir::currentPath() : dir_;
}

QString Database::fileName(const QString& table)
{
    const QString file = instance().schema_.fileName(table);
    return file.isEmpty() ? table.toLower() : file;
}

QStringList Database::tableNames()
{
    return instance().schema_.tableNames();
}

void Database::connect()
{
    if (!isOpen())
        open();
}

void Database::open()
{
    if (schema_.tables.isEmpty())
        throw Error(QStringLiteral("Не заданы таблицы базы данных"));
    if (dir_.isEmpty())
        dir_ = QDir::currentPath();
    if (onServer()) {
        fields_.clear();
        problems_.clear();
        h_->pg = std::make_unique<PgSession>(server_, schema_);
        for (const TableDef& t : std::as_const(schema_.tables)) {
            const QString why = h_->pg->tableProblem(t.name);
            if (why.isEmpty())
                fields_[t.name.toLower()] = h_->pg->fields(t.name);
            else
                problems_[t.name.toLower()] = why;
        }
        return;
    }
    // Before SQLite reads any table (and rolls back what it finds hot).
    settleForeignJournals(dir_);
    sqlite3* h = nullptr;
    // The main database is a file name beside the tables, never written: a
    // transaction over two table files is atomic only with a super-journal, which
    // SQLite keeps beside a main database on disk (none for ":memory:"). Where the
    // directory cannot take the file (read-only), nothing can be written anyway.
    // The name is not hidden: the super-journal is named after it, and a copy made
    // after a crash without hidden files (`cp dir/* new/`) must still hold it, or
    // the copy would take a commit for done that its original undoes.
    const QByteArray mainFile =
        QFile::encodeName(QDir(dir_).filePath(QStringLiteral("mervano-tx")));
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
    h_->db = h;
    sqlite3_busy_timeout(h_->db, 2000);
    sqlite3_extended_result_codes(h_->db, 1);
    registerDialect(h_->db);
    fields_.clear();
    problems_.clear();
    for (const QString& t : tableNames())
        attach(t);
    // Once the tables are attached: from here on no statement attaches or detaches.
    sqlite3_set_authorizer(h_->db, &Database::authorize, this);
}

QString Database::tableProblem(const QString& table)
{
    connect();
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
    const QString msg = h_->db ? QString::fromUtf8(sqlite3_errmsg(h_->db)) : QString();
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

Statement Database::prepare(const QString& sql, bool translated)
{
    connect();
    if (h_->pg)
        return h_->pg->prepare(translated ? sql : translateSql(sql, *this));
    sqlite3* h = h_->db;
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
        if ((rc & 0xff) == SQLITE_AUTH) {
            std::lock_guard lock(checkMutex_);
            if (!refused_.isEmpty())
                throw Error(std::exchange(refused_, QString()));
        }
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
    return makeStatement(st, h, this);
}

Statement Database::prepareReader(const QString& sql)
{
    connect();
    if (h_->pg && txDepth_ == 0)
        return h_->pg->prepare(sql, true);
    return prepare(sql, true);
}

std::unique_ptr<BackgroundCount> Database::countInBackground(const QString& sql, int idColumns,
                                                             std::function<void()> done)
{
    connect();
    if (h_->pg) {
        QStringList names;
        QString insertTable;
        const QString text = h_->pg->serverText(sql, &names, &insertTable);
        // Only what the count keeps crosses the wire: the ids, or the number.
        QString count;
        if (idColumns > 0) {
            QStringList ids;
            for (int k = 0; k < idColumns; ++k)
                ids << QStringLiteral("_c.mervano_row_id%1").arg(k);
            count = QStringLiteral("SELECT %1 FROM (%2) AS _c").arg(ids.join(QStringLiteral(", ")), text);
        } else {
            count = QStringLiteral("SELECT count(*) FROM (%1) AS _c").arg(text);
        }
        return std::make_unique<BackgroundCount>(h_->pg->conninfo(), count, idColumns, std::move(done));
    }
    QStringList files, unlocked;
    const QStringList tables = tableNames();
    for (const QString& t : tables) {
        files << fileName(t);
        if (holdsExclusively(t))
            unlocked << t;
    }
    return std::make_unique<BackgroundCount>(directory(), tables, files, unlocked, sql, idColumns, std::move(done));
}

bool Database::hasTable(const QString& name)
{
    connect();
    if (h_->pg)
        return h_->pg->hasTable(name);
    // Any attached table file; the name is a value, never part of the text.
    Statement st = prepare(QStringLiteral("SELECT 1 FROM pragma_table_info(?1)"), true);
    st.bindText(1, name);
    return st.step();
}

void Database::execRaw(const QString& sql)
{
    connect();
    if (h_->pg) {
        h_->pg->exec(sql);
        return;
    }
    sqlite3* h = h_->db;
    char* err = nullptr;
    const int rc = sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        sqlite3_free(err);
        if ((rc & 0xff) == SQLITE_AUTH) {
            std::lock_guard lock(checkMutex_);
            if (!refused_.isEmpty())
                throw Error(std::exchange(refused_, QString()));
        }
        throw Error(engineMessage(rc));
    }
}

void Database::beforeWrite()
{
    for (Closable* c : std::vector<Closable*>(closables_)) {
        c->stopBackground();
        c->park();
    }
}

void Database::closeAll()
{
    for (Closable* c : std::vector<Closable*>(closables_))
        c->close();
    if (h_->db) {
        if (txDepth_ > 0)
            sqlite3_exec(h_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(h_->db);
        h_->db = nullptr;
    }
    h_->pg.reset(); // an open transaction ends with the connection
    txDepth_ = 0;
    rollbackOnly_ = false;
    for (int fd : std::as_const(lockFds_))
        ::close(fd);
    lockFds_.clear();
    fields_.clear();
    problems_.clear();
}

void Database::begin()
{
    if (txDepth_ == 0) {
        connect();
        // Nothing is written while an earlier commit is in doubt: it may stand.
        if (h_->pg && h_->pg->inDoubt()) {
            QString why;
            switch (h_->pg->resolveDoubt(&why)) {
            case PgSession::Outcome::Unknown:
                throw CommitInDoubt(why, false);
            case PgSession::Outcome::Committed:
                throw CommitInDoubt(why, true);
            case PgSession::Outcome::Aborted:
                addNotice(why);
                break;
            }
        }
        // Their locks would hold the commit back; they start again after it.
        for (Closable* c : std::vector<Closable*>(closables_))
            c->stopBackground();
        execRaw(QStringLiteral("BEGIN"));
        if (h_->pg)
            h_->pg->inScope = true;
        txFiles_.clear();
    }
    ++txDepth_;
}

bool Database::transactionAlive() const
{
    if (h_->pg)
        return txDepth_ > 0 && h_->pg->inTransaction();
    return h_->db && txDepth_ > 0 && !sqlite3_get_autocommit(h_->db);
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
    for (Closable* c : std::vector<Closable*>(closables_))
        c->stopBackground();
    if (!transactionAlive()) {
        // The write that failed has said why; its callers must not commit after it.
        txDepth_ = 0;
        if (h_->pg) {
            h_->pg->inScope = false;
            try {
                h_->pg->exec(QStringLiteral("ROLLBACK"));
            } catch (const Error&) {
            }
        }
        const QString text = QStringLiteral("Изменения отменены: запись не удалась");
        throw Error(files.isEmpty() ? text : files + QStringLiteral(": ") + text);
    }
    if (h_->pg) {
        h_->pg->inScope = false;
        txDepth_ = 0;
        QString why;
        PgSession::Outcome outcome = PgSession::Outcome::Aborted;
        try {
            outcome = h_->pg->commit(&why);
        } catch (const Error& e) {
            why = e.message(); // lost before the COMMIT went: nothing was stored
        }
        switch (outcome) {
        case PgSession::Outcome::Committed:
            addNotice(why);
            return;
        case PgSession::Outcome::Unknown:
            throw CommitInDoubt(why, false);
        case PgSession::Outcome::Aborted:
            break;
        }
        throw Error(files.isEmpty() ? why : files + QStringLiteral(": ") + why);
    }
    int rc = stampSharedCommit();
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(h_->db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = engineMessage(rc, files);
        sqlite3_exec(h_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        txDepth_ = 0;
        throw Error(msg);
    }
    txDepth_ = 0;
}

QString Database::takeNotice()
{
    if (h_->pg) {
        // A connection opened again is told once, whichever of them it was.
        QString revived = h_->pg->takeNotice();
        if (PgSession* r = h_->pg->existingReader()) {
            const QString other = r->takeNotice();
            if (revived.isEmpty())
                revived = other;
        }
        if (!revived.isEmpty() && !notice_.contains(QStringLiteral("Связь восстановлена")))
            addNotice(revived);
    }
    return std::exchange(notice_, QString());
}

void Database::addNotice(const QString& text)
{
    if (text.isEmpty() || notice_.contains(text))
        return;
    notice_ += (notice_.isEmpty() ? QString() : QStringLiteral("\n")) + text;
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
    if (h_->db)
        sqlite3_exec(h_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (h_->pg) {
        h_->pg->inScope = false;
        if (h_->pg->connected()) {
            try {
                h_->pg->exec(QStringLiteral("ROLLBACK"));
            } catch (const Error&) {
            }
        }
    }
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

namespace {

// A commit that writes several table files leaves in the header of each
// (application_id) the number of the commit and which files it wrote: the table's
// bit below the number.
constexpr int kStampBits = 4;

} // namespace

int Database::stampSharedCommit()
{
    const QStringList tables = tableNames();
    int mask = 0;
    qint64 top = 0;
    QStringList attached;
    for (int i = 0; i < tables.size() && i < kStampBits; ++i) {
        if (!fields_.contains(tables[i].toLower()))
            continue;
        const QByteArray schema = schemaOf(tables[i]).toUtf8();
        attached << tables[i];
        if (sqlite3_txn_state(h_->db, schema.constData()) == SQLITE_TXN_WRITE)
            mask |= 1 << i;
    }
    if (mask == 0 || (mask & (mask - 1)) == 0)
        return SQLITE_OK; // one file commits whole by itself
    for (const QString& t : std::as_const(attached)) {
        sqlite3_stmt* st = nullptr;
        const QByteArray sql = QStringLiteral("PRAGMA %1.application_id").arg(schemaOf(t)).toUtf8();
        int rc = sqlite3_prepare_v2(h_->db, sql.constData(), -1, &st, nullptr);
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
        if (const int rc = sqlite3_exec(h_->db, sql.constData(), nullptr, nullptr, nullptr);
            rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

QString Database::tablesFromOtherCommits()
{
    if (!h_->db)
        return {};
    const QStringList tables = tableNames();
    QHash<int, quint32> stamp;
    for (int i = 0; i < tables.size() && i < kStampBits; ++i) {
        if (!fields_.contains(tables[i].toLower()))
            return {};
        sqlite3_stmt* st = nullptr;
        const QByteArray sql =
            QStringLiteral("PRAGMA %1.application_id").arg(schemaOf(tables[i])).toUtf8();
        if (sqlite3_prepare_v2(h_->db, sql.constData(), -1, &st, nullptr) == SQLITE_OK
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
                .arg(fileName(tables[f.key()]), fileName(tables[g.key()]));
        }
    }
    return {};
}

QString Database::checkTables(const QString& dir)
{
    QStringList problems;
    for (const TableDef& t : std::as_const(schema_.tables)) {
        if (onServer()) {
            const QString why = tableProblem(t.name);
            if (!why.isEmpty() && !problems.contains(why))
                problems << why;
            continue;
        }
        const QString path = QDir(dir).filePath(t.fileName);
        // A file cut short reads as a table until a missing page is reached; it is
        // told by its size before the engine opens it.
        if (QFileInfo::exists(path)) {
            const FileHeader h = readFileHeader(path);
            switch (h.state) {
            case FileHeader::State::Empty:
                problems << emptyTableFile(t.fileName, true);
                continue;
            case FileHeader::State::NotATable:
                problems << notProgramTable(t.fileName, QStringLiteral("не база данных SQLite"), true);
                continue;
            case FileHeader::State::Short:
                problems << QStringLiteral("Файл \"%1\" обрезан: %2 байт вместо полной таблицы")
                                .arg(t.fileName)
                                .arg(h.size);
                continue;
            case FileHeader::State::CutShort:
                problems << QStringLiteral("Файл \"%1\" обрезан: %2 байт из %3")
                                .arg(t.fileName)
                                .arg(h.size)
                                .arg(h.expected);
                continue;
            case FileHeader::State::Unreadable:
            case FileHeader::State::Whole:
                break; // the connection says what it finds
            }
        }
        const QString why = tableProblem(t.name);
        if (!why.isEmpty())
            problems << why;
    }
    if (problems.isEmpty() && !onServer())
        if (const QString mixed = tablesFromOtherCommits(); !mixed.isEmpty())
            problems << mixed;
    if (!problems.isEmpty())
        closeAll();
    return problems.join(QLatin1Char('\n'));
}

Transaction::Transaction(Mode mode) : mode_(mode)
{
    Database& db = Database::instance();
    if (mode_ == Mode::Nested || (mode_ == Mode::Join && !db.inTransaction())) {
        db.begin();
        open_ = true;
    }
}

Transaction::~Transaction()
{
    if (!open_)
        return;
    if (mode_ != Mode::Batches) {
        rollback();
        return;
    }
    try {
        commit();
    } catch (const Error&) {
        // Only reached when an error is already on its way out.
    }
}

void Transaction::begin()
{
    if (mode_ != Mode::Batches || open_)
        return;
    Database::instance().begin();
    open_ = true;
    since_.start();
}

void Transaction::commit()
{
    if (!open_)
        return;
    open_ = false;
    Database::instance().commit();
}

void Transaction::commitIfOlderThan(qint64 ms)
{
    if (open_ && since_.elapsed() >= ms)
        commit();
}

void Transaction::rollback()
{
    if (!open_)
        return;
    open_ = false;
    Database::instance().rollback();
}

bool Transaction::alive() const
{
    return open_ && Database::instance().transactionAlive();
}

void Transaction::noteWrite(const QString& file)
{
    Database::instance().noteWrite(file);
}

} // namespace db
