// Times the office balances window's refresh on a generated data directory against
// raw SQLite running the same statement (as the engine translated it) on the same
// files in the same run. Usage: bench_office_bal DATA_DIR [RUNS] [--server ADMIN_CONNINFO]
// On a server (a copy of DATA_DIR in a database of its own) psql runs the statement
// as the engine sends it: its first page from a cursor, and to its end.
#include "balances/office_bal.h"
#include "store/tables.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/pg_engine.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include "../common/pg_side.h"
#include "../common/raw_sqlite.h"
#include "../common/window_side.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <functional>

namespace {


using bench::rawConnection;

// Runs the statement to its last row; returns the number of rows. `first` is
// called at the first row.
int rawRun(sqlite3* h, const QByteArray& sql, const std::function<void()>& first = {})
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
        if (rows++ == 0 && first)
            first();
    }
    sqlite3_finalize(st);
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString server = bench::takeServerArg(argc, argv);
    // psql as the program's connections: no JIT.
    if (!server.isEmpty())
        qputenv("PGOPTIONS", "-c jit=off");
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_office_bal DATA_DIR [RUNS]\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    bench::useDirectory(dir);
    std::unique_ptr<bench::ServerCopy> copy;
    if (!server.isEmpty()) {
        copy = std::make_unique<bench::ServerCopy>(server, dir);
        bench::runPsql(copy->conninfo(), QStringLiteral("ANALYZE;\n"), true);
        db::Database::instance().setServer(copy->conninfo());
    }
    QStringList shown;
    bench::keepMessages(shown);

    QElapsedTimer created;
    created.start();
    TForm_office_bal w;
    const double createMs = created.nsecsElapsed() / 1e6;
    if (!shown.isEmpty()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(shown.join('\n')));
        return 1;
    }
    std::printf("window created (type list, %d types): %.1f ms\n", w.ComboBox1->count(), createMs);
    w.show();

    sqlite3* raw = copy ? nullptr : rawConnection(dir);
    QElapsedTimer clock;
    clock.start();
    // Each change is made once unmeasured (so that the next one is a change again)
    // and timed from the action to the grid's first screen drawn; the count may
    // still run off this thread then. Raw SQLite runs the statement the window
    // shows (translated, sums rounded as the window has them) to its first row and
    // to its end.
    struct Case {
        const char* name;
        std::function<void()> before, act;
    };
    auto typed = [&](QLineEdit* e, const char* text) {
        return Case{nullptr, [e] { e->clear(); }, [e, text] { e->setText(QString::fromUtf8(text)); }};
    };
    std::vector<Case> cases = {
        {"showing", [&] { w.hide(); }, [&] { w.show(); }},
        {"type change", [&] { w.ComboBox1->setCurrentIndex(0); },
         [&] { w.ComboBox1->setCurrentIndex(w.ComboBox1->count() > 1 ? 1 : 0); }},
        {"zeros off", [&] { w.N_show_nul->setChecked(true); w.N_updateClick(); },
         [&] { w.N_show_nul->trigger(); }},
        {"every type", [&] { w.N_show_nul->setChecked(true); w.CheckBox1->setChecked(true); },
         [&] { w.CheckBox1->setChecked(false); }},
    };
    Case office = typed(w.Edit1, "О");
    office.name = "office box: О";
    Case article = typed(w.Edit2, "AB");
    article.name = "article box: AB";
    Case name = typed(w.Edit3, "СТЕКЛ");
    name.name = "name box: СТЕКЛ";
    cases.push_back(office);
    cases.push_back(article);
    cases.push_back(name);

    std::printf("%-18s %9s %10s %12s %12s %9s\n", "change", "rows", "window ms",
                copy ? "psql page" : "sqlite 1st", copy ? "psql all" : "sqlite all", "count ms");
    for (const Case& c : cases) {
        double best = 1e300;
        for (int r = 0; r < runs; ++r) {
            c.before();
            QCoreApplication::processEvents();
            const qint64 t = clock.nsecsElapsed();
            c.act();
            QCoreApplication::processEvents();
            best = std::min(best, (clock.nsecsElapsed() - t) / 1e6);
        }
        if (!shown.isEmpty() || !w.Query1->isActive()) {
            std::fprintf(stderr, "bench: %s failed: %s\n", c.name, qPrintable(shown.join('\n')));
            return 1;
        }
        qint64 t = clock.nsecsElapsed();
        const int ours = w.Query1->recordCount();
        const double countMs = (clock.nsecsElapsed() - t) / 1e6;
        double firstMs = -1, allMs = -1;
        int rawRows = 0;
        if (copy) {
            const QString engine = w.KeptSql().isEmpty()
                                       ? db::roundSums(db::translateSql(w.Query1->sqlText(),
                                                                        db::Database::instance()),
                                                       10000)
                                       : w.KeptSql();
            QStringList names;
            QString insertTable;
            const QString sent = db::pgStatementText(engine, &names, &insertTable, [](const QString& column) {
                for (const char* table : {"nomen", "rashod"}) {
                    const db::FieldDef* f = db::Database::instance().field(QLatin1String(table), column);
                    if (f && (f->type == db::FieldType::String || f->type == db::FieldType::Memo))
                        return true;
                }
                return false;
            });
            allMs = bench::psqlBestMs(copy->conninfo(), sent,
                                      runs, &rawRows);
            // The first page as the program reads it: a cursor and one fetch.
            const QString page = QStringLiteral("BEGIN;\n\\timing on\nDECLARE c NO SCROLL CURSOR FOR %1;\n"
                                                "FETCH FORWARD 256 FROM c;\n\\timing off\nCOMMIT;\n")
                                     .arg(sent);
            QString script;
            for (int r = 0; r < runs; ++r)
                script += page;
            const QString out = bench::runPsql(copy->conninfo(), script, true);
            static const QRegularExpression time(QStringLiteral("Time: ([0-9.]+) ms"));
            QVector<double> ms;
            for (auto it = time.globalMatch(out); it.hasNext();)
                ms << it.next().captured(1).toDouble();
            for (int r = 0; r + 1 < ms.size(); r += 2)
                firstMs = firstMs < 0 ? ms[r] + ms[r + 1] : std::min(firstMs, ms[r] + ms[r + 1]);
        } else {
            const QByteArray translated =
                db::roundSums(db::translateSql(w.Query1->sqlText(), db::Database::instance()), 10000)
                    .toUtf8();
            t = clock.nsecsElapsed();
            rawRows = rawRun(raw, translated, [&] { firstMs = (clock.nsecsElapsed() - t) / 1e6; });
            allMs = (clock.nsecsElapsed() - t) / 1e6;
        }
        if (rawRows != ours) {
            std::fprintf(stderr, "bench: %s: window %d rows, raw side %d\n", c.name, ours, rawRows);
            return 1;
        }
        std::printf("%-18s %9d %10.1f %12.1f %12.1f %9.1f\n", c.name, ours, best, firstMs, allMs,
                    countMs);
        std::fflush(stdout);
    }
    if (raw)
        sqlite3_close(raw);
    return 0;
}
