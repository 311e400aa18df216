#include "platform/db/background.h"

#include <limits>

namespace db {

bool RowIds::append(const qint64* ids)
{
    for (int k = 0; k < width_; ++k) {
        if (ids[k] < 0 || ids[k] > std::numeric_limits<quint32>::max())
            return false;
        const qint64 i = rows_ * width_ + k;
        if (i % kChunk == 0) {
            chunks_.emplace_back();
            chunks_.back().reserve(static_cast<size_t>(kChunk));
        }
        chunks_.back().push_back(static_cast<quint32>(ids[k]));
    }
    ++rows_;
    return true;
}

std::size_t RowIds::bytes() const
{
    std::size_t n = 0;
    for (const auto& c : chunks_)
        n += c.capacity() * sizeof(quint32);
    return n;
}

BackgroundCount::BackgroundCount(const QString& dir, const QStringList& tables, const QStringList& files,
                                 const QStringList& unlocked, const QString& sql, int idColumns,
                                 std::function<void()> done)
    : done_(std::move(done))
{
    thread_ = std::thread(
        [this, dir, tables, files, unlocked, sql, idColumns] { run(dir, tables, files, unlocked, sql, idColumns); });
}

BackgroundCount::BackgroundCount(const QString& conninfo, const QString& sql, int idColumns,
                                 std::function<void()> done)
    : done_(std::move(done))
{
    thread_ = std::thread([this, conninfo, sql, idColumns] { runOnServer(conninfo, sql, idColumns); });
}

void BackgroundCount::end(CountResult r, CountResult::State state)
{
    r.state = stop_ ? CountResult::State::Cancelled : state;
    {
        std::lock_guard lock(mutex_);
        result_ = r;
    }
    ended_.notify_all();
    if (!stop_ && done_)
        done_();
}

BackgroundCount::~BackgroundCount()
{
    cancel();
}

void BackgroundCount::cancel()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (interrupt_)
            interrupt_();
    }
    if (thread_.joinable())
        thread_.join();
}

CountResult BackgroundCount::wait()
{
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return result_.state != CountResult::State::Running; });
    return result_;
}

bool BackgroundCount::finished() const
{
    std::lock_guard lock(mutex_);
    return result_.state != CountResult::State::Running;
}

} // namespace db
