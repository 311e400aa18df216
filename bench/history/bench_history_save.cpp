// A save beside a large change history: a receipt posted through the receipt list's
// "добавить" and its editor's "Записать", and an item's name changed in the item
// editor and saved, each timed from the button to the editor closed with its
// transaction committed.
//
//   bench_history_save DATA_DIR [SAVES] [--server CONNINFO]
//
// On a copy of the directory (and, with BENCH_SERVER or --server, on a database of
// its own made from it) the history is filled to each size of BENCH_HISTORY_SIZES
// (default "0 1000000 10000000" rows) in one statement, then the same saves run in
// turns: with every trigger; with the history's triggers dropped (the raw side: the
// program's settings and functions, no history); with the substring index's
// triggers dropped (on the server its trigram indexes); on a directory also with the
// history's triggers replaced by ones that add a row of constants (the cost of its
// file taking part in the commit, apart from the triggers' work). Each cell is the median of
// SAVES saves (BENCH_SAVES, default 60), with the load average when the size was done.
#include "app/startup.h"
#include "catalogue/nomen.h"
#include "catalogue/nomenEdit.h"
#include "platform/db/database.h"
#include "platform/db/history.h"
#include "platform/db/pg/tables.h"
#include "platform/db/query.h"
#include "platform/db/schema.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "receipts/receipt_commands.h"
#include "store/tables.h"

#include "../common/pg_side.h"
#include "../common/window_side.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

[[noreturn]] void die(const QString& why)
{
    std::fprintf(stderr, "bench_history_save: %s\n", qPrintable(why));
    std::exit(1);
}

enum Variant { All, NoHistory, NoSubstring, FileOnly, kVariants };
const char* const kVariantNames[] = {"all triggers", "no history", "no substring index", "history file only"};

enum Save { Receipt, Item, kSaves };
const char* const kSaveNames[] = {"receipt posted", "item edited"};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 0).toDouble();
}

void rawExec(sqlite3* h, const QString& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK)
        die(QString::fromUtf8(err) + QStringLiteral(" in ") + sql.left(300));
}

QStringList rawColumn(sqlite3* h, const QString& sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        die(QString::fromUtf8(sqlite3_errmsg(h)));
    QStringList out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// The columns of generated history rows numbered `x` from `from` on, spread over
// the three tables and the three kinds as the program writes them, a row every ten
// seconds since 2020. `rows` and `items` bound the ids written.
struct Generated {
    QString moment, who, command, tbl, rowId, kind, field, oldValue, newValue;
};

Generated generated(bool server, qint64 from, qint64 rows, qint64 items)
{
    const QString x = QStringLiteral("(x + %1)").arg(from);
    Generated g;
    g.moment = server ? QStringLiteral("to_char(timestamp '2020-01-01' + %1 * interval '10 seconds', "
                                       "'YYYY-MM-DD HH24:MI:SS')")
                            .arg(x)
                      : QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', 1577836800 + %1 * 10, 'unixepoch')").arg(x);
    g.who = QStringLiteral("'кладовщик' || (%1 % 7) || '@склад'").arg(x);
    g.command = QStringLiteral("CASE %1 % 3 WHEN 0 THEN 'приходники: добавить' WHEN 1 THEN "
                               "'расходники: добавить' ELSE 'номенклатура: редактировать' END")
                    .arg(x);
    g.tbl = QStringLiteral("CASE %1 % 3 WHEN 0 THEN 'prihod' WHEN 1 THEN 'rashod' ELSE 'nomen' END").arg(x);
    g.rowId = QStringLiteral("CASE %1 % 3 WHEN 2 THEN %1 * 7919 % %2 ELSE %1 * 104729 % %3 END + 1")
                  .arg(x)
                  .arg(items)
                  .arg(rows);
    g.kind = QStringLiteral("CASE %1 % 10 WHEN 0 THEN '%2' WHEN 1 THEN '%3' ELSE '%4' END")
                 .arg(x, db::kHistoryInsert, db::kHistoryDelete, db::kHistoryUpdate);
    g.field = QStringLiteral("CASE WHEN %1 % 10 = 0 THEN NULL WHEN %1 % 3 = 2 THEN 'Name' ELSE 'Kolvo' END").arg(x);
    g.oldValue = QStringLiteral("CASE WHEN %1 % 10 = 0 THEN NULL ELSE 'стекло ' || (%1 % 1000) END").arg(x);
    g.newValue = QStringLiteral("CASE WHEN %1 % 10 < 2 THEN NULL ELSE 'стекло ' || (%1 % 997) END").arg(x);
    return g;
}

QString generatedSelect(const Generated& g)
{
    return QStringList{g.moment, g.who, g.command, g.tbl, g.rowId, g.kind, g.field, g.oldValue, g.newValue}.join(
        QStringLiteral(", "));
}

const QString kHistoryColumns =
    QStringLiteral("(Moment, Who, Command, Tbl, Row_id, Kind, Field, Old_value, New_value)");

// Adds `rows` generated rows to the history of a data directory, in one
// transaction, its indexes made again after them.
void fillDirectory(const QString& dir, qint64 have, qint64 rows, qint64 items)
{
    sqlite3* h = nullptr;
    if (sqlite3_open(QDir(dir).filePath(store::schema().fileName(store::kHistory)).toUtf8().constData(), &h)
        != SQLITE_OK)
        die(QStringLiteral("cannot open the history"));
    rawExec(h, QStringLiteral("PRAGMA cache_size=-262144"));
    const QStringList indexes = rawColumn(h, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' "
                                                            "AND tbl_name = 'history' AND sql IS NOT NULL"));
    const QStringList names = rawColumn(h, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' "
                                                          "AND tbl_name = 'history' AND sql IS NOT NULL"));
    rawExec(h, QStringLiteral("BEGIN"));
    for (const QString& n : names)
        rawExec(h, QStringLiteral("DROP INDEX \"%1\"").arg(n));
    rawExec(h, QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                              "INSERT INTO history %2 SELECT %3 FROM c")
                   .arg(rows)
                   .arg(kHistoryColumns, generatedSelect(generated(false, have, 1000000, items))));
    for (const QString& sql : indexes)
        rawExec(h, sql);
    rawExec(h, QStringLiteral("COMMIT"));
    sqlite3_close(h);
}

