// Times the office balances window's refresh on a generated data directory against
// raw SQLite running the same statement (as the engine translated it) on the same
// files in the same run. Usage: bench_office_bal DATA_DIR [RUNS]
#include "balances/office_bal.h"
#include "store/tables.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include "../common/raw_sqlite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using bench::bestMs;
using bench::rawConnection;

// Runs the statement to its last row; returns the number of rows.
int rawRun(sqlite3* h, const QByteArray& sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench: %s\n", sqlite3_errmsg(h));
        std::exit(1);
    }
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 4; ++c)
            sqlite3_column_text(st, c);
        ++rows;
    }
    sqlite3_finalize(st);
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_office_bal DATA_DIR [RUNS]\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    db::Database::instance().setDirectory(dir);
    QDir::setCurrent(dir);
    QStringList shown;
    ui::dlg::setSeam([&](const ui::dlg::Request& r) {
        shown << r.text;
        return ui::dlg::Answer{};
    });

    QElapsedTimer created;
    created.start();
    TForm_office_bal w;
    const double createMs = created.nsecsElapsed() / 1e6;
    if (!shown.isEmpty()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(shown.join('\n')));
        return 1;
    }
    std::printf("type list at creation: %d types in %.1f ms\n", w.ComboBox1->count(), createMs);
    w.show();

    sqlite3* raw = rawConnection(dir);
    struct Case {
        const char* name;
        std::function<void()> set;
    };
    const Case cases[] = {
        {"first type", [&] { w.CheckBox1->setChecked(true); }},
        {"every type", [&] { w.CheckBox1->setChecked(false); }},
        {"every type, no zeros", [&] { w.N_show_nul->trigger(); }},
        {"<> first type",
         [&] {
             w.N_show_nul->trigger();
             w.CheckBox1->setChecked(true);
             w.ComboBox2->setCurrentIndex(1);
         }},
        {"office filter",
         [&] {
             w.CheckBox1->setChecked(false);
             w.Edit1->setText(QStringLiteral("ОФИС"));
         }},
        {"office+article", [&] { w.Edit2->setText(QStringLiteral("AB")); }},
    };

    // "open ms": the engine's open alone (statement run to its first page), to show
    // how much of the refresh the grid's row count takes.
    std::printf("%-22s %8s %10s %10s %10s %7s\n", "case", "rows", "window ms", "open ms",
                "sqlite ms", "ratio");
    double worst = 0;
    for (const Case& c : cases) {
        c.set();
        if (!shown.isEmpty() || !w.Query1->isActive()) {
            std::fprintf(stderr, "bench: %s failed: %s\n", c.name, qPrintable(shown.join('\n')));
            return 1;
        }
        const QByteArray translated =
            db::translateSql(w.Query1->sqlText(), db::Database::instance()).toUtf8();
        const int rawRows = rawRun(raw, translated); // also warms the page cache
        const int ourRows = w.Query1->recordCount();
        if (rawRows != ourRows) {
            std::fprintf(stderr, "bench: %s: window %d rows, sqlite %d\n", c.name, ourRows,
                         rawRows);
            return 1;
        }
        // The refresh as the user gets it: statement, open, columns, widths, first rows drawn.
        const double ours = bestMs(runs, [&] {
            w.N_updateClick();
            QCoreApplication::processEvents();
        });
        db::Query alone;
        alone.setSql(w.Query1->sql());
        const double openMs = bestMs(runs, [&] { alone.open(); });
        alone.close();
        const double rawMs = bestMs(runs, [&] { rawRun(raw, translated); });
        const double ratio = rawMs > 0 ? ours / rawMs : 0;
        worst = std::max(worst, ratio);
        std::printf("%-22s %8d %10.1f %10.1f %10.1f %7.2f\n", c.name, ourRows, ours, openMs, rawMs,
                    ratio);
    }
    std::printf("worst ratio %.2f (target: 1.5 or less)\n", worst);
    sqlite3_close(raw);
    return 0;
}
