#pragma once
// What the run keeps of the directory's table files from one connection to the
// next, for the engine's own files only: the exclusive locks, the quick check and
// what it found, which the authorizer of every connection asks.
#include <QHash>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

namespace db {

class SqliteConnection;

namespace sqlite {

class Directory {
public:
    Directory() = default;
    ~Directory(); // waits for the check, lets go of the locks
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // The open connection to the tables, set by it while it is open.
    SqliteConnection* connection = nullptr;
    // The change history's table, which statements may only add to; empty without one.
    QString journal;

    // Database::lockExclusive of a table of the directory `dir`.
    void lockExclusive(const QString& dir, const QString& table);
    bool holdsExclusively(const QString& table) const { return lockFds_.contains(table.toLower()); }
    void releaseLocks();

    // Database::pack of a table file of `dir`, with no connection open to it.
    void pack(const QString& dir, const QString& fileName);

    // Database's members of the same names; the check runs on `dir`.
    void startQuickCheck(const QString& dir, std::function<void(const QString&)> done,
                         std::function<void(const QString&)> wholeDone);
    void setWholeCheckLimit(qint64 bytes) { wholeCheckBytes_ = bytes; }
    // Stops the check running and waits for it.
    void joinQuickCheck();
    bool hasBrokenIndexes() const;
    // On the open connection; nothing without one.
    QString rebuildDamagedIndexes();
    QString damageReport() const;
    QString waitForQuickCheck();
    QString damage(const QString& table) const;
    // Another directory: nothing found before holds for it.
    void forgetDamage();

    // The authorizer of the connection (authorizer.cpp), `self` being this.
    static int authorize(void* self, int action, const char* table, const char*, const char* schema,
                         const char*);
    // The refusal behind the last statement the authorizer denied, taken once.
    QString takeRefusal();

private:
    QHash<QString, qintptr> lockFds_; // lower-case table name -> lock file handle

    // `checking_` lists the tables still being checked, `damaged_` why each damaged
    // one is refused. Guarded by `checkMutex_`.
    mutable std::mutex checkMutex_;
    std::condition_variable checkDone_;
    QStringList checking_;
    QHash<QString, QString> damaged_;
    QHash<QString, QStringList> brokenIndexes_; // table -> its indexes to rebuild
    QString checkedReport_; // what the check before the writes found
    // The whole check takes about a second at 100 MB: up to this size it comes
    // before the first write, a larger table gets it afterwards.
    qint64 wholeCheckBytes_ = qint64(64) << 20;
    QString refused_;
    bool stopCheck_ = false;
    sqlite3* checkDb_ = nullptr; // the check's connection, to interrupt it at the end
    std::thread checkThread_;
};

} // namespace sqlite

} // namespace db
