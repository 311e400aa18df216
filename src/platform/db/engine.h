#pragma once
#include <limits>
// What each engine implements behind the fronts, for the engine's own files only.
#include "platform/db/statement.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace db {

class BackgroundCount;

// A prepared statement of one engine (sqlite/statement.h, pg/statement.h);
// `Statement` holds one and never asks which.
struct Statement::Impl {
    virtual ~Impl() = default;

    virtual void bindInt64(int pos, qint64 v) = 0;
    virtual void bindDouble(int pos, double v) = 0;
    virtual void bindUtf8(int pos, const QByteArray& v) = 0;
    // `v` stays unchanged until the statement has been stepped and reset.
    virtual void bindUtf8Kept(int pos, const QByteArray& v) = 0;
    virtual void bindNull(int pos) = 0;
    virtual int parameter(const QString& name) const = 0;

    virtual bool step() = 0;
    // How many more steps answer without waiting for a server (INT_MAX: all of them).
    virtual int rowsAtHand() const { return std::numeric_limits<int>::max(); }
    virtual void reset() = 0;
    virtual void clearBindings() = 0;

    virtual void setContext(const QString& context) = 0;
    virtual void endsTransactionOnRefusal() {}

    virtual bool isReadOnly() const = 0;
    // Not const: the server's statement learns its columns when first asked.
    virtual int columnCount() = 0;
    virtual QString columnName(int col) = 0;
    virtual QString columnDeclType(int col) = 0;
    virtual bool isNull(int col) const = 0;
    virtual qint64 columnInt64(int col) const = 0;
    virtual double columnDouble(int col) const = 0;
    virtual QString columnText(int col) const = 0;
    virtual QVariant columnValue(int col) const = 0;

    virtual qint64 changes() const = 0;
    virtual qint64 lastInsertId() const = 0;
};

// What the change feed (changes.cpp) asks of a connection whose tables other users
// write: hearing of their changes and reading the tables' counters.
class NoticeChannel {
public:
    virtual ~NoticeChannel() = default;
    // The server process of the connection while it is open; 0 otherwise.
    virtual int pid() = 0;
    // Whether the connection is inside a transaction of the program.
    virtual bool inTransaction() = 0;
    // Listens on `channel`; false when refused.
    virtual bool listen(const char* channel) = 0;
    // The texts of the notices on `channel` that arrived from other processes than
    // `ownPid`, lower case.
    virtual QStringList notices(const char* channel, int ownPid) = 0;
    // Runs `sql`, whose rows are a name and a number; false when it fails.
    virtual bool readCounters(const QString& sql, QHash<QString, qint64>* out) = 0;
};

// The run's connection to one engine (sqlite/connection.h, pg/connection.h);
// `Database` holds one and never asks which. Texts reaching it are the dialect's.
class Connection {
public:
    virtual ~Connection() = default;

    virtual Statement prepare(const QString& text) = 0;
    // A reader of a list; `inTransaction`: the program holds a transaction.
    virtual Statement prepareReader(const QString& text, bool inTransaction) = 0;
    // Statements without rows; throws Error.
    virtual void exec(const QString& sql) = 0;
    virtual bool hasTable(const QString& name) = 0;
    virtual std::unique_ptr<BackgroundCount> countInBackground(const QString& text, int idColumns,
                                                               std::function<void()> done) = 0;

    // Before a transaction begins: settles a commit left in doubt, or throws
    // CommitInDoubt while it stands.
    virtual void settleDoubt() {}
    virtual void begin() = 0;
    virtual bool transactionAlive() const = 0;
    // The transaction ended by a failed write: let go of what is left of it.
    virtual void abandon() {}
    // `files`: the table files the transaction wrote, for the message of a failure.
    virtual void commit(const QString& files) = 0;
    virtual void rollback() = 0;
    // Closes the connection; `inTransaction`: a transaction of the program is open.
    virtual void close(bool inTransaction) = 0;

    // What to tell the user of a connection opened again; taken once.
    virtual QString takeNotice() { return {}; }
    // The last failure was a conflict with another user's transaction: worth another try.
    virtual bool lastFailureRetryable() const { return false; }
    // "сервер S, база D" and the role, for messages; empty on a data directory.
    virtual QString place() const { return {}; }
    virtual QString user() const { return {}; }

    // Others write the same tables meanwhile: a change or deletion of a read row
    // is written only while the row is as it was read.
    virtual bool guardsStaleWrites() const { return false; }
    // The connection has the table files of the directory attached: another
    // directory or schema closes it first.
    virtual bool holdsTableFiles() const { return false; }
    // A background count holds a lock that a write waits for.
    virtual bool countBlocksWrites() const { return false; }
    // Why the tables come from different commits (one lacks a commit that another
    // holds for both); empty when they do not.
    virtual QString tablesFromOtherCommits() { return {}; }
    // Where other users' changes are told; null where nobody else writes.
    virtual NoticeChannel* noticeChannel() { return nullptr; }
};

} // namespace db
