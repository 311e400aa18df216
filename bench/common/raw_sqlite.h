#pragma once
// What the benchmarks share: the best of several timed runs, and a raw SQLite
// connection that reads the table files the way the engine does.
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/sqlite/functions.h" // the raw side gets the same functions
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
        for (const char* p : {"journal_mode=DELETE", "synchronous=FULL", "mmap_size=268435456"})
            sqlite3_exec(h, QStringLiteral("PRAGMA %1_db.%2").arg(t, QLatin1String(p)).toUtf8().constData(),
                         nullptr, nullptr, nullptr);
    return h;
}

// The baseline of a Cyrillic filter: the plainest C upper() on UTF-8, ASCII and
// the Cyrillic block U+0400-U+045F mapped in place, every other byte copied.
inline void plainUpper(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const unsigned char* p = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    auto* out = static_cast<unsigned char*>(sqlite3_malloc(n + 1));
    if (!out) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        out[i] = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
        if (i + 1 < n && (c == 0xd0 || c == 0xd1)) {
            const unsigned char d = p[i + 1];
            if (c == 0xd0 && d >= 0xb0) { // а-п
                out[i + 1] = static_cast<unsigned char>(d - 0x20);
            } else if (c == 0xd1 && d < 0x90) { // р-я
                out[i] = 0xd0;
                out[i + 1] = static_cast<unsigned char>(d + 0x20);
            } else if (c == 0xd1 && d < 0xa0) { // ѐ-џ
                out[i] = 0xd0;
                out[i + 1] = static_cast<unsigned char>(d - 0x10);
            } else {
                out[i + 1] = d;
            }
            ++i;
        }
    }
    out[n] = 0;
    sqlite3_result_text(ctx, reinterpret_cast<const char*>(out), n, sqlite3_free);
}

// rawConnection() with plainUpper() in place of the dialect's upper().
inline sqlite3* rawConnectionPlainUpper(const QString& dir)
{
    sqlite3* h = rawConnection(dir);
    sqlite3_create_function_v2(h, "upper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               plainUpper, nullptr, nullptr, nullptr);
    return h;
}

} // namespace bench
