// Times a document list's refresh (the issue list, or the receipt list when built
// with BENCH_RECEIPTS) with a date-range filter, sorted by date, on a
// generated data directory: the window builds and opens its statement, draws its
// first rows and shows the row count. Beside it, raw SQLite runs the same statement
// (as the engine translated it) on the same files in the same run: its first rows
// and its row count, by a count(*) over it or by stepping it to its end, whichever is
// faster. Usage: bench_issues|bench_receipts DATA_DIR [RUNS]
// BENCH_CASE=name runs one case; BENCH_SPLIT=1 also prints the refresh without
// drawing, the drawing alone and the engine's query alone.
#if defined(BENCH_RECEIPTS)
#include "receipts/prihodniki.h"
#include "store/tables.h"
using ListWindow = TForm_prihod;
#define BENCH_TABLE "prihod"
#define BENCH_DATE_FIELD "dayPR"
#define BENCH_WHAT "receipts"
#define BENCH_PROGRAM "bench_receipts"
#else
#include "issues/rashodniki5.h"
using ListWindow = TForm_rashodniki;
#define BENCH_TABLE "rashod"
#define BENCH_DATE_FIELD "dayR"
#define BENCH_WHAT "documents"
#define BENCH_PROGRAM "bench_issues"
#endif
#include "lists/listwindow.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include "../common/raw_sqlite.h"
#include "../common/window_side.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The rows the grid shows at the window's size; raw SQLite reads as many.
int gFirstRows = 40;

using bench::bestMs;
using bench::rawConnection;

sqlite3_stmt* prepare(sqlite3* h, const QByteArray& sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench: %s\n", sqlite3_errmsg(h));
        std::exit(1);
    }
    return st;
}