void fillServer(const QString& conninfo, qint64 have, qint64 rows, qint64 items)
{
    bench::runPsql(conninfo,
                   QStringLiteral("BEGIN;\n"
                                  "CREATE TEMP TABLE bench_defs AS SELECT indexname, indexdef FROM pg_indexes "
                                  "WHERE tablename = 'history' AND indexdef NOT LIKE '%UNIQUE%';\n"
                                  "SELECT format('DROP INDEX %I', indexname) FROM bench_defs \\gexec\n"
                                  "INSERT INTO history %1 SELECT %2 FROM generate_series(1::bigint, %3) AS x;\n"
                                  "SELECT indexdef FROM bench_defs \\gexec\n"
                                  "COMMIT;\nANALYZE history;\n")
                       .arg(QString(kHistoryColumns).toLower(),
                            generatedSelect(generated(true, have, 1000000, items)), QString::number(rows)),
                   true);
}

qint64 count(const QString& sql)
{
    db::Query q;
    q.setSql({sql});
    q.open();
    const qint64 n = q.value(0).toLongLong();
    q.close();
    return n;
}

// Turns the triggers of a variant off and on again, on the program's own connection.
class Triggers {
public:
    Triggers(bool server, const QString& dir) : server_(server)
    {
        if (server_)
            return;
        // The substring index's triggers are stored in the files: their text, to put back.
        for (const db::TableDef& t : store::schema().tables) {
            if (t.journal)
                continue;
            sqlite3* h = nullptr;
            if (sqlite3_open_v2(QDir(dir).filePath(t.fileName).toUtf8().constData(), &h, SQLITE_OPEN_READONLY,
                                nullptr)
                != SQLITE_OK)
                die(QStringLiteral("cannot open ") + t.fileName);
            const QString schema = t.name.toLower() + QStringLiteral("_db.");
            for (const QString& name : db::substringIndexTriggers(t)) {
                QStringList sql = rawColumn(
                    h, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = '%1'").arg(name));
                if (sql.isEmpty())
                    continue; // a table without the index
                sql[0].insert(sql[0].indexOf(name), schema);
                substring_.push_back({QStringLiteral("DROP TRIGGER ") + schema + name, sql[0]});
            }
            sqlite3_close(h);
        }
    }

    void history(bool on)
    {
        db::Database& db = db::Database::instance();
        db.beforeWrite();
        if (server_) {
            if (on) {
                for (const QString& sql : db::pgHistoryStatements(store::schema()))
                    db.execRaw(sql);
            } else {
                for (const db::TableDef& t : store::schema().tables)
                    if (!t.journal)
                        db.execRaw(QStringLiteral("DROP TRIGGER %1_history ON %1").arg(t.name.toLower()));
            }
            return;
        }
        if (on) {
            for (const QString& sql : db::sqliteHistoryTriggers(store::schema()))
                db.execRaw(sql);
        } else {
            for (const db::TableDef& t : store::schema().tables)
                if (!t.journal)
                    for (const char* kind : {"insert", "update", "delete"})
                        db.execRaw(QStringLiteral("DROP TRIGGER temp.mervano_history_%1_%2")
                                       .arg(t.name.toLower(), QLatin1String(kind)));
        }
    }

    void substring(bool on)
    {
        db::Database& db = db::Database::instance();
        db.beforeWrite();
        if (server_) {
            if (on) {
                for (const QString& sql : db::pgSubstringIndexStatements(store::schema()))
                    db.execRaw(sql);
            } else {
                for (const db::TableDef& t : store::schema().tables)
                    for (const QString& f : t.substringFields)
                        db.execRaw(QStringLiteral("DROP INDEX %1_%2_trgm").arg(t.name, f).toLower());
            }
            return;
        }
        for (const auto& [drop, create] : substring_)
            db.execRaw(on ? create : drop);
    }

    // On a data directory: the history's triggers replaced by ones that add a row
    // of constants for each write, so that the history's file takes part in the
    // commit as before while no field is compared or turned into text.
    void fileOnly(bool on)
    {
        db::Database& db = db::Database::instance();
        history(!on);
        db.beforeWrite();
        for (const db::TableDef& t : store::schema().tables) {
            if (t.journal)
                continue;
            for (const char* kind : {"INSERT", "UPDATE", "DELETE"}) {
                const QString name = QStringLiteral("bench_plain_%1_%2").arg(t.name.toLower(), QLatin1String(kind));
                db.execRaw(on ? QStringLiteral("CREATE TEMP TRIGGER %1 AFTER %2 ON %3_db.%3 BEGIN INSERT INTO "
                                               "history (Moment, Who, Command, Tbl, Row_id, Kind) VALUES "
                                               "('2026-01-01 00:00:00', 'bench', 'bench', '%3', 0, '%2'); END")
                                    .arg(name, QLatin1String(kind), t.name.toLower())
                              : QStringLiteral("DROP TRIGGER temp.") + name);
            }
        }
    }

    // A variant's triggers off (`entering`), or back on.
    void variant(Variant v, bool entering)
    {
        if (v == NoHistory)
            history(!entering);
        else if (v == NoSubstring)
            substring(!entering);
        else if (v == FileOnly)
            fileOnly(entering);
    }

private:
    bool server_;
    std::vector<std::pair<QString, QString>> substring_;
};

// The saves through the windows, each timed from its button.
class Saver {
public:
    explicit Saver(qint64 items) : items_(items)
    {
        ui::dlg::setSeam([this](const ui::dlg::Request& r) {
            if (r.text.startsWith(QStringLiteral("Добавить ешё один ПРИХОДник?")))
                return ui::dlg::Answer{--receiptsLeft_ > 0 ? ui::dlg::Ok : ui::dlg::Cancel, {}};
            shown_ << r.text;
            return ui::dlg::Answer{ui::dlg::Cancel, {}};
        });
        ui::setModalSeam([this](ui::Form* f) {
            if (f == Form_nomen)
                pick();
            else if (f == F_prihod_edit)
                saveReceipt();
            else if (f == Form_nonenEdit)
                saveItem();
            else
                shown_ << QStringLiteral("unexpected window ") + f->windowTitle();
        });
    }
    ~Saver()
    {
        ui::setModalSeam(nullptr);
        ui::dlg::setSeam(nullptr);
    }

