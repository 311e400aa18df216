// The item list's refresh against raw SQLite running the same statement and its
// count on the same files, in the same run.
//
//   bench_lists DATA_DIR [RUNS]
//
// The window is the real item list, shown offscreen: a refresh rebuilds the
// statement from the boxes, opens it, counts it, applies the width file, lays out
// the boxes and paints the grid's first rows. Raw SQLite prepares the statement as
// the window built it and reads the rows the grid shows; it counts the result
// either by a second "count(*)" statement or by stepping the first to its end, and
// the faster of the two is the baseline. Raw SQLite runs the statement as the
// engine translates it (its text collation in the ORDER BY).
#include "catalogue/nomen.h"
#include "store/tables.h"
#include "lists/listwindow.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"

#include "../common/raw_sqlite.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void die(const QString& why)
{
    std::fprintf(stderr, "bench_lists: %s\n", qPrintable(why));
    std::exit(1);
}

// A connection of its own with the table files attached, the engine's settings, its
// collation and functions, but a plain C upper() on UTF-8 (the baseline of the
// Cyrillic filters).
struct Raw {
    sqlite3* h = nullptr;
    explicit Raw(const QString& dir) : h(bench::rawConnectionPlainUpper(dir)) {}
    ~Raw() { sqlite3_close(h); }
    void exec(const QString& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK)
            die(QString::fromUtf8(err) + QStringLiteral(" in ") + sql);
    }
    sqlite3_stmt* prepare(const QByteArray& sql)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
            die(QString::fromUtf8(sqlite3_errmsg(h)));
        return st;
    }
};

struct RawRun {
    qint64 us = 0;
    int count = 0;
    QString firstArtikul;
};

