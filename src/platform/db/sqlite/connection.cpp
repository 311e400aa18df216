#include "platform/db/sqlite/connection.h"

#include "platform/db/background.h"
#include "platform/db/history.h"
#include "platform/db/sqlite/common.h"
#include "platform/db/sqlite/directory.h"
#include "platform/db/sqlite/statement.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <utility>

namespace db {

SqliteConnection::SqliteConnection(Database& db, sqlite::Directory& files) : db_(db), files_(files)
{
    // Before SQLite reads any table (and rolls back what it finds hot).
    sqlite::settleForeignJournals(db_.dir_);
    sqlite3* h = nullptr;
    // The main database is a file name beside the tables, never written: a
    // transaction over two table files is atomic only with a super-journal, which
    // SQLite keeps beside a main database on disk (none for ":memory:"). Where the
    // directory cannot take the file (read-only), nothing can be written anyway.
    // The name is not hidden: the super-journal is named after it, and a copy made
    // after a crash without hidden files (`cp dir/* new/`) must still hold it, or
    // the copy would take a commit for done that its original undoes.
    const QByteArray mainFile =
        QDir(db_.dir_).filePath(QStringLiteral("mervano-tx")).toUtf8();
    int rc = sqlite3_open_v2(mainFile.constData(), &h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(h, "PRAGMA main.user_version", nullptr, nullptr, nullptr);
    // Only its name is needed (the super-journal is named after it): the file goes
    // at once, so that the directory holds nothing new; where an open file cannot
    // go, when the connection closes.
    if (!QFile::remove(QString::fromUtf8(mainFile)) && QFile::exists(QString::fromUtf8(mainFile)))
        mainFileLeft_ = QString::fromUtf8(mainFile);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(h);
        h = nullptr;
        rc = sqlite3_open_v2(":memory:", &h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    }
    if (rc != SQLITE_OK) {
        const QString msg =
            h ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("out of memory");
        sqlite3_close_v2(h);
        throw Error(QStringLiteral("Не удалось открыть базу данных: %1").arg(msg));
    }
    h_ = h;
    files_.connection = this;
    sqlite3_busy_timeout(h, 2000);
    sqlite3_extended_result_codes(h, 1);
    registerDialect(h);
    registerHistoryFunctions(h);
}

SqliteConnection::~SqliteConnection()
{
    files_.connection = nullptr;
    closeHandle();
}

void SqliteConnection::closeHandle()
{
    if (h_)
        sqlite3_close_v2(std::exchange(h_, nullptr));
    // Another copy may still hold it open, and then that copy removes it.
    if (!mainFileLeft_.isEmpty() && QFile::remove(mainFileLeft_))
        mainFileLeft_.clear();
}

void SqliteConnection::attachTables()
{
    db_.fields_.clear();
    db_.problems_.clear();
    for (const QString& t : Database::tableNames())
        attach(t);
    // The history's triggers belong to this connection alone, on the attached files:
    // the files themselves hold no trigger that needs our functions.
    if (const TableDef* j = db_.schema_.journal(); j && db_.fields_.contains(j->name.toLower())) {
        for (const QString& sql : sqliteHistoryTriggers(db_.schema_)) {
            char* err = nullptr;
            if (sqlite3_exec(h_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
                db_.problems_[j->name.toLower()] =
                    QStringLiteral("История изменений не ведётся: %1").arg(QString::fromUtf8(err));
                sqlite3_free(err);
                break;
            }
        }
    }
    const TableDef* journal = db_.schema_.journal();
    files_.journal = journal ? journal->name : QString();
    // Once the tables are attached: from here on no statement attaches or detaches.
    sqlite3_set_authorizer(h_, &sqlite::Directory::authorize, &files_);
}

void SqliteConnection::close(bool inTransaction)
{
    if (!h_)
        return;
    if (inTransaction)
        sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
    closeHandle();
}

Statement SqliteConnection::prepare(const QString& text)
{
    sqlite3* h = h_;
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
        static const QRegularExpression noTable(
            QStringLiteral("no such table: (?:\\w+\\.)?(\\w+)"));
        const auto m = noTable.match(msg);
        if (m.hasMatch() && db_.problems_.contains(m.captured(1).toLower()))
            throw Error(db_.problems_.value(m.captured(1).toLower()));
        if ((rc & 0xff) == SQLITE_AUTH)
            if (QString refused = files_.takeRefusal(); !refused.isEmpty())
                throw Error(refused);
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
    return makeStatement(st, h, true);
}

void SqliteConnection::exec(const QString& sql)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(h_, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        sqlite3_free(err);
        if ((rc & 0xff) == SQLITE_AUTH)
            if (QString refused = files_.takeRefusal(); !refused.isEmpty())
                throw Error(refused);
        throw Error(engineMessage(rc));
    }
}

bool SqliteConnection::hasTable(const QString& name)
{
    // Any attached table file; the name is a value, never part of the text.
    Statement st = db_.prepare(QStringLiteral("SELECT 1 FROM pragma_table_info(?1)"), true);
    st.bindText(1, name);
    return st.step();
}

std::unique_ptr<BackgroundCount>
SqliteConnection::countInBackground(const QString& text, int idColumns, std::function<void()> done)
{
    QStringList files, unlocked;
    const QStringList tables = Database::tableNames();
    for (const QString& t : tables) {
        files << Database::fileName(t);
        if (files_.holdsExclusively(t))
            unlocked << t;
    }
    return std::make_unique<BackgroundCount>(db_.directory(), tables, files, unlocked, text,
                                             idColumns, std::move(done));
}

} // namespace db
