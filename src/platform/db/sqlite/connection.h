#pragma once
// The run's connection to the table files of a data directory, for the engine's own
// files only.
#include "platform/db/database.h"
#include "platform/db/engine.h"

namespace db {

class SqliteConnection final : public Connection {
public:
    // Opens the connection (its handle in `db`'s handles, for the SQLite jobs of
    // sqlite/); throws Error when it cannot.
    explicit SqliteConnection(Database& db);
    ~SqliteConnection() override;
    // Attaches the schema's tables; a table that cannot be used is noted, not thrown.
    void attachTables();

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
    bool holdsTableFiles() const override { return true; }
    bool countBlocksWrites() const override { return true; }

private:
    Database& db_;
};

} // namespace db
