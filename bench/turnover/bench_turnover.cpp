// Times the turnover statement through its window (both views, a month and a year,
// the last ones of the data) against raw SQLite running one grouped statement that
// computes the same figures on the same files in the same run, with the engine's
// connection settings. With --server CONNINFO, the same again on a copy of the
// directory in a new database on that server, beside psql running the same grouped
// statement there. Usage: bench_turnover DATA_DIR [RUNS] [--server CONNINFO]
#include "platform/db/database.h"
#include "platform/ui/dialogs.h"
#include "reports/oborot.h"
#include "store/tables.h"

#include "../common/pg_side.h"
#include "../common/raw_sqlite.h" // and SQLite itself, for the raw side
#include "../common/window_side.h"

#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QRadioButton>

#include <cstdio>
#include <cstdlib>

namespace {

using bench::bestMs;

// The raw side: documents grouped by item (and office) with the date index, joined to
// the items; every column read as the window reads it.
const char* kItemsSql =
    "select nomen.Id, nomen.Pg, nomen.Artikul, nomen.Name, nomen.Typ,"
    " p.b, p.i, p.n, r.b, r.i, r.n from nomen_db.nomen nomen"
    " left join (select Nomen_id as id, sum(case when DayPR < ?1 then Kolvo else 0 end) as b,"
    "   sum(case when DayPR < ?1 then 0 else Kolvo end) as i, sum(case when DayPR < ?1 then 0 else "
    "1 end) as n"
    "   from prihod_db.prihod where DayPR >= '0001-01-01' and DayPR <= ?2 group by Nomen_id) p on "
    "p.id = nomen.Id"
    " left join (select Nomen_id as id, sum(case when DayR < ?1 then Kolvo else 0 end) as b,"
    "   sum(case when DayR < ?1 then 0 else Kolvo end) as i, sum(case when DayR < ?1 then 0 else 1 "
    "end) as n"
    "   from rashod_db.rashod where Otchet = 'РАСХОД' and DayR >= '0001-01-01' and DayR <= ?2"
    "   group by Nomen_id) r on r.id = nomen.Id";

const char* kOfficesSql =
    "select r.office, nomen.Id, nomen.Pg, nomen.Artikul, nomen.Name, nomen.Typ, r.b, r.i, r.o, r.n"
    " from nomen_db.nomen nomen join (select coalesce(Office, '') as office, Nomen_id as id,"
    "   sum(case when DayR < ?1 then Kolvo else 0 end) as b,"
    "   sum(case when DayR < ?1 then 0 when Otchet = 'ОТЧЕТ' then 0 else Kolvo end) as i,"
    "   sum(case when DayR < ?1 then 0 when Otchet = 'ОТЧЕТ' then 0 - Kolvo else 0 end) as o,"
    "   sum(case when DayR < ?1 then 0 else 1 end) as n"
    "   from rashod_db.rashod where DayR >= '0001-01-01' and DayR <= ?2"
    "   group by coalesce(Office, ''), Nomen_id) "
    "r"
    " on r.id = nomen.Id";

int rawRun(sqlite3* h, const char* sql, const QDate& from, const QDate& to, int texts)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench: %s\n", sqlite3_errmsg(h));
        std::exit(1);
    }
    const QByteArray a = from.toString(Qt::ISODate).toUtf8(), b = to.toString(Qt::ISODate).toUtf8();
    sqlite3_bind_text(st, 1, a.constData(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, b.constData(), -1, SQLITE_STATIC);
    int rows = 0;
    double sink = 0;
    const int cols = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < cols; ++c) {
            if (c < texts)
                sqlite3_column_text(st, c);
            else
                sink += sqlite3_column_double(st, c);
        }
        ++rows;
    }
    sqlite3_finalize(st);
    return sink == -1 ? -1 : rows;
}

