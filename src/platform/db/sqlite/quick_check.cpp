// The check of every table file at start, off the main thread, and the rebuild of
// the indexes it finds out of step.
#include "platform/db/sqlite/handles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace db {

using sqlite::schemaOf;

// Stops the running check and waits for its thread. The flag and the interrupt go under
// checkMutex_, the lock under which the thread sets and clears h_->checkDb, so the interrupt meets
// an open connection or none at all.
void Database::joinQuickCheck()
{
    {
        std::lock_guard lock(checkMutex_);
        stopCheck_ = true;
        if (h_->checkDb)
            sqlite3_interrupt(h_->checkDb);
    }
    // Joined with the lock released: the thread needs checkMutex_ to clear checkDb and to return,
    // and would otherwise never end.
    if (checkThread_.joinable())
        checkThread_.join();
    std::lock_guard lock(checkMutex_);
    // Lowered after the thread has gone, or the next run would stop at its first table.
    stopCheck_ = false;
    // A stopped run leaves names in checking_. They are cleared here and the waiters woken, or
    // waitForQuickCheck() would wait for a thread that no longer exists.
    checking_.clear();
    checkDone_.notify_all();
}

namespace {

// The indexes that integrity_check finds out of step with their table's rows, when
// that is all it finds; empty when it finds anything else.
QStringList damagedIndexes(const QStringList& rows)
{
    // "row 12 missing from index goods_code" and "wrong # of entries in index goods_code" both
    // give goods_code, which is listed once.
    static const QRegularExpression re(QStringLiteral(
        "^(?:row \\d+ missing from|wrong # of entries in|non-unique entry in) index (\\S+)$"));
    QStringList names;
    for (const QString& r : rows) {
        // A single row of another kind empties the answer: the table's own rows may then be wrong,
        // and an index built from them would prove nothing.
        const auto m = re.match(r);
        if (!m.hasMatch())
            return {};
        if (!names.contains(m.captured(1)))
            names << m.captured(1);
    }
    return names;
}

} // namespace

