// The stock recount over every listed item against the best raw way on a copy of a
// generated data directory: one scan of the items, the documents summed by item in
// one pass over each table, each balance rounded to four decimals as the recount
// rounds it, a prepared UPDATE of the balances that changed, in one transaction, on
// a connection with the engine's settings.
//
//   bench_recount DATA_DIR [RUNS]
//
// Two cases: balances already right (the recount only reads) and every balance
// wrong (the recount writes each item). The recount runs as the item list runs it:
// the list " select * from nomen " opened and counted as the list window does, the
// item editor bound to the item cursor, the window's caption progress as the user
// sees it (the captions column counts the captions set, the restored one included).
#include "catalogue/group_ops.h"
#include "catalogue/nomenEdit.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "store/tables.h"
#include "text/filters.h"

#include "../common/raw_sqlite.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace {

[[noreturn]] void die(const QString& why)
{
    std::fprintf(stderr, "bench_recount: %s\n", qPrintable(why));
    std::exit(1);
}

// A balance as the recount writes it.
double round4(double v)
{
    return static_cast<double>(RoundToFraction(10000, v));
}

// A connection of its own, attached as the engine attaches the table files.
struct Raw {
    sqlite3* h = nullptr;
    explicit Raw(const QString& dir)
    {
        if (sqlite3_open(":memory:", &h) != SQLITE_OK)
            die(QStringLiteral("sqlite3_open"));
        for (const char* t : {"nomen", "prihod", "rashod"}) {
            const QString file = QDir(dir).filePath(store::schema().fileName(QString::fromLatin1(t)));
            exec(QStringLiteral("ATTACH DATABASE '%1' AS %2_db").arg(file, QString::fromLatin1(t)));
        }
    }
    ~Raw() { sqlite3_close(h); }
    void exec(const QString& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK)
            die(QString::fromUtf8(err) + QStringLiteral(" in ") + sql);
    }
};

// The balances in one statement, two ways; the faster one is the baseline.
const char* const kGrouped = // the documents grouped by item, joined to the items
    "select nomen.Id as id, coalesce(p.s, 0) - coalesce(r.s, 0) as d from nomen"
    " left join (select Nomen_id, sum(Kolvo) s from prihod group by Nomen_id) p"
    " on p.Nomen_id = nomen.Id"
    " left join (select Nomen_id, sum(Kolvo) s from rashod where Otchet = 'РАСХОД'"
    " group by Nomen_id) r on r.Nomen_id = nomen.Id";
const char* const kPerItem = // the two sums per item through the Nomen_id indexes
    "select nomen.Id as id,"
    " coalesce((select sum(Kolvo) from prihod where Nomen_id = nomen.Id), 0)"
    " - coalesce((select sum(Kolvo) from rashod where Nomen_id = nomen.Id"
    " and Otchet = 'РАСХОД'), 0) as d from nomen";

std::unordered_map<qint64, double> rawBalances(const QString& dir, const char* sql, qint64* ms)
{
    QElapsedTimer t;
    t.start();
    Raw raw(dir);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw.h, sql, -1, &st, nullptr) != SQLITE_OK)
        die(QString::fromUtf8(sqlite3_errmsg(raw.h)));
    std::unordered_map<qint64, double> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out[sqlite3_column_int64(st, 0)] = sqlite3_column_double(st, 1);
    sqlite3_finalize(st);
    *ms = t.elapsed();
    return out;
}