    // `n` receipts through one "добавить", answering the repeat question.
    std::vector<double> receipts(int n)
    {
        times_.clear();
        receiptsLeft_ = n;
        AddReceipts(*Form_prihod);
        check(n);
        return times_;
    }

    std::vector<double> itemEdits(int n)
    {
        times_.clear();
        for (int i = 0; i < n; ++i) {
            editing_ = nextEdit_++;
            Form_nomen->Edit1->setText(QString::number(editing_));
            Form_nomen->n_updateClick();
            Form_nomen->N_edit->trigger();
        }
        check(n);
        return times_;
    }

private:
    void check(int n)
    {
        if (!shown_.isEmpty())
            die(shown_.join(QLatin1Char('\n')));
        if (int(times_.size()) != n)
            die(QStringLiteral("%1 saves of %2").arg(times_.size()).arg(n));
    }

    // The item picker: the next item, by its id.
    void pick()
    {
        picked_ = picked_ % items_ + 1;
        Form_nomen->Edit1->setText(QString::number(picked_));
        Form_nomen->n_updateClick();
        Form_nomen->Button_ok->click();
    }

    void saveReceipt()
    {
        TF_prihod_edit* e = F_prihod_edit;
        e->DBEdit4->setFocus();
        e->DBEdit4->selectAll();
        type(e->DBEdit4, QStringLiteral("3"));
        timed(e->Button1, e);
    }

