#pragma once
// What the windows and the store need where the two engines differ. Each engine
// answers in its own way (sqlite_operations.cpp, pg_operations.cpp), so that no
// caller asks which one it is on.
#include "platform/db/pg/backup.h"
#include "platform/db/statement.h"

#include <QString>

#include <functional>

namespace db {

class Error;

// The office balance window's conditions, for its statement over the kept balance.
struct KeptBalanceQuery {
    bool byType = false; // the type condition is on
    QString typeOp;      // "=" or "<>"; any other leaves the window's own statement
    QString type;
    QString officeFilter; // the window's conditions on the office ("" or " and ...")
    QString itemFilter;   // and on the article and the name
    bool showZeros = true;
};

// Where the firm's data are, as the main window tells the user.
struct DataPlace {
    enum class Kind { Directory, Server };
    Kind kind = Kind::Directory;
    QString server; // "сервер S, база D" once connected to one; empty otherwise
    QString user;   // the role connected there
};

class Operations {
public:
    virtual ~Operations() = default;

    // The office balances read from the kept balance: the engine's own statement,
    // or empty when the window's statement over every document must run (no kept
    // balance, or a condition it cannot serve).
    virtual QString keptOfficeBalanceSql(const KeptBalanceQuery& q) const = 0;
    // The distinct types of the issues in the order of their first document, read
    // through the type index; empty when the window's statement reads them itself.
    virtual QString typeListSql() const = 0;

    // A sum of `column` that is 0, not NULL, where no row gives a value.
    virtual QString sumOrZero(const QString& column) const = 0;
    // Whether other users write the same tables while this copy does: then an
    // item's row is taken before its balance moves (RowLock), and a remake of
    // kept rows holds their writes back (holdWrites).
    virtual bool sharedWriters() const = 0;
    // Holds back other connections' writes to `table` until the transaction ends.
    // Call first in the transaction, before it holds other locks.
    virtual void holdWrites(const QString& table) const = 0;

    // Whether the firm's lists are kept in its database (and the column widths with
    // the user's settings), not as files in the data directory.
    virtual bool listsInDatabase() const = 0;
    // What a failed statement shows beside the statement itself; empty when the
    // statement alone is shown.
    virtual QString failureDetail(const Error& error) const = 0;
    // Whether some table file is missing from `dir`: a directory without its tables
    // is most often the wrong one. False where the tables are no files.
    virtual bool lacksTableFiles(const QString& dir) const = 0;
    // Why the tables of `dir` cannot be used, one line each: what their files show
    // where they are files, then what the connection finds. Opens the connection.
    virtual QStringList tableProblems(const QString& dir) const = 0;
    // Where the data are; `connect` opens the connection first when a server's place
    // is not known yet (a failure leaves it empty).
    virtual DataPlace dataPlace(bool connect) const = 0;

    // Whether a backup archives a dump the engine writes (dumpInto) rather than the
    // table files of the working directory, and a restore goes into a new database.
    virtual bool backsUpByDump() const = 0;
    // Writes the dump of the data into `file`; empty on success, otherwise why not.
    virtual QString dumpInto(const QString& file) const = 0;
    // Loads what a restore extracted into `sourceDir` into a new database beside the
    // current one; empty on success, otherwise why not.
    virtual QString restoreIntoNewDatabase(const QString& sourceDir,
                                           pgbackup::Restored* made) const = 0;
    // Closes everything and goes on with the restored database. Throws Error.
    virtual void switchTo(const pgbackup::Restored& made) const = 0;

    // Where the tables are files of this process's directory, what Database's
    // members of the same names do with them; the server keeps apart its users by
    // row locks, its free space and its pages itself (the check's `done` gets no
    // damage, on the application's thread as ever).
    virtual void lockExclusive(const QString& table) const = 0;
    virtual void pack(const QString& fileName) const = 0;
    virtual void startQuickCheck(std::function<void(const QString&)> done,
                                 std::function<void(const QString&)> wholeDone) const = 0;
};

// The operations of the engine the run's connection is on.
const Operations& ops();

// An item's row (or any row by Id) taken for update until the transaction ends,
// where other users write the same tables (Operations::sharedWriters).
class RowLock {
public:
    explicit RowLock(const QString& table) : table_(table) {}
    // False when the row is gone. Throws Error.
    bool take(qint64 id);

private:
    QString table_;
    Statement st_;
};

} // namespace db
