// The start-up quick check: how long the interface thread spends starting it, how
// long until every table is checked, and raw SQLite's quick_check per table.
#include "platform/db/database.h"
#include "store/tables.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    store::declareTables();
    if (argc < 2)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    db::Database& db = db::Database::instance();
    db.setDirectory(dir);
    qint64 bestStart = -1, bestAll = -1;
    for (int r = 0; r < runs; ++r) {
        db.connect();
        QElapsedTimer t;
        t.start();
        db.startQuickCheck();
        const qint64 start = t.nsecsElapsed();
        const QString damaged = db.waitForQuickCheck();
        const qint64 all = t.nsecsElapsed();
        if (!damaged.isEmpty())
            std::printf("damaged: %s\n", qPrintable(damaged));
        bestStart = bestStart < 0 ? start : std::min(bestStart, start);
        bestAll = bestAll < 0 ? all : std::min(bestAll, all);
        db.closeAll();
    }
    std::printf("start-up check, interface thread: %.3f ms\n", bestStart / 1e6);
    std::printf("start-up check, all three tables: %.1f ms\n", bestAll / 1e6);
    // The start-up check runs integrity_check on the tables up to the whole-check
    // limit and quick_check on the others; both are timed raw, with the file sizes.
    for (const char* pragma : {"quick_check", "integrity_check"}) {
        for (const QString& t : store::schema().tableNames()) {
            const QString file = QDir(dir).filePath(store::schema().fileName(t));
            qint64 best = -1;
            for (int r = 0; r < runs; ++r) {
                sqlite3* h = nullptr;
                sqlite3_open_v2(QFile::encodeName(file).constData(), &h, SQLITE_OPEN_READONLY,
                                nullptr);
                QElapsedTimer e;
                e.start();
                sqlite3_exec(h, (QByteArray("PRAGMA ") + pragma).constData(), nullptr, nullptr,
                             nullptr);
                const qint64 ns = e.nsecsElapsed();
                sqlite3_close(h);
                best = best < 0 ? ns : std::min(best, ns);
            }
            std::printf("raw %s %s (%.1f MB): %.1f ms\n", pragma,
                        qPrintable(store::schema().fileName(t)), QFileInfo(file).size() / 1048576.0,
                        best / 1e6);
        }
    }
    return 0;
}
