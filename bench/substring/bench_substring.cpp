// The filter boxes' fragments through the substring index against the scan: the
// first screen of the item, receipt and issue lists with an article fragment that
// few items have and a name fragment that many have (and an office for the
// issues), as the lists build their statements.
//
//   bench_substring DATA_DIR [RUNS]
//
// The program's side opens the list's query and reads one screen of rows; the raw
// side is SQLite on the same files with the engine's settings and functions,
// stepping one screen of the statement the engine would run without the index (the
// scan). With BENCH_SERVER=CONNINFO the directory is also copied to a database of
// its own there, and the program's first screen with the trigram indexes is timed
// beside the same with the indexes dropped (the server's own scan).
//
// Last, the cost of keeping the index: items and documents inserted in one
// transaction by raw SQLite on copies of the files, with the index's triggers and
// without them.
#include "catalogue/nomen.h"
#include "issues/rashodniki5.h"
#include "lists/listwindow.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/query.h"
#include "platform/db/schema.h"
#include "platform/db/tablefile.h"
#include "receipts/prihodniki.h"
#include "store/tables.h"

#include "../common/pg_side.h"
#include "../common/raw_sqlite.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kScreen = 40; // rows of a list's first screen

[[noreturn]] void die(const QString& why)
{
    std::fprintf(stderr, "bench_substring: %s\n", qPrintable(why));
    std::exit(1);
}

struct Case {
    const char* name;
    lists::ListSpec (*spec)();
    const char* box;
    QString text;
};

QString statement(const Case& c)
{
    const lists::ListSpec spec = c.spec();
    QStringList lines = spec.head;
    lines << lists::buildWhere(spec, {{QString::fromLatin1(c.box), c.text}}, {}) << QStringLiteral(" ");
    return lines.join(QLatin1Char('\n'));
}

// The program's first screen: the list's query opened and a screen of rows read.
int programScreen(const QString& sql)
{
    db::Query q;
    q.setSql(sql.split(QLatin1Char('\n')));
    q.open();
    int n = 0;
    for (; n < kScreen && !q.eof(); ++n) {
        for (int c = 0; c < q.fieldCount(); ++c)
            (void)q.value(c);
        q.next();
    }
    q.close();
    return n;
}

int rawScreen(sqlite3* h, const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, utf8.constData(), int(utf8.size()), &st, nullptr) != SQLITE_OK)
        die(QString::fromUtf8(sqlite3_errmsg(h)));
    int n = 0;
    for (; n < kScreen && sqlite3_step(st) == SQLITE_ROW; ++n)
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            (void)sqlite3_column_text(st, c);
    sqlite3_finalize(st);
    return n;
}

void copyFiles(const QString& from, const QString& to)
{
    for (const QString& t : store::schema().tableNames()) {
        const QString f = store::schema().fileName(t);
        if (!QFile::copy(QDir(from).filePath(f), QDir(to).filePath(f)))
            die(QStringLiteral("cannot copy ") + f);
    }
}

void exec(sqlite3* h, const QString& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK)
        die(QString::fromUtf8(err) + QStringLiteral(" in ") + sql.left(200));
}

// Inserts `items` items and as many receipts and issues in one transaction on a
// copy of the files, with or without the index's triggers; ms.
double insertMs(const QString& dir, int items, bool withIndex, int runs)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir copy;
        copyFiles(dir, copy.path());
        sqlite3* h = bench::rawConnection(copy.path());
        if (!withIndex)
            for (const db::TableDef& t : store::schema().tables)
                for (const QString& trig : db::substringIndexTriggers(t))
                    exec(h, QStringLiteral("DROP TRIGGER %1_db.%2").arg(t.name, trig));
        QElapsedTimer timer;
        timer.start();
        exec(h, QStringLiteral("BEGIN"));
        exec(h, QStringLiteral(
                    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                    "INSERT INTO nomen (Pg, Artikul, Name, Strana, Typ, Ostatok) SELECT 'Стекло и зеркала', "
                    "'NW-' || x, 'Зеркало новое ' || x || ' мм Ёлкин', 'Россия', 'материал', 0 FROM c")
                    .arg(items));
        exec(h, QStringLiteral(
                    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                    "INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot) SELECT x, '2025-01-01', 1, 'ТД Альфа' FROM c")
                    .arg(items));
        exec(h, QStringLiteral(
                    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                    "INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet) SELECT x, "
                    "'обычный', '2025-01-01', 1, 'З-1', 'Отдел продаж', 'РАСХОД' FROM c")
                    .arg(items));
        exec(h, QStringLiteral("COMMIT"));
        best = std::min(best, timer.nsecsElapsed() / 1e6);
        sqlite3_close(h);
    }
    return best;
}

