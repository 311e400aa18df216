// The item card of an item with 10,000 documents, opened through the item list's
// command "карточка движения", against raw SQLite reading the same rows with their
// running balance (one statement, a window function) on the same files in the same
// run. The documents are added to a copy of the generated directory, which is
// deleted at the end. With --server CONNINFO, the same again on that copy in a new
// database on the server, beside psql reading the rows there.
// Usage: bench_item_card DATA_DIR [RUNS] [DOCS_OF_THE_ITEM] [--server CONNINFO]
#include "app/startup.h"
#include "catalogue/nomen.h"
#include "platform/db/database.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "reports/item_card.h"
#include "store/tables.h"

#include "../common/pg_side.h"
#include "../common/raw_sqlite.h"
#include "../common/window_side.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

namespace {

// Since this ends the process with status 1, the checks below need no else branch: code after a
// check can rely on it having held.
[[noreturn]] void die(const QString& text)
{
    std::fprintf(stderr, "bench: %s\n", qPrintable(text));
    std::exit(1);
}

// Runs SQL that yields no rows, here the transaction's BEGIN and COMMIT. The message SQLite
// allocates in err is not freed, because die ends the process.
void exec(sqlite3* h, const QString& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK)
        die(QString::fromUtf8(err));
}

// Receipts, issues to eight offices, their reports and a few unmarked rows, over
// ten years, so that one item has `count` documents.
void addDocuments(const QString& dir, qint64 item, int count)
{
    sqlite3* h = bench::rawConnection(dir);
    // One transaction holds all the inserts; otherwise each row would be a commit of its own with
    // its own file sync, and preparing 10,000 documents would take far longer.
    exec(h, QStringLiteral("BEGIN"));
    sqlite3_stmt* p = nullptr;
    sqlite3_stmt* r = nullptr;
    // Both statements are prepared once, then bound, stepped and reset for each row. Id is left
    // out, so the tables assign it.
    sqlite3_prepare_v2(h, "INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot) VALUES (?1, ?2, ?3, ?4)",
                       -1, &p, nullptr);
    sqlite3_prepare_v2(h,
                       "INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet) "
                       "VALUES (?1, 'шт', ?2, ?3, ?4, ?5, ?6)",
                       -1, &r, nullptr);
    const QDate start(2015, 1, 1);
    for (int i = 0; i < count; ++i) {
        // The index is spread evenly over 3650 days. With count 10000, i = 5000 gives day 1825 and
        // the last, i = 9999, gives day 3649, so several documents share a day and their order
        // within it matters to the balance.
        const QByteArray day = start.addDays(i * 3650 / count).toString(Qt::ISODate).toUtf8();
        const QByteArray office = QStringLiteral("Отдел %1").arg(i % 8 + 1).toUtf8();
        // The last digit of i picks the kind of document: 0 to 2 a receipt, 3 to 7 an issue marked
        // РАСХОД, 8 a report, 9 a row with no mark. 10,000 documents thus make 3000 receipts, 5000
        // issues, 1000 reports and 1000 unmarked rows.
        if (i % 10 < 3) {
            sqlite3_bind_int64(p, 1, item);
            sqlite3_bind_text(p, 2, day.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(p, 3, 10 + i % 7);
            sqlite3_bind_text(p, 4, "Поставщик", -1, SQLITE_STATIC);
            sqlite3_step(p);
            sqlite3_reset(p);
            continue;
        }
        const int kind = i % 10;
        const char* otchet = kind < 8 ? "РАСХОД" : kind == 8 ? "ОТЧЕТ" : nullptr;
        sqlite3_bind_int64(r, 1, item);
        sqlite3_bind_text(r, 2, day.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(r, 3, kind == 8 ? -2.5 : 3.25);
        // The byte array is a temporary that dies at the end of this statement, so SQLite must
        // take its own copy (SQLITE_TRANSIENT). String literals outlive the statement and can be
        // bound as SQLITE_STATIC.
        sqlite3_bind_text(r, 4, QByteArray::number(i).constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(r, 5, office.constData(), -1, SQLITE_TRANSIENT);
        // A reset keeps the old bindings, so NULL has to be bound explicitly; without it an
        // unmarked row would inherit ОТЧЕТ from the row before.
        if (otchet)
            sqlite3_bind_text(r, 6, otchet, -1, SQLITE_STATIC);
        else
            sqlite3_bind_null(r, 6);
        sqlite3_step(r);
        sqlite3_reset(r);
    }
    // Both statements must be finalized before the close, since sqlite3_close refuses a connection
    // that still has statements.
    sqlite3_finalize(p);
    sqlite3_finalize(r);
    exec(h, QStringLiteral("COMMIT"));
    sqlite3_close(h);
}

// A receipt adds its Kolvo to the balance, an issue marked РАСХОД subtracts it, and other rows of
// rashod count as 0. The first ten added documents bring 10 + 11 + 12 = 33 in and take 5 × 3.25 =
// 16.25 out, leaving 16.75. Src settles the order of a receipt and an issue with the same day and
// id, so the running sum is the same on each run.
const char* kWindowSql =
    "with docs(day, id, src, kolvo, store, party, zakaz, otchet) as ("
    " select DayPR, Id, 0, Kolvo, Kolvo, Ot, NULL, NULL from prihod where Nomen_id=?1"
    " union all"
    " select DayR, Id, 1, Kolvo, case when Otchet='РАСХОД' then -Kolvo else 0 end, Office,"
    "  ZakazN, Otchet from rashod where Nomen_id=?1)"
    " select day, id, src, kolvo, party, zakaz, otchet,"
    "  sum(store) over (order by day, id, src rows unbounded preceding)"
    " from docs order by day, id, src";
// The same rows in the same order, but the last column is the row's own signed amount instead of
// the running sum. Keep the two statements in step: rawCard reads column 7 of either, and main
// compares their results.
const char* kPlainSql =
    "with docs(day, id, src, kolvo, store, party, zakaz, otchet) as ("
    " select DayPR, Id, 0, Kolvo, Kolvo, Ot, NULL, NULL from prihod where Nomen_id=?1"
    " union all"
    " select DayR, Id, 1, Kolvo, case when Otchet='РАСХОД' then -Kolvo else 0 end, Office,"
    "  ZakazN, Otchet from rashod where Nomen_id=?1)"
    " select day, id, src, kolvo, party, zakaz, otchet, store"
    " from docs order by day, id, src";
const char* kHeadSql = "select Artikul, Name, Ostatok from nomen where Id=?1";

// The rows of the card with their running balance, read to the end; returns them.
// `window`: the balance by a window function; otherwise summed here row by row.
int rawCard(sqlite3* h, qint64 item, double* closing, bool window)
{
    // The item's own fields are read inside the timed call too, so the raw figure covers the
    // heading as well as the rows.
    sqlite3_stmt* head = nullptr;
    sqlite3_prepare_v2(h, kHeadSql, -1, &head, nullptr);
    sqlite3_bind_int64(head, 1, item);
    while (sqlite3_step(head) == SQLITE_ROW)
        for (int c = 0; c < 3; ++c)
            sqlite3_column_text(head, c);
    sqlite3_finalize(head);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, window ? kWindowSql : kPlainSql, -1, &st, nullptr) != SQLITE_OK)
        die(QString::fromUtf8(sqlite3_errmsg(h)));
    sqlite3_bind_int64(st, 1, item);
    int rows = 0;
    double balance = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Each value as it is stored: no number made text, as the program does not.
        for (int c = 0; c < 7; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_TEXT)
                sqlite3_column_text(st, c);
            else
                sqlite3_column_double(st, c);
        }
        // Column 7 is already the balance in the window form and only this row's share in the
        // plain one: amounts 10, 11, -3.25 give 10, 21, 17.75 either way. With no rows, *closing
        // keeps the caller's value.
        balance = window ? sqlite3_column_double(st, 7) : balance + sqlite3_column_double(st, 7);
        *closing = balance;
        ++rows;
    }
    sqlite3_finalize(st);
    return rows;
}

