#pragma once
// Counting a list off the interface thread: the statement runs to its end on a
// read-only connection of its own, and the row ids of its tables are kept in
// result order, so that any row can be read again without running it from its start.
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace db {

// Row ids in result order, `width` per row (one per table of the FROM list), in
// chunks so that growing never copies what is kept.
class RowIds {
public:
    explicit RowIds(int width = 0) : width_(width) {}
    int width() const { return width_; }
    qint64 rows() const { return rows_; }
    // False when an id does not fit the compact form (the list then keeps none).
    bool append(const qint64* ids);
    qint64 at(qint64 row, int k) const
    {
        const qint64 i = row * width_ + k;
        return chunks_[static_cast<size_t>(i / kChunk)][static_cast<size_t>(i % kChunk)];
    }
    std::size_t bytes() const;

private:
    static constexpr qint64 kChunk = 1 << 16;
    int width_;
    qint64 rows_ = 0;
    std::vector<std::vector<quint32>> chunks_;
};

struct CountResult {
    enum class State { Running, Done, Cancelled, Failed, Busy };
    State state = State::Running;
    qint64 rows = 0;
    std::shared_ptr<RowIds> ids; // null when the statement has no row ids to keep
};

class BackgroundCount {
public:
    // Runs `sql` (SQLite's text, already translated) on the tables of `dir`; its
    // last `idColumns` columns are row ids to keep. `done` is called on the thread
    // of the count when it ends, however it ends, except after cancel(). The
    // tables in `unlocked` are read without SQLite's file locks: this process holds
    // them exclusively and stops the count before it writes.
    BackgroundCount(const QString& dir, const QStringList& tables, const QStringList& files,
                    const QStringList& unlocked, const QString& sql, int idColumns,
                    std::function<void()> done);
    // On a server: `sql` is the server's text, run on a connection to `conninfo`
    // opened by the count's thread; a cancel asks the server to stop it.
    BackgroundCount(const QString& conninfo, const QString& sql, int idColumns, std::function<void()> done);
    ~BackgroundCount();
    BackgroundCount(const BackgroundCount&) = delete;
    BackgroundCount& operator=(const BackgroundCount&) = delete;

    // Stops the count and waits for its thread.
    void cancel();
    // Waits for the end and gives the result.
    CountResult wait();
    bool finished() const;

private:
    void run(QString dir, QStringList tables, QStringList files, QStringList unlocked, QString sql,
             int idColumns);
    void runOnServer(QString conninfo, QString sql, int idColumns);
    void end(CountResult r, CountResult::State state);
    static int busy(void* self, int tries);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    CountResult result_;
    // Stops the statement running, set by the run while there is one; under mutex_.
    std::function<void()> interrupt_;
    std::atomic<bool> stop_{false};
    std::function<void()> done_;
    std::thread thread_;
};

} // namespace db
