#pragma once
// What the benchmarks share: the best of several timed runs, and a raw SQLite
// connection that reads the table files the way the engine does.
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/sqlite_engine.h" // the raw side gets the same functions
#include "store/tables.h"

#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace bench {

inline double bestMs(int runs, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// The three table files attached as the engine names them, with the dialect's
// functions and the engine's read settings, so that only the program's own work
// differs.
inline sqlite3* rawConnection(const QString& dir)
{
    sqlite3* h = nullptr;
    sqlite3_open(":memory:", &h);
    for (const QString& t : store::schema().tableNames()) {
        const QString sql = QStringLiteral("ATTACH DATABASE '%1' AS %2_db")
                                .arg(QDir(dir).filePath(store::schema().fileName(t)), t);
        if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bench: %s\n", sqlite3_errmsg(h));
            std::exit(1);
        }
    }
    db::registerDialect(h);
    for (const QString& t : store::schema().tableNames())
        sqlite3_exec(h,
                     QStringLiteral("PRAGMA %1_db.mmap_size=268435456").arg(t).toUtf8().constData(),
                     nullptr, nullptr, nullptr);
    return h;
}

} // namespace bench
