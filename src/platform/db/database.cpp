#include "platform/db/database.h"

#include "platform/db/dialect.h"
#include "platform/db/operations.h"
#include "platform/db/background.h"
#include "platform/db/pg/connection.h"
#include "platform/db/sqlite/connection.h"
#include "platform/db/sqlite/handles.h"
#include "platform/process/os.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>

namespace db {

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
    if (conn_ && conn_->holdsTableFiles())
        closeAll();
    joinQuickCheck(); // the check walks the tables
    schema_ = schema;
}

bool Database::isOpen() const
{
    return conn_ != nullptr;
}

void Database::setServer(const QString& conninfo)
{
    if (isOpen())
        closeAll();
    server_ = conninfo.trimmed();
}

QString Database::serverPlace() const
{
    return conn_ ? conn_->place() : QString();
}

QString Database::serverUser() const
{
    return conn_ ? conn_->user() : QString();
}

bool Database::guardsStaleWrites()
{
    connect();
    return conn_->guardsStaleWrites();
}

bool Database::countBlocksWrites() const
{
    return conn_ && conn_->countBlocksWrites();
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
            const bool again = conn_ && conn_->lastFailureRetryable() && txDepth_ <= 1 && attempt < 10;
            tx.rollback();
            if (!again)
                throw;
        }
    }
}

Database::~Database()
{
    joinQuickCheck();
    conn_.reset();
    for (qintptr fd : std::as_const(lockFds_))
        proc::os::closeHandle(fd);
}

void Database::setDirectory(const QString& dir)
{
    if (conn_ && conn_->holdsTableFiles())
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
        conn_ = std::make_unique<PgConnection>(*this, server_, schema_);
        return;
    }
    // The run's before its tables are attached: one that cannot be leaves it open.
    auto sqlite = std::make_unique<SqliteConnection>(*this);
    SqliteConnection& tables = *sqlite;
    conn_ = std::move(sqlite);
    tables.attachTables();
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

Statement Database::prepare(const QString& sql, bool translated)
{
    connect();
    return conn_->prepare(translated ? sql : translateSql(sql, *this));
}

Statement Database::prepareReader(const QString& sql)
{
    connect();
    return conn_->prepareReader(sql, txDepth_ > 0);
}

std::unique_ptr<BackgroundCount> Database::countInBackground(const QString& sql, int idColumns,
                                                             std::function<void()> done)
{
    connect();
    return conn_->countInBackground(sql, idColumns, std::move(done));
}

bool Database::hasTable(const QString& name)
{
    connect();
    return conn_->hasTable(name);
}

void Database::execRaw(const QString& sql)
{
    connect();
    conn_->exec(sql);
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
    if (conn_) {
        conn_->close(txDepth_ > 0);
        conn_.reset();
    }
    txDepth_ = 0;
    rollbackOnly_ = false;
    for (qintptr fd : std::as_const(lockFds_))
        proc::os::closeHandle(fd);
    lockFds_.clear();
    fields_.clear();
    problems_.clear();
}

void Database::begin()
{
    if (txDepth_ == 0) {
        connect();
        conn_->settleDoubt();
        // Their locks would hold the commit back; they start again after it.
        for (Closable* c : std::vector<Closable*>(closables_))
            c->stopBackground();
        connect();
        conn_->begin();
        txFiles_.clear();
    }
    ++txDepth_;
}

bool Database::transactionAlive() const
{
    return txDepth_ > 0 && conn_ && conn_->transactionAlive();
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
        conn_->abandon();
        const QString text = QStringLiteral("Изменения отменены: запись не удалась");
        throw Error(files.isEmpty() ? text : files + QStringLiteral(": ") + text);
    }
    txDepth_ = 0;
    conn_->commit(files);
}

QString Database::takeNotice()
{
    if (conn_) {
        const QString revived = conn_->takeNotice();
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
    if (conn_)
        conn_->rollback();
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

QString Database::checkTables(const QString& dir)
{
    QStringList problems = ops().tableProblems(dir);
    // Empty where the tables are not files of one directory.
    if (problems.isEmpty())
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