// Starts a new run after ending the previous one, since assigning to a thread that is still
// joinable terminates the program. `done` gets the report of the first pass, empty when nothing
// was found; `wholeDone` is called only if the second pass finds something.
void Database::startQuickCheck(std::function<void(const QString&)> done,
                               std::function<void(const QString&)> wholeDone)
{
    joinQuickCheck();
    // Hands the text to the application's thread as a queued event, with a copy of the callback,
    // as the check thread may be gone by then. Without an application object the callback runs on
    // the calling thread.
    auto post = [](const std::function<void(const QString&)>& f, const QString& text) {
        if (!f)
            return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [f, text] { f(text); }, Qt::QueuedConnection);
        else
            f(text);
    };
    const QString dir = directory();
    {
        std::lock_guard lock(checkMutex_);
        // Filled before the thread starts, so that a caller who waits right after this call finds
        // the tables pending and not an empty list.
        checking_ = tableNames();
        brokenIndexes_.clear();
        checkedReport_.clear();
    }
    checkThread_ =
        std::thread([this, dir, done = std::move(done), wholeDone = std::move(wholeDone), post] {
            // One check of a table file on a connection of its own: its rows (the first
            // hundred), or why it could not run. A check that could not run (busy,
            // interrupted) proves nothing and gives no rows.
            auto check = [&](const QString& file, const char* pragma, QString* failure) {
                QStringList rows;
                sqlite3* h = nullptr;
                const QByteArray path = QDir(dir).filePath(file).toUtf8();
                if (!QFileInfo::exists(QString::fromUtf8(path))
                    || sqlite3_open_v2(path.constData(), &h, SQLITE_OPEN_READONLY, nullptr)
                           != SQLITE_OK) {
                    // SQLite can hand out a handle even when the open fails, so it is closed here
                    // too; closing null does nothing.
                    sqlite3_close_v2(h);
                    return rows;
                }
                sqlite3_busy_timeout(h, 5000);
                bool go = false;
                {
                    std::lock_guard lock(checkMutex_);
                    // A stop that came between two checks had no connection to interrupt, so the
                    // flag is looked at under the same lock that publishes the handle.
                    go = !stopCheck_;
                    if (go)
                        h_->checkDb = h;
                }
                sqlite3_stmt* st = nullptr;
                // With the stop raised, SQLITE_INTERRUPT skips the loop and is treated below as a
                // check that could not run.
                int rc = go ? sqlite3_prepare_v2(h, pragma, -1, &st, nullptr) : SQLITE_INTERRUPT;
                while (rc == SQLITE_OK || rc == SQLITE_ROW) {
                    rc = sqlite3_step(st);
                    if (rc == SQLITE_ROW && rows.size() < 100)
                        rows << QString::fromUtf8(
                            reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                }
                // Read before the finalize and the close, while the message still belongs to this
                // failure.
                const QString err = QString::fromUtf8(sqlite3_errmsg(h));
                sqlite3_finalize(st);
                {
                    std::lock_guard lock(checkMutex_);
                    // Withdrawn before the close, so that joinQuickCheck() cannot interrupt a
                    // closed connection.
                    h_->checkDb = nullptr;
                }
                sqlite3_close_v2(h);
                // The low byte is the primary code: SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff is
                // 11, SQLITE_CORRUPT. Corruption that stops the check is itself a finding; other
                // errors drop the rows gathered so far, and a lone "ok" becomes an empty list.
                if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
                    *failure = err;
                else if (rc != SQLITE_DONE || rows == QStringList{QStringLiteral("ok")})
                    rows.clear();
                return rows;
            };
            // What a check found, kept under the lock: a damaged table is refused every
            // write; one whose indexes alone are out of step waits for them to be rebuilt.
            auto record = [&](const QString& t, const QString& file, const QStringList& rows,
                              const QString& failure) {
                if (rows.isEmpty() && failure.isEmpty())
                    return;
                const QStringList indexes =
                    failure.isEmpty() ? damagedIndexes(rows) : QStringList();
                std::lock_guard lock(checkMutex_);
                if (!indexes.isEmpty()) {
                    // Both maps are set: damaged_ holds the writes back, brokenIndexes_ tells
                    // rebuildDamagedIndexes() what to build.
                    brokenIndexes_[t] = indexes;
                    damaged_[t] =
                        QStringLiteral("Индексы %1 таблицы \"%2\" не сходятся с её строками.\n"
                                       "Запись в неё отложена, пока они не построены заново.")
                            .arg(indexes.join(QStringLiteral(", ")), file);
                    return;
                }
                const QString why =
                    failure.isEmpty() ? rows.mid(0, 3).join(QStringLiteral("; ")) : failure;
                damaged_[t] = QStringLiteral("Таблица \"%1\" повреждена (%2).\nЗапись в неё "
                                             "запрещена: восстановите её из архива.")
                                  .arg(file, why);
            };
            QStringList later; // tables too large to be checked whole before the writes
            for (const QString& t : tableNames()) {
                const QString file = fileName(t);
                // quick_check does not compare the indexes with the rows, so a large table gets a
                // second, whole check after the first pass.
                const bool whole = QFileInfo(QDir(dir).filePath(file)).size() <= wholeCheckBytes_;
                if (!whole)
                    later << t;
                QString failure;
                const QStringList rows =
                    check(file, whole ? "PRAGMA integrity_check" : "PRAGMA quick_check", &failure);
                record(t, file, rows, failure);
                std::lock_guard lock(checkMutex_);
                // The last table is let go only once `done` is on its way, so that a
                // waiter that returns can see it delivered.
                if (t != tableNames().last()) {
                    // Each table is released as soon as its result is recorded, so a caller
                    // waiting for that one table need not wait for the rest.
                    checking_.removeAll(t);
                    checkDone_.notify_all();
                }
                if (stopCheck_)
                    return;
            }
            // damageReport() takes checkMutex_ itself, so it is called between the locked blocks.
            const QString checked = damageReport();
            post(done, checked);
            {
                std::lock_guard lock(checkMutex_);
                // Stored under the same lock that empties checking_, so a caller of
                // waitForQuickCheck() wakes to the finished report.
                checkedReport_ = checked;
                checking_.clear();
                checkDone_.notify_all();
            }
            if (!wholeDone)
                return;
            // The whole check of the large tables, with the writes going on.
            bool found = false;
            for (const QString& t : std::as_const(later)) {
                {
                    std::lock_guard lock(checkMutex_);
                    if (stopCheck_)
                        return;
                    // Already refused by the first pass; another check would only replace the
                    // reason.
                    if (damaged_.contains(t))
                        continue;
                }
                QString failure;
                const QStringList rows = check(fileName(t), "PRAGMA integrity_check", &failure);
                found = found || !rows.isEmpty() || !failure.isEmpty();
                record(t, fileName(t), rows, failure);
            }
            if (found)
                post(wholeDone, damageReport());
        });
}

