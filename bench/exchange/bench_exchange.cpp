// The spreadsheet import against its raw baseline: a sheet of new items (30,000 by
// default) against the raw way: libzip and pugixml reading the same sheet, then raw
// SQLite, with the program's connection settings, inserting the same rows in one
// transaction (target: at most 3 times). The command must read the workbook, so the
// raw side reads it too; the ratio to the insert alone and each stage of ours are
// printed beside. The export has its own bench (bench_export, through the window).
//
//   bench_exchange [DATA_DIR] [--items M] [--runs R]
//
// Each figure is the best of R runs, 5 by default (BENCH_RUNS in the environment sets R too).
// With DATA_DIR the item table starts as a copy of that directory's (the
// document tables empty: the import does not read them), so that the sizes
// show whether it grows with the table.
#include "exchange/import.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "store/tables.h"

#include "../common/raw_sqlite.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>

#include <pugixml.hpp>
#include <sqlite3.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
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
            worksheet_write_number(ws, lxw_row_t(i), 0, 100000000 + i, nullptr);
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

// The item sheet as the raw side reads it: columns 1 to 9 of each data row as
// UTF-8 texts in the parsed parts, which the sheet keeps.
struct RawSheet {
    std::string sst, ws;
    pugi::xml_document sd, wd;
    std::vector<std::array<std::string_view, 9>> rows;
};

// The plainest read of the workbook: its shared strings and its one sheet unpacked
// with libzip and parsed in place with pugixml, cells placed by their reference,
// the rows taken down to the first with an empty column 1; no checks.
void readRaw(const QString& file, RawSheet* out)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &err);
    if (!z)
        die(QStringLiteral("libzip cannot open %1").arg(file));
    auto part = [z](const char* name) {
        zip_stat_t st;
        zip_file_t* f = zip_stat(z, name, 0, &st) == 0 ? zip_fopen(z, name, 0) : nullptr;
        if (!f)
            die(QStringLiteral("no part %1").arg(QLatin1String(name)));
        std::string buf(size_t(st.size), '\0');
        if (zip_fread(f, buf.data(), st.size) != zip_int64_t(st.size))
            die(QStringLiteral("cannot unpack %1").arg(QLatin1String(name)));
        zip_fclose(f);
        return buf;
    };
    out->sst = part("xl/sharedStrings.xml");
    out->ws = part("xl/worksheets/sheet1.xml");
    zip_close(z);
    if (!out->sd.load_buffer_inplace(out->sst.data(), out->sst.size())
        || !out->wd.load_buffer_inplace(out->ws.data(), out->ws.size()))
        die(QStringLiteral("pugixml cannot parse the sheet"));
    std::vector<std::string_view> shared;
    for (const pugi::xml_node si : out->sd.child("sst").children("si"))
        shared.emplace_back(si.child("t").child_value());
    for (const pugi::xml_node r : out->wd.child("worksheet").child("sheetData").children("row")) {
        if (r.attribute("r").as_int() < 2)
            continue;
        std::array<std::string_view, 9> cells;
        for (const pugi::xml_node c : r.children("c")) {
            int col = 0;
            for (const char* p = c.attribute("r").value(); *p >= 'A' && *p <= 'Z'; ++p)
                col = col * 26 + (*p - 'A' + 1);
            if (col < 1 || col > 9)
                continue;
            const char* v = c.child("v").child_value();
            if (std::strcmp(c.attribute("t").value(), "s") == 0) {
                const size_t i = size_t(std::atol(v));
                cells[size_t(col - 1)] = i < shared.size() ? shared[i] : std::string_view();
            } else {
                cells[size_t(col - 1)] = v;
            }
        }
        if (cells[0].empty())
            break;
        out->rows.push_back(cells);
    }
}

struct RawTimes {
    qint64 read = 0, open = 0, write = 0; // microseconds
    qint64 total() const { return read + open + write; }
};