// Fills what is left of the directory's substring indexes, in the steps the
// program takes; whether there was anything to fill.
bool buildIndexes(const QString& dir)
{
    bool any = false;
    for (const db::TableDef& t : store::schema().tables) {
        if (t.substringFields.isEmpty())
            continue;
        db::Database::instance().fields(t.name); // attached, so completed
        db::SubstringIndexBuild build(QDir(dir).filePath(t.fileName), t);
        any = any || build.pending();
        while (build.step(20000)) {
        }
        if (!build.error().isEmpty())
            die(build.error());
    }
    return any;
}

// A copy of the directory as an older version left it: no substring index.
void dropIndexes(const QString& dir)
{
    sqlite3* h = bench::rawConnection(dir);
    for (const db::TableDef& t : store::schema().tables) {
        if (t.substringFields.isEmpty())
            continue;
        for (const QString& trig : db::substringIndexTriggers(t))
            exec(h, QStringLiteral("DROP TRIGGER %1_db.%2").arg(t.name, trig));
        exec(h, QStringLiteral("DROP TABLE %1_db.%2").arg(t.name, db::substringIndexName(t.name)));
    }
    sqlite3_close(h);
}

// The start on an older directory: now the tables open and the first screen is
// read by a scan at once, and the index is filled after, in steps; before, the
// start filled it whole (here by the same statements on another copy) first.
void olderDirectory(const QString& dir, const Case& c)
{
    db::Database& db = db::Database::instance();
    db.closeAll();
    QTemporaryDir now, before;
    copyFiles(dir, now.path());
    copyFiles(dir, before.path());
    dropIndexes(now.path());
    dropIndexes(before.path());

    QElapsedTimer t;
    t.start();
    db.setDirectory(now.path());
    for (const db::TableDef& table : store::schema().tables)
        db.fields(table.name);
    const int rows = programScreen(statement(c));
    const double open = t.nsecsElapsed() / 1e6;
    t.restart();
    buildIndexes(now.path());
    const double build = t.nsecsElapsed() / 1e6;
    db.closeAll();

    // As the start did: each file on a connection of its own, in one transaction.
    t.restart();
    for (const db::TableDef& table : store::schema().tables) {
        if (table.substringFields.isEmpty())
            continue;
        sqlite3* h = nullptr;
        if (sqlite3_open_v2(QDir(before.path()).filePath(table.fileName).toUtf8().constData(), &h,
                            SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK)
            die(QStringLiteral("cannot open ") + table.fileName);
        exec(h, QStringLiteral("BEGIN IMMEDIATE"));
        for (const QString& sql : db::substringIndexStatements(table))
            exec(h, sql);
        exec(h, QStringLiteral("COMMIT"));
        sqlite3_close(h);
    }
    const double whole = t.nsecsElapsed() / 1e6;
    std::printf("older directory, no index: tables open and the first screen of \"%s\" (%d rows) in %.1f ms; "
                "the index then filled in steps in %.0f ms; the start that filled it first took %.0f ms more\n",
                c.name, rows, open, build, whole);
    std::printf("growth\tolder directory, start to first screen\t%.2f\t%.2f\n", open, open + whole);
    std::fflush(stdout);
    db.setDirectory(dir);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2)
        die(QStringLiteral("usage: bench_substring DATA_DIR [RUNS]"));
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const char* runsText = argc > 2 ? argv[2] : std::getenv("BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 5;
    QTemporaryDir scratch;
    QDir::setCurrent(scratch.path());
    db::Database& db = db::Database::instance();

    // A directory of an older version gets its index after the start; the figures
    // below need it whole.
    {
        QElapsedTimer t;
        t.start();
        db.setDirectory(dir);
        if (buildIndexes(dir))
            std::printf("the substring index built first: %.0f ms\n", t.nsecsElapsed() / 1e6);
    }
    QString article, middle;
    {
        db::Query q;
        q.setSql({QStringLiteral("select Artikul from nomen where Id = 1")});
        q.open();
        // Its prefix and the first digits: the ten items 120-129 of that prefix.
        article = q.value(0).toString().section(QLatin1Char('-'), 0, 0) + QStringLiteral("-00012");
        // The first ten thousand items of that prefix: about a thousand at a million,
        // near where the index and the scan cost alike.
        middle = article.left(article.size() - 3);
    }
    const Case cases[] = {
        {"items, article", &TForm_nomen::listSpec, "Edit3", article},
        {"items, name", &TForm_nomen::listSpec, "Edit4", QStringLiteral("СТЕКЛ")},
        {"items, article 0.1%", &TForm_nomen::listSpec, "Edit3", middle},
        {"receipts, article", &TForm_prihod::listSpec, "Edit2", article},
        {"receipts, art. 0.1%", &TForm_prihod::listSpec, "Edit2", middle},
        {"receipts, name", &TForm_prihod::listSpec, "Edit3", QStringLiteral("СТЕКЛ")},
        {"issues, article", &TForm_rashodniki::listSpec, "Edit2", article},
        {"issues, art. 0.1%", &TForm_rashodniki::listSpec, "Edit2", middle},
        {"issues, name", &TForm_rashodniki::listSpec, "Edit3", QStringLiteral("СТЕКЛ")},
        {"issues, office", &TForm_rashodniki::listSpec, "Edit8", QStringLiteral("ПРОДАЖ")},
    };

    sqlite3* raw = bench::rawConnection(dir);
    std::printf("%s, best of %d runs, first screen of %d rows\n", qPrintable(dir), runs, kScreen);
    std::printf("%-20s %6s %10s %10s %7s\n", "case", "rows", "ours ms", "scan ms", "ratio");
    for (const Case& c : cases) {
        const QString sql = statement(c);
        const QString scan = db::translateSql(sql, db, false);
        int rows = programScreen(sql), rawRows = rawScreen(raw, scan);
        if (rows != rawRows)
            die(QStringLiteral("%1: %2 rows against the scan's %3").arg(c.name).arg(rows).arg(rawRows));
        const double ours = bench::bestMs(runs, [&] { programScreen(sql); });
        const double scanMs = bench::bestMs(runs, [&] { rawScreen(raw, scan); });
        std::printf("%-20s %6d %10.2f %10.2f %7.2f\n", c.name, rows, ours, scanMs, ours / scanMs);
        std::printf("growth\t%s\t%.2f\t%.2f\n", c.name, ours, scanMs);
        std::fflush(stdout);
    }
    sqlite3_close(raw);
    olderDirectory(dir, cases[1]);

    if (const char* server = std::getenv("BENCH_SERVER"); server && *server) {
        db.closeAll();
        bench::ServerCopy copy(QString::fromLocal8Bit(server), dir);
        db.setServer(copy.conninfo());
        std::printf("server: %-12s %6s %10s %10s %7s\n", "case", "rows", "index ms", "scan ms", "ratio");
        double indexed[std::size(cases)];
        int rows[std::size(cases)];
        for (size_t i = 0; i < std::size(cases); ++i) {
            const QString sql = statement(cases[i]);
            rows[i] = programScreen(sql);
            indexed[i] = bench::bestMs(runs, [&] { programScreen(sql); });
        }
        for (const db::TableDef& t : store::schema().tables)
            for (const QString& f : t.substringFields)
                db.execRaw(QStringLiteral("DROP INDEX %1_%2_trgm").arg(t.name, f).toLower());
        for (size_t i = 0; i < std::size(cases); ++i) {
            const QString sql = statement(cases[i]);
            if (programScreen(sql) != rows[i])
                die(QStringLiteral("%1: other rows without the index").arg(cases[i].name));
            const double scanMs = bench::bestMs(runs, [&] { programScreen(sql); });
            std::printf("server: %-12s %6d %10.2f %10.2f %7.2f\n", cases[i].name, rows[i], indexed[i], scanMs,
                        indexed[i] / scanMs);
            std::printf("growth\tserver, %s\t%.2f\t%.2f\n", cases[i].name, indexed[i], scanMs);
        }
        db.closeAll();
    }

    if (std::getenv("BENCH_SUBSTRING_WRITES")) {
        const int n = 30000;
        const double with = insertMs(dir, n, true, std::min(runs, 3));
        const double without = insertMs(dir, n, false, std::min(runs, 3));
        std::printf("insert %d items, %d receipts, %d issues in one transaction: %.0f ms with the "
                    "index, %.0f ms without (%.2f)\n",
                    n, n, n, with, without, with / without);
    }
    db.closeAll();
    return 0;
}