// The raw statements as the server takes them: its tables, the period as literals.
QString serverSql(const char* sql, const QDate& from, const QDate& to)
{
    QString s = QString::fromUtf8(sql);
    for (const char* t : {"nomen_db.", "prihod_db.", "rashod_db."})
        s.remove(QLatin1String(t));
    const auto lit = [](const QDate& d) { return QLatin1Char('\'') + d.toString(Qt::ISODate) + QLatin1Char('\''); };
    return s.replace(QStringLiteral("?1"), lit(from)).replace(QStringLiteral("?2"), lit(to));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString server = bench::takeServerArg(argc, argv);
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_turnover DATA_DIR [RUNS] [--server CONNINFO]\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    bench::useDirectory(dir);
    QStringList shown;
    bench::keepMessages(shown);

    sqlite3* raw = bench::rawConnection(dir);
    // The last month and the last year of the documents.
    QDate last;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, "select max(DayR) from rashod_db.rashod", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            last = QDate::fromString(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                Qt::ISODate);
        sqlite3_finalize(st);
    }
    if (!last.isValid())
        last = QDate::currentDate();
    const QDate monthFrom(last.year(), last.month(), 1);
    const QDate yearFrom = last.addYears(-1).addDays(1);

    TForm_oborot w;
    w.show();
    QApplication::processEvents();

    std::printf("turnover statement on %s (best of %d)\n", qPrintable(dir), runs);
    std::printf("%-9s %-24s %8s %10s %10s %7s\n", "view", "period", "rows", "window ms", "raw ms",
                "ratio");
    struct Case {
        const char* view;
        bool items;
        QDate from;
    };
    const Case cases[] = {{"items", true, monthFrom},
                          {"items", true, yearFrom},
                          {"offices", false, monthFrom},
                          {"offices", false, yearFrom}};
    bool ok = true;
    // The window's best time for a case, its rows in *rows.
    const auto timeWindow = [&](const Case& c, int* rows) {
        (c.items ? w.RadioButton_items : w.RadioButton_offices)->setChecked(true);
        w.DatePicker_from->setDate(c.from);
        w.DatePicker_to->setDate(last);
        return bestMs(runs, [&] {
            if (!w.N_updateClick(true))
                ok = false;
            QApplication::processEvents(); // the first screen painted
            *rows = int(w.result().rows.size());
        });
    };
    // A line of the table, after the rows of the two sides are checked alike.
    const auto report = [&](const Case& c, int rows, double windowMs, const char* side,
                            int sideRows, double sideMs) {
        if (sideRows != rows) {
            std::fprintf(stderr, "bench: the window has %d rows, %s %d\n", rows, side, sideRows);
            ok = false;
        }
        const QString period = c.from.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral("-")
                               + last.toString(QStringLiteral("dd.MM.yyyy"));
        std::printf("%-9s %-24s %8d %10.1f %10.1f %7.2f\n", c.view, qPrintable(period), rows,
                    windowMs, sideMs, windowMs / sideMs);
        std::fflush(stdout);
    };
    for (const Case& c : cases) {
        int rows = 0;
        const double windowMs = timeWindow(c, &rows);
        int rawRows = 0;
        const double rawMs = bestMs(runs, [&] {
            rawRows = rawRun(raw, c.items ? kItemsSql : kOfficesSql, c.from, last, c.items ? 5 : 6);
        });
        report(c, rows, windowMs, "raw SQLite", rawRows, rawMs);
    }
    sqlite3_close(raw);

    if (!server.isEmpty()) {
        bench::ServerCopy copy(server, dir);
        db::Database::instance().closeAll();
        db::Database::instance().setServer(copy.conninfo());
        db::Database::instance().connect();
        std::printf("on the server (%s), beside psql running the grouped statement there\n",
                    qPrintable(db::Database::instance().serverPlace()));
        std::printf("%-9s %-24s %8s %10s %10s %7s\n", "view", "period", "rows", "window ms",
                    "psql ms", "ratio");
        for (const Case& c : cases) {
            int rows = 0;
            const double windowMs = timeWindow(c, &rows);
            int psqlRows = 0;
            const double psqlMs = bench::psqlBestMs(
                copy.conninfo(), serverSql(c.items ? kItemsSql : kOfficesSql, c.from, last), runs,
                &psqlRows);
            report(c, rows, windowMs, "psql", psqlRows, psqlMs);
        }
        db::Database::instance().closeAll();
        db::Database::instance().setServer(QString());
    }
    if (!shown.isEmpty())
        std::fprintf(stderr, "bench: the window said: %s\n", qPrintable(shown.join(u'\n')));
    return ok && shown.isEmpty() ? 0 : 1;
}