// The statement's first rows, every column read as text, and its row count: by a
// second statement "count(*)" over it, or by stepping the first to its end.
int rawFirstRowsAndCount(sqlite3* h, const QByteArray& sql, bool countBySteps)
{
    sqlite3_stmt* st = prepare(h, sql);
    const int cols = sqlite3_column_count(st);
    int n = 0;
    while ((countBySteps || n < gFirstRows) && sqlite3_step(st) == SQLITE_ROW) {
        if (n < gFirstRows)
            for (int c = 0; c < cols; ++c)
                sqlite3_column_text(st, c);
        ++n;
    }
    sqlite3_finalize(st);
    if (countBySteps)
        return n;
    st = prepare(h, "SELECT count(*) FROM (" + sql + ")");
    n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

// What the user sees after a refresh: the first rows' cells and the row counter.
int windowFirstRows(ListWindow& w)
{
    int chars = w.Label_recodcount->text().size();
    const int rows = std::min(gFirstRows, w.DBGrid1->model()->rowCount());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < w.DBGrid1->columnCount(); ++c)
            chars += w.DBGrid1->cellText(r, c).size();
    return chars;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2) {
        std::fprintf(stderr, "usage: " BENCH_PROGRAM " DATA_DIR [RUNS]\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    bench::useDirectory(dir);
    QStringList shown;
    bench::keepMessages(shown);

    ListWindow w; // at its designed size
    w.show();
    QCoreApplication::processEvents();
    if (!shown.isEmpty()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(shown.join('\n')));
        return 1;
    }
    gFirstRows =
        std::max(1, w.DBGrid1->viewport()->height()
                            / std::max(1, w.DBGrid1->verticalHeader()->defaultSectionSize())
                        + 1);
    {
        db::Query q;
        q.setSql({QStringLiteral("select count(*) from " BENCH_TABLE)});
        q.open();
        const qint64 documents = q.asInteger(q.fieldName(0));
        q.setSql({QStringLiteral("select count(*) from nomen")});
        q.close();
        q.open();
        std::printf("%lld " BENCH_WHAT ", %lld items; the grid shows %d rows\n", documents,
                    q.asInteger(q.fieldName(0)), gFirstRows);
    }

    // The date filter and the sort by the date column, as the user sets them.
    const int dayCol = 4;
    auto range = [&](int mode, const QDate& d1, const QDate& d2) {
        w.CheckBox1->setChecked(true);
        w.ComboBox1->setCurrentIndex(mode);
        w.DateTimePicker1->setDate(d1);
        w.DateTimePicker2->setDate(d2);
        w.Timer1->stop();
    };
    // Clicks the date title until the list is sorted by date the way asked.
    auto byDate = [&](bool desc) {
        for (int i = 0;
             i < 2
             && (w.list()->sortText().contains(QLatin1String(BENCH_DATE_FIELD), Qt::CaseInsensitive)
                     ? w.list()->descending() != desc
                     : true);
             ++i)
            w.list()->titleClick(dayCol);
    };
    struct Case {
        const char* name;
        std::function<void()> set;
        bool target = true; // a date range sorted by date: the 1.5 target applies
    };
    const Case cases[] = {
        {"week, by date",
         [&] {
             range(3, QDate(2025, 8, 4), QDate(2025, 8, 10));
             byDate(false);
         }},
        {"month, by date",
         [&] {
             range(3, QDate(2025, 8, 1), QDate(2025, 8, 31));
             byDate(false);
         }},
        {"month, date desc",
         [&] {
             range(3, QDate(2025, 8, 1), QDate(2025, 8, 31));
             byDate(true);
         }},
        {"quarter, by date",
         [&] {
             range(3, QDate(2025, 4, 1), QDate(2025, 6, 30));
             byDate(false);
         }},
        {"year, by date",
         [&] {
             range(3, QDate(2025, 1, 1), QDate(2025, 12, 31));
             byDate(false);
         }},
        {"from a day on",
         [&] {
             range(1, QDate(2024, 3, 1), QDate(2024, 3, 1));
             byDate(false);
         }},
        // "РАВНО" is no range; shown for the fixed cost of a refresh on a short list.
        {"one day",
         [&] {
             range(0, QDate(2025, 8, 15), QDate(2025, 8, 15));
             byDate(false);
         },
         false},
    };

    sqlite3* raw = rawConnection(dir);
    std::printf("%-18s %8s %10s %15s %15s %7s\n", "case", "rows", "window ms", "sqlite+count ms",
                "sqlite steps ms", "ratio");
    double worst = 0;
    const QByteArray only = qgetenv("BENCH_CASE");
    for (const Case& c : cases) {
        c.set();
        if (!only.isEmpty() && only != c.name)
            continue;
        w.Timer1->stop();
        w.N_updateClick();
        if (!shown.isEmpty() || !w.Query1->isActive()) {
            std::fprintf(stderr, "bench: %s failed: %s\n", c.name, qPrintable(shown.join('\n')));
            return 1;
        }
        const QByteArray translated =
            db::translateSql(w.Query1->sqlText(), db::Database::instance()).toUtf8();
        const int rawRows = rawFirstRowsAndCount(raw, translated, false); // also warms the cache
        const int ourRows = w.Query1->recordCount();
        if (rawRows != ourRows) {
            std::fprintf(stderr, "bench: %s: window %d rows, sqlite %d\n", c.name, ourRows,
                         rawRows);
            return 1;
        }
        // Each run times the window and both raw ways, in a rotating order, so that
        // no side always meets a warmer cache; the best of the runs counts, and the
        // faster raw way is the baseline.
        int seen = 0;
        double ours = 1e300, counted = 1e300, stepped = 1e300;
        for (int i = 0; i < runs; ++i) {
            for (int side = 0; side < 3; ++side) {
                QElapsedTimer t;
                t.start();
                switch ((i + side) % 3) {
                case 0:
                    w.N_updateClick();
                    QCoreApplication::processEvents(); // the grid draws its first rows
                    seen += windowFirstRows(w);
                    ours = std::min(ours, t.nsecsElapsed() / 1e6);
                    break;
                case 1:
                    rawFirstRowsAndCount(raw, translated, false);
                    counted = std::min(counted, t.nsecsElapsed() / 1e6);
                    break;
                default:
                    if (rawFirstRowsAndCount(raw, translated, true) != ourRows) {
                        std::fprintf(stderr, "bench: %s: the raw counts differ\n", c.name);
                        return 1;
                    }
                    stepped = std::min(stepped, t.nsecsElapsed() / 1e6);
                }
            }
        }
        if (qEnvironmentVariableIsSet("BENCH_SPLIT")) {
            const double refreshOnly = bestMs(runs, [&] { w.N_updateClick(); });
            const double paintOnly = bestMs(runs, [&] { w.DBGrid1->viewport()->repaint(); });
            double events = 1e300;
            for (int i = 0; i < runs; ++i) {
                w.N_updateClick();
                QElapsedTimer t;
                t.start();
                QCoreApplication::processEvents();
                events = std::min(events, t.nsecsElapsed() / 1e6);
            }
            std::printf("  events after a refresh %.1f ms\n", events);
            db::Query q;
            q.setSql(w.Query1->sql());
            const double engine = bestMs(runs, [&] {
                q.close();
                q.open();
                for (int r = 0; r < gFirstRows; ++r)
                    for (int f = 0; f < q.fieldCount(); ++f)
                        q.textAt(r, f);
                q.recordCount();
            });
            std::printf("  refresh %.1f ms, repaint %.1f ms, engine query %.1f ms\n", refreshOnly,
                        paintOnly, engine);
        }
        const double rawMs = std::min(counted, stepped);
        const double ratio = rawMs > 0 ? ours / rawMs : 0;
        if (c.target)
            worst = std::max(worst, ratio);
        std::printf("%-18s %8d %10.1f %15.1f %15.1f %7.2f%s\n", c.name, ourRows, ours, counted,
                    stepped, ratio, c.target ? "" : "  (no range: outside the target)");
        if (seen == 0 && ourRows > 0) {
            std::fprintf(stderr, "bench: %s: the grid showed nothing\n", c.name);
            return 1;
        }
    }
    std::printf("worst ratio over the date ranges %.2f (target: 1.5 or less)\n", worst);
    sqlite3_close(raw);
    return worst <= 1.5 ? 0 : 1;
}