// The statement's first `rows` rows, every column as text, and its row count: by a
// second statement "count(*)" over it, or by stepping the first to its end.
RawRun rawRefresh(Raw& raw, const QString& statement, int rows, bool countBySteps)
{
    RawRun r;
    QElapsedTimer t;
    t.start();
    const QByteArray sql = statement.toUtf8();
    sqlite3_stmt* st = raw.prepare(sql);
    const int cols = sqlite3_column_count(st);
    int n = 0;
    while ((countBySteps || n < rows) && sqlite3_step(st) == SQLITE_ROW) {
        if (n < rows)
            for (int c = 0; c < cols; ++c)
                (void)sqlite3_column_text(st, c);
        if (n == 0)
            r.firstArtikul = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        ++n;
    }
    sqlite3_finalize(st);
    if (countBySteps) {
        r.count = n;
    } else {
        st = raw.prepare("SELECT count(*) FROM (" + sql + ")");
        if (sqlite3_step(st) == SQLITE_ROW)
            r.count = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    r.us = t.nsecsElapsed() / 1000;
    return r;
}

// The window's refresh until its first rows are painted and its counter is set.
qint64 windowRefresh(TForm_nomen* w)
{
    QElapsedTimer t;
    t.start();
    if (!w->list()->refresh())
        die(QStringLiteral("refresh failed: ") + w->Query1->sqlText());
    w->DBGrid1->viewport()->repaint();
    return t.nsecsElapsed() / 1000;
}

int visibleRows(ui::DBGrid* g)
{
    const int first = g->rowAt(0);
    int last = g->rowAt(g->viewport()->height() - 1);
    if (last < 0)
        last = g->model()->rowCount() - 1;
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2)
        die(QStringLiteral("usage: bench_lists DATA_DIR [RUNS]"));
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // RUNS, or BENCH_RUNS from the environment.
    const char* runsText = argc > 2 ? argv[2] : std::getenv("BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 5;

    // The width file and "SQL.err" would go to the working directory: a scratch one.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        die(QStringLiteral("no temporary directory"));
    QDir::setCurrent(scratch.path());
    db::Database::instance().setDirectory(dir);

    Form_nomen = new TForm_nomen;
    TForm_nomen* w = Form_nomen;
    w->show();
    Raw raw(dir);

    struct Case {
        const char* name;
        const char* article; // the article box
        const char* nameBox; // the name box
        int sortColumn;      // grid column whose title is clicked
        int clicks;          // 1 ascending, 2 descending
        bool required;       // the case the target is set for
        bool cyrillic;       // a Cyrillic filter (target 1.2)
    };
    const Case cases[] = {
        {"article AB, by article", "AB", "", 2, 1, true, false},
        {"article AB, by article desc", "AB", "", 2, 2, false, false},
        {"article AB, by name", "AB", "", 3, 1, false, false},
        {"all items, by name", "", "", 3, 1, false, false},
        {"name СТЕКЛ, by article", "", "СТЕКЛ", 2, 1, false, true},
        {"name СТЕКЛ, by name", "", "СТЕКЛ", 3, 1, false, true},
        {"name ЁН, by name", "", "ЁН", 3, 1, false, true},
    };

    std::printf("%d items in %s, best of %d runs\n", [&] {
        db::Query q;
        q.setSql({QStringLiteral("select count(*) from nomen")});
        q.open();
        return int(q.value(0).toLongLong());
    }(), qPrintable(dir), runs);
    std::printf("%-30s %8s %6s %10s %14s %14s %7s\n", "case", "rows", "shown", "window ms",
                "sqlite+count ms", "sqlite steps ms", "ratio");
    double required = 0, cyrillic = 0;
    for (const Case& c : cases) {
        w->Edit3->setText(QString::fromLatin1(c.article));
        w->Edit4->setText(QString::fromUtf8(c.nameBox));
        w->Timer1->stop();
        // The sort is set by title clicks, from no sort.
        for (int i = 0; i < c.clicks; ++i)
            w->list()->titleClick(c.sortColumn);
        // As SQLite runs it: the text collation orders by name on both sides.
        const QString statement = db::translateSql(w->Query1->sqlText(), db::Database::instance());
        const int shown = visibleRows(w->DBGrid1);

        qint64 bestWindow = -1, bestCounted = -1, bestStepped = -1;
        int count = 0;
        RawRun r;
        windowRefresh(w); // warm the caches once
        rawRefresh(raw, statement, shown, false);
        auto keep = [](qint64& best, qint64 us) {
            if (best < 0 || us < best)
                best = us;
        };
        for (int i = 0; i < runs; ++i) {
            // Rotate who goes first, so that no side always meets a warmer cache.
            for (int side = 0; side < 3; ++side) {
                switch ((i + side) % 3) {
                case 0:
                    keep(bestWindow, windowRefresh(w));
                    count = w->Query1->recordCount();
                    break;
                case 1:
                    r = rawRefresh(raw, statement, shown, false);
                    keep(bestCounted, r.us);
                    break;
                default: {
                    const RawRun s = rawRefresh(raw, statement, shown, true);
                    keep(bestStepped, s.us);
                    if (s.count != r.count && r.count != 0)
                        die(QStringLiteral("the two raw counts differ"));
                    r = s;
                }
                }
            }
        }
        // The baseline is raw SQLite's better way.
        const qint64 bestRaw = std::min(bestCounted, bestStepped);
        if (count != r.count)
            die(QStringLiteral("%1: the window counts %2 rows, SQLite %3").arg(QLatin1String(c.name)).arg(count).arg(r.count));
        if (w->Label_recodcount->text() != QStringLiteral("выбрано строк %1").arg(count))
            die(QStringLiteral("row counter reads ") + w->Label_recodcount->text());
        if (count > 0 && w->DBGrid1->cellText(0, 2) != r.firstArtikul)
            die(QStringLiteral("%1: first rows differ (%2 / %3)").arg(QLatin1String(c.name), w->DBGrid1->cellText(0, 2), r.firstArtikul));
        const double ratio = bestRaw > 0 ? double(bestWindow) / double(bestRaw) : 0;
        if (c.required)
            required = ratio;
        if (c.cyrillic)
            cyrillic = std::max(cyrillic, ratio);
        std::printf("%-30s %8d %6d %10.2f %14.2f %14.2f %7.2f\n", c.name, count, shown,
                    bestWindow / 1000.0, bestCounted / 1000.0, bestStepped / 1000.0, ratio);
        std::printf("growth\t%s\t%.2f\t%.2f\n", c.name, bestWindow / 1000.0, bestRaw / 1000.0);
        std::fflush(stdout);
        // Another column, so that the next case's clicks start from an ascending sort.
        w->list()->titleClick(0);
    }
    std::printf("ratio of the filtered and sorted refresh %.2f (target: 1.5 or less)\n", required);
    std::printf("worst ratio of the Cyrillic name filters %.2f (target: 1.2 or less)\n", cyrillic);
    delete Form_nomen;
    Form_nomen = nullptr;
    return required <= 1.5 ? 0 : 2;
}