// The card through the program, on whatever the engine points at.
struct Timed {
    // Times are the best of the runs, in milliseconds. closing is the card's last balance, which
    // main checks against the raw reading.
    double cardMs = 0, chartMs = 0, loadMs = 0, closing = 0;
    int rows = 0;
};

// The caller must point the database at a directory or server first. Forms are created and
// destroyed here and the connections closed at the end, so main can call this a second time
// against the server.
Timed measure(qint64 item, int runs)
{
    QStringList shown;
    bench::keepMessages(shown);
    CreateForms();
    // The item list shows the one item, current; the card opens and is closed at once.
    Form_nomen->Edit1->setText(QString::number(item));
    // The list has to be refreshed after the filter text is set, because the card command works on
    // the list's current item.
    Form_nomen->n_updateClick();
    QAction* open = Form_nomen->findChild<QAction*>(QStringLiteral("N_card"));
    if (!open)
        die(QStringLiteral("the item list has no command N_card"));
    Timed t;
    // The hook stands in for the user at a modal window: it notes the card's row count and closes
    // the form, so that trigger() returns. Delivering the posted events before closing keeps the
    // work they carry inside the measured time.
    ui::setModalSeam([&](ui::Form* f) {
        QCoreApplication::sendPostedEvents();
        if (f == Form_card)
            t.rows = int(Form_card->card().rows.size());
        f->closeWindow();
    });
    t.cardMs = bench::bestMs(runs, [&] { open->trigger(); });
    // A message during the opening means the card did not open normally, so its time would be
    // worthless.
    if (!shown.isEmpty())
        die(shown.join(QLatin1Char('\n')));
    // The chart's page, built when it is first shown after a reading.
    t.chartMs = bench::bestMs(runs, [&] {
        // Each run reads again so that the chart has to be rebuilt, and goes back to page 0 at the
        // end; otherwise the next run would find page 2 already current and switch nothing. The
        // figure therefore includes a reading, which loadMs gives by itself.
        Form_card->load(item);
        Form_card->PageControl1->setCurrentIndex(2);
        QCoreApplication::sendPostedEvents();
        Form_card->PageControl1->setCurrentIndex(0);
    });
    t.loadMs = bench::bestMs(runs, [&] { Form_card->load(item); });
    // The balance must be taken before DestroyForms, as the card goes with its form.
    t.closing = Form_card->card().closing;
    DestroyForms();
    // The modal hook refers to the local t, so it must be removed before this function returns.
    ui::setModalSeam(nullptr);
    ui::dlg::setSeam(nullptr);
    db::Database::instance().closeAll();
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The server option is taken first because the other arguments are read by their position
    // below.
    const QString server = bench::takeServerArg(argc, argv);
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2)
        die(QStringLiteral(
            "usage: bench_item_card DATA_DIR [RUNS] [DOCS_OF_THE_ITEM] [--server CONNINFO]"));
    const QString source = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // A missing argument gives the default, while zero, a negative number or text that is no
    // number becomes 1, so there is at least one run and one document.
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int count = argc > 3 ? std::max(1, atoi(argv[3])) : 10000;
    const qint64 item = 1;

    // The copy lies beside the source, normally on the same disk, and the documents are added to
    // it alone; the source directory is only read.
    QTemporaryDir scratch(source + QStringLiteral("-card-XXXXXX"));
    if (!scratch.isValid())
        die(QStringLiteral("cannot make a scratch directory beside %1").arg(source));
    for (const QString& f : QDir(source).entryList(QDir::Files))
        if (!QFile::copy(QDir(source).filePath(f), scratch.filePath(f)))
            die(QStringLiteral("cannot copy %1").arg(f));
    const QString dir = scratch.path();
    addDocuments(dir, item, count);

    bench::useDirectory(dir);
    const Timed t = measure(item, runs);

    // The raw connection is opened only after measure has closed the program's own, so the two
    // never compete for the files.
    sqlite3* h = bench::rawConnection(dir);
    int rawRows = 0, plainRows = 0;
    double rawClosing = 0, plainClosing = 0;
    const double windowMs =
        bench::bestMs(runs, [&] { rawRows = rawCard(h, item, &rawClosing, true); });
    const double plainMs =
        bench::bestMs(runs, [&] { plainRows = rawCard(h, item, &plainClosing, false); });
    sqlite3_close(h);
    // The faster of the two raw ways is the mark.
    const double rawMs = std::min(windowMs, plainMs);
    // The closings are compared with a small tolerance because floating-point sums may differ in
    // their last digits when added in another way.
    if (plainRows != rawRows || std::abs(plainClosing - rawClosing) > 1e-6)
        die(QStringLiteral("the two raw ways disagree"));
    // The times are comparable only if both sides read the same data, so a difference in rows or
    // closing balance stops the run before any figure is printed.
    if (rawRows != t.rows || std::abs(rawClosing - t.closing) > 1e-6)
        die(QStringLiteral("the card shows %1 rows ending at %2, raw SQLite %3 ending at %4")
                .arg(t.rows).arg(t.closing).arg(rawRows).arg(rawClosing));

    // The count printed is the rows the card showed, not the number asked for: documents the item
    // already had in the source directory are included.
    std::printf("item card of an item with %d documents (%s), best of %d runs\n", t.rows,
                qPrintable(QDir(source).dirName()), runs);
    std::printf("  %-44s %9.2f ms\n", "card opened by its command (read + show)", t.cardMs);
    std::printf("  %-44s %9.2f ms\n", "raw SQLite: rows, balance by window function", windowMs);
    std::printf("  %-44s %9.2f ms\n", "raw SQLite: rows, balance summed in C", plainMs);
    // The target is only printed, not enforced: 18 ms against a raw 10 ms shows 1.80, and a ratio
    // above 2 still ends with status 0.
    std::printf("  %-44s %9.2f\n", "ratio to the faster raw way (target: <= 2)", t.cardMs / rawMs);
    std::printf("  %-44s %9.2f ms\n", "reading again (F5) alone", t.loadMs);
    std::printf("  %-44s %9.2f ms\n", "reading again and drawing the chart", t.chartMs);
    std::fflush(stdout);

    if (!server.isEmpty()) {
        bench::ServerCopy copy(server, dir);
        db::Database::instance().setServer(copy.conninfo());
        db::Database::instance().connect();
        // The place is read while connected, since measure closes the connections before it
        // returns.
        const QString place = db::Database::instance().serverPlace();
        const Timed s = measure(item, runs);
        // The SQL reaches psql as plain text with nothing bound, so the item number is written
        // over each ?1; item 1 gives "where Id=1".
        const auto onServer = [&](const char* sql) {
            return QString::fromUtf8(sql).replace(QStringLiteral("?1"), QString::number(item));
        };
        int headRows = 0, windowRows = 0, sumRows = 0;
        const double headMs = bench::psqlBestMs(copy.conninfo(), onServer(kHeadSql), runs, &headRows);
        // psql runs the heading query separately, so its time is added to both row queries to
        // match what rawCard measures in one call.
        const double pgWindowMs =
            headMs + bench::psqlBestMs(copy.conninfo(), onServer(kWindowSql), runs, &windowRows);
        const double pgPlainMs =
            headMs + bench::psqlBestMs(copy.conninfo(), onServer(kPlainSql), runs, &sumRows);
        // psql gives only row counts here, so the balance shown on the server is checked against
        // the one the card showed on the local files.
        if (windowRows != s.rows || sumRows != s.rows || std::abs(s.closing - t.closing) > 1e-6)
            die(QStringLiteral("on the server the card shows %1 rows ending at %2, psql %3 rows")
                    .arg(s.rows).arg(s.closing).arg(windowRows));
        std::printf("on the server (%s), beside psql there\n", qPrintable(place));
        std::printf("  %-44s %9.2f ms\n", "card opened by its command (read + show)", s.cardMs);
        std::printf("  %-44s %9.2f ms\n", "psql: rows, balance by window function", pgWindowMs);
        std::printf("  %-44s %9.2f ms\n", "psql: rows, no balance", pgPlainMs);
        std::printf("  %-44s %9.2f\n", "ratio to the faster psql way", s.cardMs / std::min(pgWindowMs, pgPlainMs));
        std::printf("  %-44s %9.2f ms\n", "reading again (F5) alone", s.loadMs);
        std::printf("  %-44s %9.2f ms\n", "reading again and drawing the chart", s.chartMs);
    }
    return 0;
}
