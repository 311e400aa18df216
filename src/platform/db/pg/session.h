#pragma once
// The server's session, for the engine's own files only.
#include "platform/db/schema.h"
#include "platform/db/statement.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <utility>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace db {

// The connection of the run to a firm's database on a server.
class PgSession {
public:
    // Connects and checks the database: UTF8, upper-casing Cyrillic, the format
    // version; throws Error naming the server and the database.
    PgSession(const QString& conninfo, const Schema& schema, bool requireTables = true);
    ~PgSession();

    // "сервер S, база D", for messages.
    QString where() const { return where_; }
    // The role the server knows this copy by.
    QString user() const { return user_; }
    // Runs statements without rows; throws Error.
    void exec(const QString& sql);
    // Runs a statement; the result is the caller's (PQclear). Throws Error.
    PGresult* run(const QByteArray& sql, int n = 0, const unsigned* types = nullptr,
                  const char* const* values = nullptr, const int* lengths = nullptr);
    bool inTransaction() const;
    bool connected() const;
    bool transactionFailed() const;
    // A broken connection is opened again before the next command.
    void revive();

    // What became of a transaction whose COMMIT was sent.
    enum class Outcome { Committed, Aborted, Unknown };
    // Commits the open transaction. When the connection goes before the answer
    // comes, the transaction's fate is asked by its id on a new connection; `why`
    // then tells the user which it was (also for Committed). Unknown: no new
    // connection could ask; the question stays open for resolveDoubt().
    Outcome commit(QString* why);
    // A commit left Unknown: asked again. Committed or Aborted ends the doubt.
    bool inDoubt() const { return !doubtTxid_.isEmpty(); }
    Outcome resolveDoubt(QString* why);
    // What to tell the user of a lost connection opened again; taken once.
    QString takeNotice() { return std::exchange(notice_, QString()); }
    // One libpq call; a connection found gone outside a transaction is opened again
    // first, and with `again` also when the call itself found it gone.
    PGresult* call(const std::function<PGresult*()>& send, bool again);
    PgSession* existingReader() const { return reader_.get(); }
    // Why a table cannot be used; its fields (in the schema's spelling) otherwise.
    QString tableProblem(const QString& table) const { return problems_.value(table.toLower()); }
    QVector<FieldDef> fields(const QString& table) const { return fields_.value(table.toLower()); }
    // The schema's spelling of a result column PostgreSQL names in lower case.
    QString columnSpelling(const QString& lower) const { return spelling_.value(lower, lower); }
    // `streamed`: a reader whose rows come in pages (see PgStatement::stream).
    Statement prepare(const QString& sqliteText, bool streamed = false);
    // The server's text of SQLite's; `names` gets the :name parameters by position.
    QString serverText(const QString& sqliteText, QStringList* names, QString* insertTable) const;
    PGconn* handle() const { return conn_; }
    bool hasTable(const QString& name);
    // Tells the server the command the history names for the writes that follow
    // (see db::currentCommand), where it changed since last told.
    void sendCommand();
    // A database made before the history was: its owner makes it now. False where
    // it is there already, or the role may not make it.
    bool makeJournal(const Schema& schema);
    QString conninfo() const { return conninfo_; }

    // The reading connection of streamed statements: their cursors live in one
    // read-only transaction of its own, open while any of them is, so that the
    // run's writes never wait for a list and a list never sees half a write.
    PgSession* reader();
    // A cursor opens in the reading transaction (begun when it is the first);
    // gives the transaction's number.
    quint64 beginCursor();
    // A cursor of transaction `generation` is done; the last one ends it.
    void endCursor(const QByteArray& name, quint64 generation);
    // The reading transaction failed or its connection went: every cursor of it is
    // gone, and each opens again where it was when next read.
    void abandonReading();
    quint64 generation() const { return generation_; }
    // The SQLSTATE of the last failure ("40001", "40P01": worth another try).
    QByteArray lastState() const { return lastState_; }
    // Set while the program holds a transaction: a connection lost then is not
    // opened again behind it, or the rest of the transaction would commit alone.
    bool inScope = false;

private:
    friend class PgStatement;
    QString failure(PGresult* r) const;
    void readTables(const Schema& schema);
    // The settings the program's statements rely on, whatever the database's own.
    void configure();
    Outcome commitTransaction(QString* why);
    QString sentCommand_;
    bool commandKnown_ = false;
    // A new connection that asks for the fate of the doubtful transaction.
    Outcome askOutcome(QString* why, bool later);

    QString notice_;
    QByteArray doubtTxid_; // the transaction whose COMMIT went unanswered
    int doubtPid_ = 0;     // the server process that had it

    PGconn* conn_ = nullptr;
    QString conninfo_;
    std::unique_ptr<PgSession> reader_;
    quint64 generation_ = 1;
    int cursors_ = 0;
    QString where_;
    QString user_;
    QHash<QString, QVector<FieldDef>> fields_;
    QHash<QString, QString> problems_;
    QSet<QString> dateIndexes_; // the valid indexes by date and Id
    QHash<QString, QString> spelling_;
    QSet<QString> tables_;
    QByteArray lastState_;
};

} // namespace db
