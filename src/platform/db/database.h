#pragma once
#include "error.h"
#include "schema.h"
#include "statement.h"
#include "types.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace db {

class BackgroundCount;
class Connection;
class PgSession;

// Something that holds engine resources and must let go of them on closeAll().
class Closable {
public:
    virtual ~Closable() = default;
    virtual void close() = 0;
    // Lets go of any unfinished statement, so that a write on the connection commits
    // at once instead of waiting for a reader to finish.
    virtual void park() {}
    // Stops reading on connections of its own: a commit waits for their locks.
    virtual void stopBackground() {}
};

// The one connection of the run. The tables of the schema are separate files in
// the working directory, each a SQLite database holding its one table; they are
// attached to the connection when it opens.
class Database {
public:
    static Database& instance();

    // The tables and their format version; required before the connection opens
    // (it closes a connection that is open).
    void setSchema(const Schema& schema);
    const Schema& schema() const { return schema_; }

    // The working directory; defaults to the process's current directory at first use.
    void setDirectory(const QString& dir);
    QString directory() const;

    // A firm's database on a PostgreSQL server (a libpq connection string, never
    // with a password) instead of the directory's tables; empty: the directory.
    void setServer(const QString& conninfo);
    QString server() const { return server_; }
    bool onServer() const { return !server_.isEmpty(); }
    // "сервер S, база D" once connected to a server; empty otherwise.
    QString serverPlace() const;
    // The role connected to the server; empty when not connected to one.
    QString serverUser() const;
    // Runs `work` in one transaction; on a server, a transaction the server gave
    // up (serialization failure, deadlock) runs again, unseen by the user.
    void runTransaction(const std::function<void()>& work);
    // The connection to the server while one is open, for the engine's own files.
    PgSession* serverSession() const;

    // A change or deletion of a read row is written only while the row is as it
    // was read (others write the same tables); opens the connection.
    bool guardsStaleWrites();
    // A background count holds a lock that a write waits for; false when closed.
    bool countBlocksWrites() const;

    // The file name of a table of the schema, and the schema's tables in order.
    static QString fileName(const QString& table);
    static QStringList tableNames();

    // Opens the connection if needed; throws Error.
    void connect();
    bool isOpen() const;

    // Closes every registered cursor and query, then the connection and the
    // exclusive locks; the next use opens everything again.
    void closeAll();

    // The fields of a table in their order; throws Error naming the file when the
    // table is missing or unusable.
    const QVector<FieldDef>& fields(const QString& table);
    // Case-insensitive lookup of one field of a table; nullptr when absent or the
    // table is unusable.
    const FieldDef* field(const QString& table, const QString& name);

    // Prepares one statement (after the dialect translated it, unless `translated`
    // says it is SQLite's already); throws Error with the engine's message.
    Statement prepare(const QString& sql, bool translated = false);

    // A reader for a list (SQLite's text already). On a server outside a
    // transaction its rows come in pages from a cursor on a reading connection of
    // the run, so that the first screen does not wait for the last row; elsewhere
    // it is prepare(sql, true).
    Statement prepareReader(const QString& sql);
    // Runs a reader (SQLite's text) to its end off this thread, on a connection of
    // its own, keeping the row ids of its last `idColumns` columns (BackgroundCount).
    std::unique_ptr<BackgroundCount> countInBackground(const QString& sql, int idColumns,
                                                       std::function<void()> done);
    // Whether the engine has a table of this name (a kept sum's among them).
    bool hasTable(const QString& name);

    // Parks the readers (see Closable::park): needed only before a write in an
    // implicit transaction (execRaw outside begin/commit); Table writes and
    // begin/commit need no parking.
    void beforeWrite();
    // Runs statements that return no rows (already SQLite SQL, not translated).
    void execRaw(const QString& sql);

    // The table files' jobs below are a data directory's; a caller that may be on a
    // server asks ops() for them instead.
    // Exclusive use of a table by this process (an advisory lock beside the table
    // file); throws Error naming the table when another process holds it.
    void lockExclusive(const QString& table);
    // Whether this process holds a table exclusively (see lockExclusive).
    bool holdsExclusively(const QString& table) const { return lockFds_.contains(table.toLower()); }

    // Rewrites a table file without its free pages; the table keeps its fields.
    // Works on a table file by name, with the connection closed for it.
    void pack(const QString& fileName);

