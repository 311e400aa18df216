// The spreadsheet import against its raw baseline: a sheet of new items (30,000 by
// default) against raw SQLite inserting the same rows in one transaction (target: at
// most 3 times). The export has its own bench (bench_export, through the window).
//
//   bench_exchange [--items M] [--runs R]
//
// Each figure is the best of R runs.
#include "exchange/import.h"
#include "platform/db/database.h"
#include "platform/db/table.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "store/tables.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void say(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void die(const QString& text)
{
    std::fprintf(stderr, "bench_exchange: %s\n", text.toUtf8().constData());
    std::exit(2);
}

sqlite3* openRaw(const QString& file)
{
    sqlite3* h = nullptr;
    if (sqlite3_open(QFile::encodeName(file).constData(), &h) != SQLITE_OK)
        die(QStringLiteral("cannot open %1").arg(file));
    // The settings of the program's own connection.
    sqlite3_exec(h, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr, nullptr,
                 nullptr);
    return h;
}

void run(sqlite3* h, const QString& sql)
{
    char* err = nullptr;
    if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK)
        die(QString::fromUtf8(err) + QStringLiteral(" in ") + sql.left(200));
}

void makeTables(const QString& dir)
{
    for (const QString& t : store::schema().tableNames()) {
        sqlite3* h = openRaw(QDir(dir).filePath(store::schema().fileName(t)));
        for (const QString& s : store::createStatements(t))
            run(h, s);
        run(h, QStringLiteral("PRAGMA user_version=%1").arg(store::kFormatVersion));
        sqlite3_close(h);
    }
}

const char* const kWords[] = {"стекло",      "рама",    "краска, белая", "клей",
                              "уплотнитель", "саморез", "профиль"};

// A sheet of `items` new items in the item export's layout, with shared strings as
// a spreadsheet program saves them.
void writeItemSheet(const QString& file, int items, bool unknownIds = false)
{
    lxw_workbook* wb = workbook_new(QFile::encodeName(file).constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    const char* head[] = {"Id",        "категория", "артикул", "название", "произв.",
                          "Мин. ост.", "Остаток",   "Typ",     "Notes"};
    for (int c = 0; c < 9; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), head[c], nullptr);
    for (int i = 1; i <= items; ++i) {
        const QByteArray art = "N-" + QByteArray::number(i);
        const QByteArray name =
            QByteArray(kWords[i % 7]) + " " + QByteArray::number(i % 977) + " мм";
        if (unknownIds)
            worksheet_write_number(ws, lxw_row_t(i), 0, 1000000 + i, nullptr);
        else
            worksheet_write_string(ws, lxw_row_t(i), 0, "add", nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 1, i % 2 ? "окна" : "двери", nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 2, art.constData(), nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 3, name.constData(), nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 4, "Россия", nullptr);
        worksheet_write_number(ws, lxw_row_t(i), 5, 5, nullptr);
        worksheet_write_number(ws, lxw_row_t(i), 6, 0, nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 7, "материал", nullptr);
        if (i % 4 == 0)
            worksheet_write_string(ws, lxw_row_t(i), 8, "заказывать заранее", nullptr);
    }
    if (workbook_close(wb) != LXW_NO_ERROR)
        die(QStringLiteral("cannot write the item sheet"));
}

