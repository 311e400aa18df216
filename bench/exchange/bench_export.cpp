// The receipt list's "в Excel" through the window's own menu command, against raw
// SQLite reading the same rows of the same statement (same connection settings and
// functions) while libxlsxwriter writes the same cells with the same workbook
// options. Target: at most 1.5 times. One line per generated data directory, so that
// the growth with the number of receipts shows.
//
//   bench_export [--runs R] DATA_DIR...
//
// Each figure is the best of R runs (at least 10 for lists under 50,000 rows).
#include "../common/raw_sqlite.h"
#include "exchange/export.h"
#include "lists/listwindow.h"
#include "platform/db/query.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "receipts/prihodniki.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void die(const QString& text)
{
    std::fprintf(stderr, "bench_export: %s\n", text.toUtf8().constData());
    std::exit(2);
}

// Days since 30.12.1899 of an ISO date "yyyy-mm-dd": the spreadsheet's serial.
double dateSerial(const unsigned char* s)
{
    const int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    const int m = (s[5] - '0') * 10 + (s[6] - '0');
    const int d = (s[8] - '0') * 10 + (s[9] - '0');
    // Days from the civil date (proleptic Gregorian), then shifted to 1899-12-30.
    const int yy = y - (m <= 2 ? 1 : 0);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int days = era * 146097 + doe - 719468; // since 1970-01-01
    return days + 25569.0;
}

// Raw SQLite and libxlsxwriter: the rows of `sql` read and written as the export
// writes them (numbers as numbers, the date column as dates, texts with every comma
// made a point, empty values left out). Answers the data rows written.
int rawExport(sqlite3* h, const QByteArray& sql, int dateColumn, const QStringList& titles,
              const QString& file)
{
    lxw_workbook_options o = {};
    o.constant_memory = LXW_TRUE;
    o.use_zip64 = LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(QFile::encodeName(file).constData(), &o);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd.mm.yyyy");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Лист1");
    for (int c = 0; c < titles.size(); ++c)
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), titles[c].toUtf8().constData(),
                               nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        die(QString::fromUtf8(sqlite3_errmsg(h)));
    const int cols = sqlite3_column_count(st);
    std::string text;
    lxw_row_t row = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++row;
        for (int c = 0; c < cols; ++c) {
            const lxw_col_t col = static_cast<lxw_col_t>(c);
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
            case SQLITE_FLOAT:
                worksheet_write_number(ws, row, col, sqlite3_column_double(st, c), nullptr);
                break;
            case SQLITE_TEXT: {
                const unsigned char* t = sqlite3_column_text(st, c);
                const int n = sqlite3_column_bytes(st, c);
                if (n == 0)
                    break;
                if (c == dateColumn && n == 10) {
                    worksheet_write_number(ws, row, col, dateSerial(t), date);
                    break;
                }
                text.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
                for (char& ch : text)
                    if (ch == ',')
                        ch = '.';
                worksheet_write_string(ws, row, col, text.c_str(), nullptr);
                break;
            }
            default:
                break;
            }
        }
    }
    sqlite3_finalize(st);
    if (workbook_close(wb) != LXW_NO_ERROR)
        die(QStringLiteral("libxlsxwriter failed"));
    return static_cast<int>(row);
}

QString ms(double v)
{
    return QString::number(v, 'f', 1);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    store::declareTables();
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    int runs = 3;
    QStringList dirs;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else
            dirs << QDir(args[i]).absolutePath();
    }
    if (dirs.isEmpty())
        die(QStringLiteral("usage: bench_export [--runs R] DATA_DIR..."));

    QTemporaryDir tmp;
    if (!tmp.isValid())
        die(QStringLiteral("no temporary directory"));
    // The exports go to the documents folder of a home of their own.
    qputenv("HOME", QFile::encodeName(tmp.filePath("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath("home/.config")));
    QDir().mkpath(tmp.filePath("home"));
    // As if a spreadsheet program showed each file: no message to answer.
    QStringList written;
    sheet::setDesktopOpener([&written](const QString& f) {
        written << f;
        return true;
    });
    QStringList said;
    ui::dlg::setSeam([&said](const ui::dlg::Request& r) {
        said << r.text;
        return ui::dlg::Answer{};
    });

    std::printf("%10s  %14s  %22s  %6s  (ms, best of %d runs, of 10 under 50,000 receipts; "
                "target ratio <= 1.5)\n",
                "receipts", "window export", "raw read + xlsxwriter", "ratio", runs);
    for (const QString& dir : dirs) {
        db::Database::instance().closeAll();
        db::Database::instance().setDirectory(dir);
        QDir::setCurrent(dir);
        double ours = 1e300, raw = 1e300;
        int rows = 0;
        {
            TForm_prihod w; // at its designed size, shown as the user sees it
            w.show();
            w.CheckBox1->setChecked(false); // the whole list
            w.N_updateClick();
            w.Timer1->stop();
            if (!said.isEmpty())
                die(said.join('\n'));
            const QByteArray translated =
                db::translateSql(w.Query1->sqlText(), db::Database::instance()).toUtf8();
            sqlite3* h = bench::rawConnection(dir);
            const QStringList titles = {"id", "артикул", "название", "кол-во",
                                        "дата", "поставщик", "прим"};
            // Small lists are quick and noisy: more runs.
            const int listed = exchange::exportRowCount(*w.Query1);
            const int tries = listed < 50000 ? std::max(runs, 10) : runs;
            for (int r = 0; r < tries; ++r) {
                const QString rawFile = tmp.filePath(QStringLiteral("raw-%1.xlsx").arg(r));
                raw = std::min(raw, bench::bestMs(1, [&] {
                                   rows = rawExport(h, translated, 4, titles, rawFile);
                               }));
                QFile::remove(rawFile);
                // From a fresh list on its first row, as after the user's refresh.
                w.N_updateClick();
                w.Timer1->stop();
                QCoreApplication::processEvents();
                written.clear();
                ours = std::min(ours, bench::bestMs(1, [&] { w.Excel1->trigger(); }));
                if (written.size() != 1 || !said.isEmpty())
                    die(QStringLiteral("the export failed: ") + said.join('\n'));
                if (w.Query1->recNo() != rows - 1 || !w.Query1->eof())
                    die(QStringLiteral("the list was left on row %1 of %2")
                            .arg(w.Query1->recNo())
                            .arg(rows));
                QFile::remove(written.first());
            }
            sqlite3_close(h);
        }
        std::printf("%10d  %14s  %22s  %6.2f\n", rows, qPrintable(ms(ours)), qPrintable(ms(raw)),
                    ours / raw);
        std::fflush(stdout);
    }
    db::Database::instance().closeAll();
    return 0;
}