// Runs REINDEX on the indexes that the check found out of step and returns a line for each table
// put right. A failure is not in the returned text: it replaces the table's entry in damaged_ and
// shows in damageReport().
QString Database::rebuildDamagedIndexes()
{
    // Worked from a copy, so the lock is not held during the rebuild, which may be long.
    QHash<QString, QStringList> broken;
    {
        std::lock_guard lock(checkMutex_);
        broken = brokenIndexes_;
    }
    // Inside a transaction nothing is done, and the list is kept for a later call.
    if (broken.isEmpty() || txDepth_ > 0)
        return {};
    connect();
    if (!h_->db)
        return {};
    QStringList said;
    for (const QString& t : tableNames()) {
        if (!broken.contains(t))
            continue;
        const QStringList names = broken.value(t);
        QString failed;
        for (const QString& name : names) {
            // The name comes from the file's own check; it is quoted all the same.
            QString q = name;
            // A quote inside a quoted name is doubled: a"b becomes "a""b".
            q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            const QByteArray sql = QStringLiteral("REINDEX %1.\"%2\"").arg(schemaOf(t), q).toUtf8();
            // A unique index over rows that repeat a key fails here, and the table then stays
            // refused.
            if (sqlite3_exec(h_->db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                failed = engineMessage(sqlite3_errcode(h_->db), name);
                break;
            }
        }
        std::lock_guard lock(checkMutex_);
        // Removed on success and on failure alike, so a failed rebuild is not tried again until a
        // new check finds it.
        brokenIndexes_.remove(t);
        if (failed.isEmpty()) {
            damaged_.remove(t);
            said << QStringLiteral("Индексы %1 таблицы \"%2\" не сходились с её строками и "
                                   "построены заново по строкам таблицы; сами строки целы.")
                        .arg(names.join(QStringLiteral(", ")), fileName(t));
        } else {
            damaged_[t] = QStringLiteral("Таблица \"%1\" повреждена: её индексы не сходятся со "
                                         "строками, и построить их заново не удалось (%2).\n"
                                         "Запись в неё запрещена: восстановите её из архива.")
                              .arg(fileName(t), failed);
        }
    }
    return said.join(QLatin1Char('\n'));
}

QString Database::damageReport() const
{
    std::lock_guard lock(checkMutex_);
    QStringList lines;
    for (const QString& t : tableNames())
        if (damaged_.contains(t))
            lines << damaged_.value(t);
    return lines.join(QLatin1Char('\n'));
}

// Waits for the first pass only; the whole check of the large tables may still be running. A
// stopped run ends the wait too, with an empty report if the first pass had not finished.
QString Database::waitForQuickCheck()
{
    std::unique_lock lock(checkMutex_);
    checkDone_.wait(lock, [&] { return checking_.isEmpty(); });
    return checkedReport_;
}

// Empty when no damage is known. The keys come from tableNames(), so the lookup relies on those
// names being in lower case.
QString Database::damage(const QString& table) const
{
    std::lock_guard lock(checkMutex_);
    return damaged_.value(table.toLower());
}

} // namespace db