// Raw SQLite: the same rows into a fresh nomen table in one transaction.
qint64 insertRaw(const QString& dir, int items)
{
    struct Row {
        QByteArray pg, art, name, notes;
    };
    std::vector<Row> rows;
    for (int i = 1; i <= items; ++i)
        rows.push_back({i % 2 ? "окна" : "двери", "N-" + QByteArray::number(i),
                        QByteArray(kWords[i % 7]) + " " + QByteArray::number(i % 977) + " мм",
                        i % 4 == 0 ? QByteArray("заказывать заранее") : QByteArray()});
    sqlite3* h = openRaw(QDir(dir).filePath("nomen.DB"));
    QElapsedTimer t;
    t.start();
    run(h, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        h, "INSERT INTO nomen (Artikul, Name, Strana, Notes, Typ, Pg) VALUES (?,?,?,?,?,?)", -1,
        &st, nullptr);
    for (const Row& r : rows) {
        sqlite3_bind_text(st, 1, r.art.constData(), int(r.art.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, r.name.constData(), int(r.name.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, "Россия", -1, SQLITE_STATIC);
        if (r.notes.isEmpty())
            sqlite3_bind_null(st, 4);
        else
            sqlite3_bind_text(st, 4, r.notes.constData(), int(r.notes.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 5, "материал", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 6, r.pg.constData(), int(r.pg.size()), SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            die(QStringLiteral("raw insert failed"));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    run(h, "COMMIT");
    const qint64 us = t.nsecsElapsed() / 1000;
    sqlite3_close(h);
    return us;
}

qint64 count(const QString& dir, const char* table)
{
    sqlite3* h = openRaw(QDir(dir).filePath(QString::fromLatin1(table) + ".DB"));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, QByteArray("SELECT count(*) FROM ") + table, -1, &st, nullptr);
    sqlite3_step(st);
    const qint64 n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

QString ms(qint64 us)
{
    return QString::number(us / 1000.0, 'f', 1) + QStringLiteral(" ms");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    store::declareTables();
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    int items = 30000, runs = 3;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == "--items")
            items = v;
        else if (args[i] == "--runs")
            runs = v;
        else
            die(QStringLiteral("usage: bench_exchange [--items M] [--runs R]"));
    }
    if (items <= 0 || runs <= 0)
        die(QStringLiteral("counts must be positive"));

    QTemporaryDir tmp;
    if (!tmp.isValid())
        die(QStringLiteral("no temporary directory"));
    // The exports go to the documents folder of a home of their own.
    qputenv("HOME", QFile::encodeName(tmp.filePath("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath("home/.config")));
    QDir().mkpath(tmp.filePath("home"));
    sheet::setDesktopOpener([](const QString&) { return false; });

    // ---- Import.
    const QString sheetFile = tmp.filePath("items.xlsx");
    const QString skippedFile = tmp.filePath("unknown-ids.xlsx");
    writeItemSheet(sheetFile, items);
    writeItemSheet(skippedFile, items, true);
    // The whole command, its dialogs answered at once; microseconds.
    auto importFrom = [&](const QString& dir, const QString& sheet) {
        db::Database::instance().closeAll();
        db::Database::instance().setDirectory(dir);
        int step = 0;
        ui::dlg::setSeam([&](const ui::dlg::Request& req) {
            ui::dlg::Answer a;
            if (req.kind == ui::dlg::Kind::OpenFile)
                a.text = sheet;
            else if (req.kind == ui::dlg::Kind::Message && !req.text.startsWith(QStringLiteral("Готово!")))
                die(QStringLiteral("the import failed: ") + req.text);
            a.button = ui::dlg::Ok;
            ++step;
            return a;
        });
        QElapsedTimer t;
        t.start();
        const bool ok = exchange::importItems([] {});
        const qint64 us = t.nsecsElapsed() / 1000;
        ui::dlg::setSeam({});
        db::Database::instance().closeAll();
        if (!ok || step != 4)
            die(QStringLiteral("the import did not finish"));
        return us;
    };
    qint64 bestRaw = -1, bestOurs = -1, bestSkipped = -1;
    for (int r = 0; r < runs; ++r) {
        const QString rawDir = tmp.filePath(QStringLiteral("raw-%1").arg(r));
        const QString ourDir = tmp.filePath(QStringLiteral("ours-%1").arg(r));
        QDir().mkpath(rawDir);
        QDir().mkpath(ourDir);
        makeTables(rawDir);
        makeTables(ourDir);
        const qint64 raw = insertRaw(rawDir, items);
        const qint64 ours = importFrom(ourDir, sheetFile);
        if (count(ourDir, "nomen") != items || count(rawDir, "nomen") != items)
            die(QStringLiteral("the import did not store every row"));
        const qint64 skipped = importFrom(ourDir, skippedFile);
        if (count(ourDir, "nomen") != items)
            die(QStringLiteral("rows with unknown Ids were stored"));
        bestRaw = bestRaw < 0 ? raw : std::min(bestRaw, raw);
        bestOurs = bestOurs < 0 ? ours : std::min(bestOurs, ours);
        bestSkipped = bestSkipped < 0 ? skipped : std::min(bestSkipped, skipped);
    }
    const double importRatio = double(bestOurs) / double(bestRaw);
    say(QStringLiteral("import of %1 items: %2, raw SQLite insert %3, ratio %4 (target <= 3)")
            .arg(items)
            .arg(ms(bestOurs), ms(bestRaw))
            .arg(importRatio, 0, 'f', 2));
    say(QStringLiteral(
            "  of which reading and checking the sheet: %1 (the same sheet keyed with Ids not in "
            "the table, so that nothing is written)")
            .arg(ms(bestSkipped)));
    return 0;
}