    // Runs SQLite's quick_check of every table on a connection of its own, off this
    // thread. Until a table's check has finished, a write to it waits; a table found
    // damaged is refused every write (and the pack) for the rest of the run. `done`
    // gets one line per damaged table (empty when all are sound), on the thread of
    // the application object (at once, off it, when there is none). Start it before
    // any write is prepared: a statement prepared earlier is not held back.
    // A table file of up to 64 MB is checked whole there (integrity_check, its
    // indexes against its rows); with `wholeDone` the larger ones are checked whole
    // afterwards, writes going on, and `wholeDone` gets the damaged tables' lines if
    // that finds any. A table whose indexes alone are out of step is held from
    // writes until rebuildDamagedIndexes() has rebuilt them.
    void startQuickCheck(std::function<void(const QString&)> done = {},
                         std::function<void(const QString&)> wholeDone = {});
    // Up to which size a table file is checked whole before writes (tests and
    // benchmarks change it).
    void setWholeCheckLimit(qint64 bytes) { wholeCheckBytes_ = bytes; }
    // Rebuilds the indexes the checks found out of step with their rows, from the
    // rows, on this connection (its thread); says what was rebuilt, empty if nothing.
    QString rebuildDamagedIndexes();
    // The damaged tables' lines as they stand now.
    QString damageReport() const;
    // Waits for the check started last; returns the damaged tables' lines it found
    // before the writes (not what a later whole check of a large table finds).
    QString waitForQuickCheck();
    // Why writes to a table are refused (damage found by the check); empty otherwise.
    QString damage(const QString& table) const;

    // Transactions over all three tables.
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return txDepth_ > 0; }
    // False once the engine itself rolled the transaction back after a failed write
    // (a full disk does that): there is nothing left to commit then.
    bool transactionAlive() const;
    // A table file written in the current transaction: a failed commit names it.
    void noteWrite(const QString& file);
    // What the user should learn although the command succeeded (a commit whose
    // answer was lost and that the server then confirmed, a connection opened
    // again); taken once.
    QString takeNotice();
    void addNotice(const QString& text);

    void registerClosable(Closable* c);
    void unregisterClosable(Closable* c);

    // Why the tables of the directory (where the connection is) cannot be used, one
    // line each: a file that is no table or is cut short by its own header, then
    // what the connection finds, then tables that come from different commits.
    // Empty when all can; otherwise everything is closed.
    QString checkTables(const QString& dir);

    ~Database();

private:
    friend class SqliteStatement;
    friend class SqliteConnection;
    friend class PgConnection;
    struct Handles;
    Database();
    // The engine message for a result code on the connection, with the file
    // concerned named where one is known.
    QString engineMessage(int rc, const QString& context = {}) const;
    void open();
    // Called by SQLite for every table a statement being prepared writes to.
    static int authorize(void* self, int action, const char* table, const char*,
                         const char* schema, const char*);
    void joinQuickCheck();
    void attach(const QString& table);
    // Marks the files a commit writes when it writes more than one; an SQLite code.
    int stampSharedCommit();
    // Why the table files come from different commits (one lacks a commit that the
    // other holds for both); empty when they do not.
    QString tablesFromOtherCommits();

public:
    // Why a table cannot be used (missing, not a database, other version); empty
    // when it can. Opens the connection.
    QString tableProblem(const QString& table);

private:

    std::unique_ptr<Handles> h_; // SQLite's handles: the connection's and the quick check's
    std::unique_ptr<Connection> conn_; // the engine's connection while open
    Schema schema_;
    QString dir_;
    QString server_;
    QHash<QString, QVector<FieldDef>> fields_;   // lower-case table name -> fields
    QHash<QString, QString> problems_;           // lower-case table name -> why unusable
    QHash<QString, qintptr> lockFds_;            // lower-case table name -> lock file handle
    std::vector<Closable*> closables_;
    int txDepth_ = 0;
    bool rollbackOnly_ = false;

    // The quick check: `checking_` lists the tables still being checked, `damaged_`
    // why each damaged one is refused. Guarded by `checkMutex_`.
    mutable std::mutex checkMutex_;
    std::condition_variable checkDone_;
    QStringList checking_;
    QHash<QString, QString> damaged_;
    QHash<QString, QStringList> brokenIndexes_; // table -> its indexes to rebuild
    QString checkedReport_; // what the check before the writes found
    // The whole check takes about a second at 100 MB: up to this size it comes
    // before the first write, a larger table gets it afterwards.
    qint64 wholeCheckBytes_ = qint64(64) << 20;
    QString refused_; // the refusal behind the last statement the authorizer denied
    bool stopCheck_ = false;
    std::thread checkThread_;
    QStringList txFiles_;
    QString notice_;
};

// The one transaction scope. All modes nest: the engine keeps one transaction
// over all tables and counts the scopes in it.
class Transaction {
public:
    enum class Mode {
        // Begins at once; rolls back unless committed. Inside another scope, a
        // failure makes the outer one roll back.
        Nested,
        // One write in a transaction of its own unless a caller holds one: then the
        // caller's scope alone decides.
        Join,
        // Batches of work, one transaction each: begin() opens the next when none
        // is open, commitIfOlderThan() ends one that has run long enough. What is
        // open when the scope ends is committed, not lost.
        Batches,
    };

    explicit Transaction(Mode mode = Mode::Nested);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void begin(); // Batches only; nothing while a batch is open
    void commit();
    void commitIfOlderThan(qint64 ms);
    void rollback();
    // Open and not rolled back by the engine after a failed write.
    bool alive() const;
    // A table file this scope writes: a failed commit names it.
    void noteWrite(const QString& file);

private:
    Mode mode_;
    bool open_ = false;
    QElapsedTimer since_;
};

} // namespace db