    void saveItem()
    {
        TForm_nonenEdit* e = Form_nonenEdit;
        e->DBEdit3->setFocus();
        e->DBEdit3->selectAll();
        type(e->DBEdit3, QStringLiteral("Стекло правленое %1").arg(editing_));
        timed(e->Button2, e);
    }

    // Typed as a user types, a character at a time (Cyrillic too).
    static void type(QWidget* w, const QString& text)
    {
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }

    void timed(QPushButton* b, ui::Form* f)
    {
        QElapsedTimer t;
        t.start();
        b->click();
        times_.push_back(t.nsecsElapsed() / 1e6);
        if (f->isVisible())
            shown_ << QStringLiteral("%1 stayed open").arg(f->objectName());
    }

    qint64 items_;
    qint64 picked_ = 0;
    qint64 nextEdit_ = 1, editing_ = 0;
    int receiptsLeft_ = 0;
    std::vector<double> times_;
    QStringList shown_;
};

struct Row {
    qint64 history = 0;
    double ms[kSaves][kVariants] = {};
    double load = 0;
};

void printTables(const char* engine, const std::vector<Row>& rows, int saves)
{
    for (int s = 0; s < kSaves; ++s) {
        std::printf("\n%s, %s: ms per save, median of %d\n", engine, kSaveNames[s], saves);
        std::printf("%12s %10s %10s %7s %10s %10s %10s %6s\n", "history", "ours", "no hist.", "ratio", "file only",
                    "no subst.", "subst. ms", "load");
        for (const Row& r : rows) {
            const double* m = r.ms[s];
            const QString fileOnly = m[FileOnly] < 0 ? QStringLiteral("-") : QString::number(m[FileOnly], 'f', 2);
            std::printf("%12lld %10.2f %10.2f %7.2f %10s %10.2f %10.2f %6.1f\n", static_cast<long long>(r.history),
                        m[All], m[NoHistory], m[All] / m[NoHistory], qPrintable(fileOnly), m[NoSubstring],
                        m[All] - m[NoSubstring], r.load);
        }
    }
    std::fflush(stdout);
}

// Every variant's saves in turns, the order turned each time, so that a change of
// the machine's load falls on all alike.
Row measure(Triggers& triggers, Saver& saver, int saves, const std::vector<Variant>& turns)
{
    const int rounds = std::min(5, saves);
    std::vector<double> got[kSaves][kVariants];
    auto run = [&](Variant v, int n, bool keep = true) {
        triggers.variant(v, true);
        const qint64 last = count(QStringLiteral("select coalesce(max(Id), 0) from history"));
        const std::vector<double> receipts = saver.receipts(n), items = saver.itemEdits(n);
        const bool noted = count(QStringLiteral("select coalesce(max(Id), 0) from history")) > last;
        triggers.variant(v, false);
        if (noted != (v != NoHistory))
            die(QStringLiteral("%1: the history %2 the saves")
                    .arg(QLatin1String(kVariantNames[v]), noted ? QStringLiteral("noted") : QStringLiteral("missed")));
        if (!keep)
            return;
        got[Receipt][v].insert(got[Receipt][v].end(), receipts.begin(), receipts.end());
        got[Item][v].insert(got[Item][v].end(), items.begin(), items.end());
    };
    // The first saves of a start read the windows' statements and pages in: not counted.
    for (Variant v : turns)
        run(v, 2, false);
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < turns.size(); ++k)
            run(turns[(k + r) % turns.size()], saves / rounds + (r < saves % rounds ? 1 : 0));
    Row row;
    for (int s = 0; s < kSaves; ++s)
        for (int v = 0; v < kVariants; ++v)
            row.ms[s][v] = got[s][v].empty() ? -1 : median(got[s][v]);
    row.load = loadAverage();
    return row;
}