// The best raw way, timed from opening the connection to the commit.
qint64 rawRecount(const QString& dir, int* written)
{
    QElapsedTimer t;
    t.start();
    sqlite3* h = bench::rawConnection(dir);
    auto check = [h](int rc) {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
            die(QString::fromUtf8(sqlite3_errmsg(h)));
    };
    check(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr));
    std::vector<std::pair<qint64, double>> items;
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(h, "select id, coalesce(ostatok, 0) from nomen", -1, &st, nullptr));
    while (sqlite3_step(st) == SQLITE_ROW)
        items.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_double(st, 1));
    sqlite3_finalize(st);
    std::unordered_map<qint64, double> sums;
    sums.reserve(items.size());
    for (const auto& [sql, sign] :
         {std::pair{"select nomen_id, kolvo from prihod where kolvo is not null", 1.0},
          std::pair{"select nomen_id, kolvo from rashod where otchet = 'РАСХОД' and kolvo is not null", -1.0}}) {
        std::unordered_map<qint64, double> one;
        one.reserve(items.size());
        check(sqlite3_prepare_v2(h, sql, -1, &st, nullptr));
        while (sqlite3_step(st) == SQLITE_ROW)
            one[sqlite3_column_int64(st, 0)] += sqlite3_column_double(st, 1);
        sqlite3_finalize(st);
        for (const auto& [id, v] : one)
            sums[id] += sign * v; // R first, then R - I
    }
    check(sqlite3_prepare_v2(h, "update nomen set ostatok = ?1 where id = ?2", -1, &st, nullptr));
    *written = 0;
    for (const auto& [id, listed] : items) {
        const auto it = sums.find(id);
        const double d = round4(it == sums.end() ? 0.0 : it->second);
        if (d == listed)
            continue;
        sqlite3_bind_double(st, 1, d);
        sqlite3_bind_int64(st, 2, id);
        check(sqlite3_step(st));
        sqlite3_reset(st);
        ++*written;
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(h);
    return t.elapsed();
}

// How many items' stored balances differ from `want` (empty counts as 0).
int mismatches(const QString& dir, const std::unordered_map<qint64, double>& want)
{
    Raw raw(dir);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.h, "select id, coalesce(ostatok, 0) from nomen", -1, &st, nullptr);
    int bad = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto it = want.find(sqlite3_column_int64(st, 0));
        if (it == want.end() || it->second != sqlite3_column_double(st, 1))
            ++bad;
    }
    sqlite3_finalize(st);
    return bad;
}

struct Run {
    qint64 ms = 0;
    int captions = 0;
};

