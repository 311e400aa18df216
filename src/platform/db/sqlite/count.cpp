// The count of a list on a read-only connection of its own to the table files.
#include "platform/db/background.h"

#include "platform/db/database.h"
#include "platform/db/sqlite/functions.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <chrono>
#include <utility>

namespace db {

int BackgroundCount::busy(void* self, int tries)
{
    // As the connection of the run waits (2 s), but a cancel ends the wait at once.
    auto* me = static_cast<BackgroundCount*>(self);
    if (me->stop_ || tries >= 200)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
}

namespace {

// The count's connection, kept from one count to the next: opening it and
// attaching the tables cost every refresh a few milliseconds beside its first
// screen. It holds no lock while idle; closeAll() closes it.
class KeptConnection : public Closable {
public:
    static KeptConnection& instance()
    {
        static KeptConnection k;
        return k;
    }

    // The idle connection made for `key`, or null; `epoch` is for give().
    sqlite3* take(const QString& key, quint64* epoch)
    {
        std::lock_guard lock(mutex_);
        *epoch = epoch_;
        sqlite3* h = std::exchange(idle_, nullptr);
        if (h && key != key_) {
            sqlite3_close_v2(h);
            h = nullptr;
        }
        return h;
    }

    // A connection taken before a close() is closed, not kept.
    void give(sqlite3* h, const QString& key, quint64 epoch)
    {
        std::lock_guard lock(mutex_);
        if (epoch != epoch_ || idle_) {
            sqlite3_close_v2(h);
            return;
        }
        idle_ = h;
        key_ = key;
    }

    void close() override
    {
        std::lock_guard lock(mutex_);
        ++epoch_;
        if (idle_)
            sqlite3_close_v2(std::exchange(idle_, nullptr));
    }

private:
    KeptConnection() { Database::instance().registerClosable(this); }
    ~KeptConnection() override
    {
        close();
        Database::instance().unregisterClosable(this);
    }

    std::mutex mutex_;
    sqlite3* idle_ = nullptr;
    QString key_;
    quint64 epoch_ = 0;
};

// A read-only connection with the tables attached, the settings and functions of
// the connection of the run; null when it cannot be opened.
sqlite3* openCountConnection(const QString& dir, const QStringList& tables, const QStringList& files,
                             const QStringList& unlocked)
{
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(":memory:", &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(h);
        return nullptr;
    }
    registerDialect(h);
    for (int i = 0; i < tables.size(); ++i) {
        const QString path = QDir(dir).filePath(files.at(i));
        if (!QFile::exists(path))
            continue;
        const QString uri = QStringLiteral("file:")
                            + QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded(QUrl::RemoveScheme))
                            + QStringLiteral("?mode=ro")
                            + (unlocked.contains(tables.at(i)) ? QStringLiteral("&nolock=1") : QString());
        const QByteArray u = uri.toUtf8();
        sqlite3_stmt* a = nullptr;
        const QByteArray att = QStringLiteral("ATTACH DATABASE ?1 AS %1_db").arg(tables.at(i).toLower()).toUtf8();
        if (sqlite3_prepare_v2(h, att.constData(), -1, &a, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(a, 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
            sqlite3_step(a);
        }
        sqlite3_finalize(a);
        sqlite3_exec(h,
                     QStringLiteral("PRAGMA %1_db.mmap_size=268435456").arg(tables.at(i).toLower()).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    }
    return h;
}

} // namespace

void BackgroundCount::run(QString dir, QStringList tables, QStringList files, QStringList unlocked, QString sql,
                          int idColumns)
{
    CountResult r;
    sqlite3_stmt* st = nullptr;
    // What the connection was made for: another directory, a table missing then or
    // read with locks then, needs another one.
    QString key = dir + u'\n' + unlocked.join(u',');
    for (int i = 0; i < tables.size(); ++i)
        key += u'\n' + tables.at(i) + u'=' + files.at(i)
               + (QFile::exists(QDir(dir).filePath(files.at(i))) ? QStringLiteral("+") : QStringLiteral("-"));
    quint64 epoch = 0;
    sqlite3* h = KeptConnection::instance().take(key, &epoch);
    if (!h)
        h = openCountConnection(dir, tables, files, unlocked);
    auto finish = [&](CountResult::State state) {
        sqlite3_finalize(st);
        {
            std::lock_guard lock(mutex_);
            interrupt_ = nullptr;
        }
        if (h) {
            // A connection that failed is not trusted with the next count.
            if (state == CountResult::State::Done || stop_) {
                sqlite3_busy_handler(h, nullptr, nullptr); // these point at this count
                sqlite3_progress_handler(h, 0, nullptr, nullptr);
                KeptConnection::instance().give(h, key, epoch);
            } else {
                sqlite3_close_v2(h);
            }
        }
        end(r, state);
    };
    if (!h)
        return finish(CountResult::State::Busy);
    {
        std::lock_guard lock(mutex_);
        interrupt_ = [h] { sqlite3_interrupt(h); };
    }
    // An interrupt that comes before the step starts is forgotten by the step (it
    // clears the flag when no other statement runs), and the refresh that asked
    // waited for the whole count: the flag is asked for as the statement runs.
    sqlite3_progress_handler(
        h, 1000, [](void* self) { return static_cast<BackgroundCount*>(self)->stop_ ? 1 : 0; }, this);
    sqlite3_busy_handler(h, &BackgroundCount::busy, this);
    if (stop_)
        return finish(CountResult::State::Busy);
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK || !st)
        return finish(CountResult::State::Failed);
    const int cols = sqlite3_column_count(st);
    if (idColumns > 0 && idColumns <= cols)
        r.ids = std::make_shared<RowIds>(idColumns);
    std::vector<qint64> ids(static_cast<size_t>(std::max(idColumns, 1)));
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++r.rows;
        if (!r.ids)
            continue;
        for (int k = 0; k < idColumns; ++k)
            ids[static_cast<size_t>(k)] = sqlite3_column_int64(st, cols - idColumns + k);
        if (!r.ids->append(ids.data()))
            r.ids.reset();
    }
    if (rc == SQLITE_DONE)
        return finish(CountResult::State::Done);
    const int code = rc & 0xff;
    finish(code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_INTERRUPT ? CountResult::State::Busy
                                                                                     : CountResult::State::Failed);
}

} // namespace db
