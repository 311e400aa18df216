#pragma once
// The run's connection to the table files of a data directory, for the engine's own
// files only.
#include "platform/db/database.h"
#include "platform/db/engine.h"

struct sqlite3;

namespace db {

namespace sqlite {
class Directory;
}

class SqliteConnection final : public Connection {
public:
    // Opens the connection, known to `files` while it is open; throws Error when it
    // cannot.
    SqliteConnection(Database& db, sqlite::Directory& files);
    ~SqliteConnection() override;
    // Attaches the schema's tables; a table that cannot be used is noted, not thrown.
    void attachTables();

    sqlite3* handle() const { return h_; }
    // The words for a result code on the connection (sqlite::engineMessage).
    QString engineMessage(int rc, const QString& context = {}) const;
    // Keeps SQLite's own lock on an attached table once it is used (locks.cpp).
    void holdLock(const QString& table);

    Statement prepare(const QString& text) override;
    Statement prepareReader(const QString& text, bool) override { return prepare(text); }
    void exec(const QString& sql) override;
    bool hasTable(const QString& name) override;
    std::unique_ptr<BackgroundCount> countInBackground(const QString& text, int idColumns,
                                                       std::function<void()> done) override;
    void begin() override { exec(QStringLiteral("BEGIN")); }
    bool transactionAlive() const override;
    void commit(const QString& files) override;
    void rollback() override;
    void close(bool inTransaction) override;
    QString tablesFromOtherCommits() override;
    bool holdsTableFiles() const override { return true; }
    bool countBlocksWrites() const override { return true; }

private:
    void attach(const QString& table);
    void attachFile(const QString& table);
    // Marks the files a commit writes when it writes more than one; an SQLite code.
    int stampSharedCommit();
    bool isJournal(const QString& table) const;
    void closeHandle();

    Database& db_;
    sqlite::Directory& files_;
    sqlite3* h_ = nullptr;
    // The main file, when it could not go while open (Windows keeps an open file).
    QString mainFileLeft_;
};

} // namespace db