Run recount(QWidget& window, db::Query& list)
{
    Run run;
    QElapsedTimer t;
    t.start();
    list.setSql({QStringLiteral(" select * from nomen "), QStringLiteral(" where 1=1 "),
                 QStringLiteral(" "), QString(), QStringLiteral(" ")});
    list.open();
    list.startCount();
    QObject::connect(&window, &QWidget::windowTitleChanged, &window, [&run] { ++run.captions; });
    catalogue::GroupRecountStock(list, &window, [&list] {
        list.open();
        list.startCount();
    });
    QObject::disconnect(&window, &QWidget::windowTitleChanged, nullptr, nullptr);
    run.ms = t.elapsed();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2)
        die(QStringLiteral("usage: bench_recount DATA_DIR [RUNS]"));
    const QString source = QString::fromLocal8Bit(argv[1]);
    // RUNS, or BENCH_RUNS from the environment.
    const char* runsText = argc > 2 ? argv[2] : std::getenv("BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 3;

    QTemporaryDir scratch;
    if (!scratch.isValid())
        die(QStringLiteral("no temporary directory"));
    for (const QString& t : store::schema().tableNames()) {
        const QString f = store::schema().fileName(t);
        // A table made when missing (the stocktaking's) is made again by the engine.
        if (!QFile::exists(QDir(source).filePath(f)))
            continue;
        if (!QFile::copy(QDir(source).filePath(f), scratch.filePath(f)))
            die(QStringLiteral("cannot copy %1 from %2").arg(f, source));
    }
    const QString dir = scratch.path();
    QDir::setCurrent(dir); // side files ("SQL.err") go beside the tables
    db::Database::instance().setDirectory(dir);

    qint64 items = 0, docs = 0;
    {
        Raw raw(dir);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw.h,
                           "select (select count(*) from nomen), (select count(*) from prihod) + "
                           "(select count(*) from rashod)",
                           -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) {
            items = sqlite3_column_int64(st, 0);
            docs = sqlite3_column_int64(st, 1);
        }
        sqlite3_finalize(st);
    }
    std::printf("%lld items, %lld documents, best of %d runs\n", items, docs, runs);

    Form_nonenEdit = new TForm_nonenEdit; // its controls follow the item cursor, as in the program
    QWidget window;
    window.setWindowTitle(QStringLiteral("список номенклатуры"));
    window.show();
    db::Query list;

    qint64 rawBest = -1;
    const char* rawForm = "";
    std::unordered_map<qint64, double> want;
    auto measureRaw = [&] {
        for (const auto& [sql, form] :
             {std::pair{kGrouped, "grouped"}, std::pair{kPerItem, "per item"}}) {
            qint64 ms = 0;
            auto balances = rawBalances(dir, sql, &ms);
            if (!want.empty() && balances != want)
                die(QStringLiteral("the two raw statements give different balances"));
            want = std::move(balances);
            if (rawBest < 0 || ms < rawBest) {
                rawBest = ms;
                rawForm = form;
            }
        }
    };

    struct Case {
        const char* name;
        const char* prepare; // raw statement run before each recount
    };
    const Case cases[] = {
        {"balances right", nullptr},
        {"every balance wrong", "update nomen set ostatok = coalesce(ostatok, 0) + 1"},
    };
    std::printf("%-22s %10s %14s %10s %7s %9s\n", "case", "written", "recount ms", "raw ms",
                "ratio", "captions");
    db::Database::instance().closeAll();
    measureRaw(); // the balances the documents give, per item as the program sums them
    for (auto& balance : want)
        balance.second = round4(balance.second);
    auto prepare = [&](const Case& c) {
        db::Database::instance().closeAll(); // the raw connection writes the tables
        Raw raw(dir);
        if (c.prepare) {
            raw.exec(QString::fromLatin1(c.prepare));
        } else {
            // Balances as the documents give them, rounded.
            raw.exec(QStringLiteral("create temp table b (id integer primary key, d real)"));
            raw.exec(QStringLiteral("begin"));
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(raw.h, "insert into temp.b values (?1, ?2)", -1, &st, nullptr);
            for (const auto& [id, d] : want) {
                sqlite3_bind_int64(st, 1, id);
                sqlite3_bind_double(st, 2, d);
                if (sqlite3_step(st) != SQLITE_DONE)
                    die(QString::fromUtf8(sqlite3_errmsg(raw.h)));
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
            raw.exec(QStringLiteral("commit"));
            raw.exec(QStringLiteral("update nomen set ostatok = (select b.d from temp.b "
                                    "where b.id = nomen.id)"));
        }
    };
    double worst = 0;
    for (const Case& c : cases) {
        qint64 best = -1, bestRaw = -1;
        int written = 0, captions = 0;
        for (int i = 0; i < runs; ++i) {
            prepare(c);
            int rawWritten = 0;
            const qint64 rawMs = rawRecount(dir, &rawWritten);
            if (mismatches(dir, want) != 0)
                die(QStringLiteral("%1: the raw recount left balances wrong").arg(QLatin1String(c.name)));
            prepare(c);
            const int before = mismatches(dir, want);
            if (before != rawWritten)
                die(QStringLiteral("%1: raw wrote %2 balances, %3 were wrong")
                        .arg(QLatin1String(c.name)).arg(rawWritten).arg(before));
            const Run r = recount(window, list);
            db::Database::instance().closeAll(); // the engine keeps its exclusive lock otherwise
            const int after = mismatches(dir, want);
            if (after != 0)
                die(QStringLiteral("%1: %2 balances still differ after the recount")
                        .arg(QLatin1String(c.name))
                        .arg(after));
            if (best < 0 || r.ms < best)
                best = r.ms;
            if (bestRaw < 0 || rawMs < bestRaw)
                bestRaw = rawMs;
            written = before;
            captions = r.captions;
        }
        const double ratio = bestRaw > 0 ? double(best) / double(bestRaw) : 0;
        worst = std::max(worst, ratio);
        std::printf("%-22s %10d %14lld %10lld %7.2f %9d\n", c.name, written, best, bestRaw, ratio,
                    captions);
        std::printf("growth\trecount, %s\t%lld\t%lld\n", c.name, best, bestRaw);
        std::fflush(stdout);
    }
    std::printf("raw: one scan of the items, one pass over each document table summing by "
                "item, each balance rounded, a prepared UPDATE of the changed balances\n");
    std::printf("(for reference, one grouped statement alone: %lld ms, %s)\n", rawBest, rawForm);
    std::printf("worst ratio %.2f (target: 2 or less)\n", worst);
    delete Form_nonenEdit;
    Form_nonenEdit = nullptr;
    return 0;
}