// Raw SQLite: the rows read into a fresh nomen table in one transaction, on a
// connection with the program's settings (the table files attached, memory map,
// journal, sync, the item table held exclusively), one prepared INSERT.
RawTimes importRaw(const QString& dir, const QString& sheetFile, int items)
{
    RawTimes times;
    QElapsedTimer t;
    t.start();
    RawSheet sheet;
    readRaw(sheetFile, &sheet);
    times.read = t.nsecsElapsed() / 1000;
    if (int(sheet.rows.size()) != items)
        die(QStringLiteral("the raw read found %1 rows").arg(sheet.rows.size()));
    t.restart();
    sqlite3* h = bench::rawConnection(dir);
    run(h, "PRAGMA nomen_db.locking_mode=EXCLUSIVE");
    times.open = t.nsecsElapsed() / 1000;
    t.restart();
    run(h, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        h, "INSERT INTO nomen (Pg, Artikul, Name, Strana, Typ, Notes) VALUES (?,?,?,?,?,?)", -1,
        &st, nullptr);
    // Columns 2, 3, 4, 5, 8 and 9; an empty cell stores NULL.
    constexpr int kColumns[] = {2, 3, 4, 5, 8, 9};
    for (const auto& r : sheet.rows) {
        if (r[0] != "add")
            die(QStringLiteral("the raw read found a key other than add"));
        for (int i = 0; i < 6; ++i) {
            const std::string_view v = r[size_t(kColumns[i] - 1)];
            if (v.empty())
                sqlite3_bind_null(st, i + 1);
            else
                sqlite3_bind_text(st, i + 1, v.data(), int(v.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(st) != SQLITE_DONE)
            die(QStringLiteral("raw insert failed"));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    run(h, "COMMIT");
    times.write = t.nsecsElapsed() / 1000;
    sqlite3_close(h);
    return times;
}

// The program's stages one by one, as the command runs them; microseconds.
struct Stages {
    qint64 open = 0, read = 0, check = 0, plan = 0, write = 0;
};

Stages importStages(const QString& dir, const QString& sheetFile, int items)
{
    db::Database::instance().closeAll();
    db::Database::instance().setDirectory(dir);
    Stages s;
    QElapsedTimer t;
    t.start();
    sheet::Application excel;
    excel.openWorkbook(sheetFile);
    s.open = t.nsecsElapsed() / 1000;
    db::Table& table = store::nomenTable();
    table.open();
    const exchange::ImportLayout layout = exchange::itemLayout(table);
    QSet<qint64> ids;
    {
        db::Query q;
        q.setSql({QStringLiteral("select id from nomen")});
        q.open();
        for (int r = 0;; ++r) {
            const QVariant v = q.valueAt(r, 0);
            if (!v.isValid())
                break;
            ids.insert(v.toLongLong());
        }
    }
    t.restart();
    const std::vector<exchange::SheetRow> rows = exchange::readSheet(excel.openedSheet(), layout);
    s.read = t.nsecsElapsed() / 1000;
    t.restart();
    if (!exchange::checkSheet(rows, layout, ids).empty())
        die(QStringLiteral("the sheet did not pass the check"));
    s.check = t.nsecsElapsed() / 1000;
    t.restart();
    const exchange::ImportPlan plan = exchange::planSheet(rows, layout, ids);
    s.plan = t.nsecsElapsed() / 1000;
    if (int(plan.rows.size()) != items)
        die(QStringLiteral("the plan holds %1 rows").arg(plan.rows.size()));
    t.restart();
    exchange::writePlan(table, layout, plan);
    s.write = t.nsecsElapsed() / 1000;
    db::Database::instance().closeAll();
    return s;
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
    int items = 30000, runs = 5;
    QStringList args = app.arguments().mid(1);
    // A generated data directory: its items are there before the import.
    QString data;
    if (!args.isEmpty() && !args.first().startsWith(QLatin1String("--")))
        data = QDir(args.takeFirst()).absolutePath();
    if (const QByteArray r = qgetenv("BENCH_RUNS"); !r.isEmpty())
        runs = r.toInt();
    for (int i = 0; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == "--items")
            items = v;
        else if (args[i] == "--runs")
            runs = v;
        else
            die(QStringLiteral("usage: bench_exchange [DATA_DIR] [--items M] [--runs R]"));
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
    auto best = [](qint64& kept, qint64 v) { kept = kept < 0 ? v : std::min(kept, v); };
    qint64 bestCommand = -1, bestSkipped = -1;
    qint64 rawRead = -1, rawOpen = -1, rawWrite = -1, rawTotal = -1;
    Stages bestStage{-1, -1, -1, -1, -1};
    const qint64 before = data.isEmpty() ? 0 : count(data, "nomen");
    if (!data.isEmpty())
        say(QStringLiteral("into a table of %1 items (%2)").arg(before).arg(data));
    for (int r = 0; r < runs; ++r) {
        const QString rawDir = tmp.filePath(QStringLiteral("raw-%1").arg(r));
        const QString ourDir = tmp.filePath(QStringLiteral("ours-%1").arg(r));
        const QString stageDir = tmp.filePath(QStringLiteral("stages-%1").arg(r));
        for (const QString& d : {rawDir, ourDir, stageDir}) {
            QDir().mkpath(d);
            makeTables(d);
            if (!data.isEmpty()) {
                const QString f = store::schema().fileName(QStringLiteral("nomen"));
                QFile::remove(QDir(d).filePath(f));
                if (!QFile::copy(QDir(data).filePath(f), QDir(d).filePath(f)))
                    die(QStringLiteral("cannot copy %1 from %2").arg(f, data));
            }
        }
        const RawTimes raw = importRaw(rawDir, sheetFile, items);
        const qint64 ours = importFrom(ourDir, sheetFile);
        const Stages stages = importStages(stageDir, sheetFile, items);
        for (const QString& d : {rawDir, ourDir, stageDir})
            if (count(d, "nomen") != before + items)
                die(QStringLiteral("the import did not store every row"));
        const qint64 skipped = importFrom(ourDir, skippedFile);
        if (count(ourDir, "nomen") != before + items)
            die(QStringLiteral("rows with unknown Ids were stored"));
        best(rawRead, raw.read);
        best(rawOpen, raw.open);
        best(rawWrite, raw.write);
        best(rawTotal, raw.total());
        best(bestCommand, ours);
        best(bestSkipped, skipped);
        best(bestStage.open, stages.open);
        best(bestStage.read, stages.read);
        best(bestStage.check, stages.check);
        best(bestStage.plan, stages.plan);
        best(bestStage.write, stages.write);
    }
    say(QStringLiteral("import of %1 items (the whole command, its dialogs answered at once): %2")
            .arg(items)
            .arg(ms(bestCommand)));
    say(QStringLiteral("  raw: libzip + pugixml reading the sheet %1, opening the connection %2, "
                       "SQLite inserting the rows %3; together %4")
            .arg(ms(rawRead), ms(rawOpen), ms(rawWrite), ms(rawTotal)));
    say(QStringLiteral("  ours by stage: opening the workbook %1, readSheet %2, checkSheet %3, "
                       "planSheet %4, writePlan %5")
            .arg(ms(bestStage.open), ms(bestStage.read), ms(bestStage.check), ms(bestStage.plan),
                 ms(bestStage.write)));
    say(QStringLiteral("  the same sheet keyed with Ids not in the table (read and check, "
                       "nothing written): %1")
            .arg(ms(bestSkipped)));
    say(QStringLiteral("  ratio, whole command / raw read + insert: %1 (target <= 3)")
            .arg(double(bestCommand) / double(rawTotal), 0, 'f', 2));
    say(QStringLiteral("  ratio, whole command / raw insert alone: %1")
            .arg(double(bestCommand) / double(rawWrite), 0, 'f', 2));
    say(QStringLiteral("  ratio, writePlan / raw insert alone: %1")
            .arg(double(bestStage.write) / double(rawWrite), 0, 'f', 2));
    for (const auto& [what, ours, raw] :
         {std::tuple{"import, raw read + insert", bestCommand, rawTotal},
          std::tuple{"import, raw insert alone", bestCommand, rawWrite},
          std::tuple{"import's writePlan, raw insert alone", bestStage.write, rawWrite}})
        std::printf("growth\t%s\t%.1f\t%.1f\n", what, ours / 1000.0, raw / 1000.0);
    return 0;
}