std::vector<qint64> historySizes()
{
    const QString text = qEnvironmentVariable("BENCH_HISTORY_SIZES", QStringLiteral("0 1000000 10000000"));
    std::vector<qint64> out;
    for (const QString& s : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.push_back(s.toLongLong());
    std::sort(out.begin(), out.end());
    return out;
}

void copyDirectory(const QString& from, const QString& to)
{
    for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files))
        if (!f.fileName().startsWith(QLatin1Char('.')) && !QFile::copy(f.filePath(), QDir(to).filePath(f.fileName())))
            die(QStringLiteral("cannot copy ") + f.fileName());
    // Written out before the first save, whose flush would otherwise wait for the copy.
#ifndef _WIN32
    ::sync();
#endif
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString server = bench::takeServerArg(argc, argv);
    QApplication app(argc, argv);
    store::declareTables();
    if (argc < 2)
        die(QStringLiteral("usage: bench_history_save DATA_DIR [SAVES] [--server CONNINFO]"));
    const QString source = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const char* savesText = argc > 2 ? argv[2] : std::getenv("BENCH_SAVES");
    const int saves = savesText ? std::max(1, std::atoi(savesText)) : 60;
    const std::vector<qint64> sizes = historySizes();
    db::Database& db = db::Database::instance();

    // The copy lies beside the directory, on the same disk.
    QTemporaryDir work(QFileInfo(source).absolutePath() + QStringLiteral("/history-save-XXXXXX"));
    if (!work.isValid())
        die(QStringLiteral("no folder for the copy"));
    copyDirectory(source, work.path());
    qint64 items = 0;
    {
        bench::useDirectory(work.path()); // makes the history's file
        items = count(QStringLiteral("select count(*) from nomen"));
        db.closeAll();
    }
    std::printf("%s: %lld items; %d saves of each kind per cell\n", qPrintable(source),
                static_cast<long long>(items), saves);

    std::vector<Row> rows;
    qint64 have = 0;
    for (qint64 size : sizes) {
        if (size > have) {
            QElapsedTimer t;
            t.start();
            fillDirectory(work.path(), have, size - have, items);
            std::printf("history filled to %lld rows in %.1f s\n", static_cast<long long>(size),
                        t.nsecsElapsed() / 1e9);
            have = size;
        }
        bench::useDirectory(work.path());
        QStringList shown;
        CreateForms();
        {
            Triggers triggers(false, work.path());
            Saver saver(items);
            const qint64 before = count(QStringLiteral("select count(*) from history"));
            Row r = measure(triggers, saver, saves, {All, NoHistory, NoSubstring, FileOnly});
            r.history = before;
            rows.push_back(r);
        }
        DestroyForms();
        db.closeAll();
        std::printf("history %lld rows done\n", static_cast<long long>(rows.back().history));
        std::fflush(stdout);
    }
    printTables("data directory", rows, saves);

    if (!server.isEmpty()) {
        // The server's copy starts from the directory as it came, with no history.
        QTemporaryDir fresh(QFileInfo(source).absolutePath() + QStringLiteral("/history-save-XXXXXX"));
        copyDirectory(source, fresh.path());
        bench::ServerCopy copy(server, fresh.path());
        rows.clear();
        have = 0;
        db.setServer(copy.conninfo());
        have = count(QStringLiteral("select count(*) from history"));
        db.closeAll();
        for (qint64 size : sizes) {
            if (size > have) {
                QElapsedTimer t;
                t.start();
                fillServer(copy.conninfo(), have, size - have, items);
                std::printf("server: history filled to %lld rows in %.1f s\n", static_cast<long long>(size),
                            t.nsecsElapsed() / 1e9);
                have = size;
            }
            db.setServer(copy.conninfo());
            CreateForms();
            {
                Triggers triggers(true, {});
                Saver saver(items);
                const qint64 before = count(QStringLiteral("select count(*) from history"));
                Row r = measure(triggers, saver, saves, {All, NoHistory, NoSubstring});
                r.history = before;
                rows.push_back(r);
            }
            DestroyForms();
            db.closeAll();
            std::printf("server: history %lld rows done\n", static_cast<long long>(rows.back().history));
            std::fflush(stdout);
        }
        printTables("server", rows, saves);
    }
    return 0;
}
