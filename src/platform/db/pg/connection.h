#pragma once
// The run's connection to a firm's database on a server, for the engine's own files only.
#include "platform/db/engine.h"
#include "platform/db/pg/session.h"

#include <memory>

namespace db {

class Database;
struct Schema;

class PgConnection final : public Connection, private NoticeChannel {
public:
    // Connects and reads the tables into `db`'s fields; throws Error.
    PgConnection(Database& db, const QString& conninfo, const Schema& schema);
    // Waits for a trigram index under way to give up.
    ~PgConnection() override;

    Statement prepare(const QString& text) override;
    Statement prepareReader(const QString& text, bool inTransaction) override;
    void exec(const QString& sql) override;
    bool hasTable(const QString& name) override;
    std::unique_ptr<BackgroundCount> countInBackground(const QString& text, int idColumns,
                                                       std::function<void()> done) override;
    void settleDoubt() override;
    void begin() override;
    bool transactionAlive() const override;
    void abandon() override;
    void commit(const QString& files) override;
    void rollback() override;
    void close(bool) override {} // an open transaction ends with the connection
    QString takeNotice() override;
    bool lastFailureRetryable() const override;
    QString place() const override { return session_->where(); }
    QString user() const override { return session_->user(); }
    bool guardsStaleWrites() const override { return true; }
    NoticeChannel* noticeChannel() override { return this; }

private:
    // The change feed's calls (notices.cpp).
    int pid() override;
    bool inTransaction() override;
    bool listen(const char* channel) override;
    QStringList notices(const char* channel, int ownPid) override;
    bool readCounters(const QString& sql, QHash<QString, qint64>* out) override;
    // An older database's trigram and server-only indexes: made by the owner's copy
    // on a connection of their own without blocking the writers, else the notice
    // (for the trigram ones) says who can.
    void makeMissingIndexes(const QString& conninfo, const Schema& schema);
    struct IndexBuild;

    Database& db_;
    std::unique_ptr<PgSession> session_;
    std::unique_ptr<IndexBuild> indexes_;
    QString indexNotice_;
};

} // namespace db
