// The exports and imports over a small data directory, with openpyxl as the
// independent reader of what is exported and writer of what is imported.
#include "support/datadir.h"
#include "exchange/cells.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/spreadsheet/workbook_fixture.h"
#include "platform/spreadsheet/workbook_reader.h"
#include "platform/ui/locale.h"
#include "store/tables.h"
#include "support/dialog_script.h"
#include "support/codepages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <sqlite3.h>

namespace {

// Item 3 has hardly more than a name, and receipt 3 and issue 4 point at item 99, which is not in
// nomen. The joined lists therefore hold 2 of the 3 receipts and 3 of the 4 issues, while an
// export of the whole table holds every row. The row counts, sums and record Ids expected
// throughout the tests rest on these rows, so a change here must be followed there.
const QStringList kData = {
    "INSERT INTO nomen (Id, Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg) VALUES "
    "(1, 'A1', 'стекло, синее', 'Россия', 0.5, 10, 'прим, один', 'стекло', 'окна'), "
    "(2, 'B2', 'гвозди', 'Китай', NULL, 3, NULL, 'крепёж', 'метиз'), "
    "(3, 'C3', 'клей', NULL, NULL, NULL, NULL, NULL, NULL)",
    "INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot, Notes) VALUES "
    "(1, 1, '2003-08-05', 2.5, 'ПОСТ', 'прим, с запятой'), (2, 2, '2003-08-06', 3, NULL, NULL), "
    "(3, 99, '2003-08-07', 1, 'X', NULL)",
    "INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet, Notes) VALUES "
    "(1, 1, 'шт', '2003-08-01', 10, NULL, 'ОФИС1', 'РАСХОД', 'выдано, под роспись'), "
    "(2, 2, 'шт', '2003-08-02', 5.5, 'З-1', 'ОФИС2', 'РАСХОД', NULL), "
    "(3, 1, 'шт', '2003-08-03', -4, NULL, 'ОФИС1', 'ОТЧЕТ', 'списано'), "
    "(4, 99, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
};

// The blank lines are slots that a test fills by index. Slot 4 stands between the join condition
// and the ordering, so a filter put there must begin with "and". The join on nomen leaves out
// receipt 3, whose item 99 does not exist.
const QStringList kReceiptList = {" select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, "
                                  "prihod.dayPR , prihod.ot, prihod.notes",
                                  " from prihod, nomen",
                                  " where prihod.nomen_id=nomen.id",
                                  " ",
                                  "  ",
                                  " ",
                                  " order by prihod.id",
                                  " "};

// Slot 6 takes a further condition and slot 9 holds the ordering, and countsTheRowsOfAList_data()
// replaces both by index. Lines must not be added or removed here without moving those indexes.
const QStringList kIssueList = {
    " select rashod.id, nomen.artikul, nomen.name, ",
    "        rashod.typ, rashod.dayR , rashod.kolvo,",
    "        rashod.ZakazN , rashod.office, rashod.otchet, rashod.notes, rashod.nomen_id",
    " from rashod, nomen",
    " where rashod.nomen_id=nomen.id",
    " ",
    " ",
    "  ",
    " ",
    " order by rashod.id",
    " "};

// Grouping the three joined issues gives two rows: office 1 with item A1 has 10 + (-4) = 6, and
// office 2 with item B2 has 5.5.
const QStringList kBalances = {" select rashod.office, nomen.artikul, nomen.name, ",
                               "         sum(rashod.kolvo)",
                               " from rashod, nomen",
                               " where rashod.nomen_id=nomen.id",
                               " group by rashod.office, nomen.artikul, nomen.name",
                               " order by rashod.office"};

// Handed to the dialog script as the expected question, so spelling, capitals, spaces and line
// breaks have to be the program's own.
const QString kItemQuestion =
    QStringLiteral("А Вы точно знаете Что Делаете? \n данная операция может испортить всю Базу!!!");
// stopsWhereTheUserCancels() compares this text whole with what was asked, so its odd spellings
// and double spaces are part of the expected value and must not be tidied here alone.
const QString kDocQuestion =
    QStringLiteral("Данная операция загрузит поправленные док-ы\nиз файла Excell \nЭтот файл ДОЖЕН "
                   "соответствовать структуре "
                   "файла \nполученного при выгрузки в Excell \nесли на месте поля ID поставить "
                   "ADD  \nто запись добавляется... ");
// The closing part of the second question. What precedes it depends on whether a program could
// show the workbook: confirmFor() builds the long form, and
// namesTheSheetReadBesideTheShownWorkbook() the short one.
const QString kConfirm = QStringLiteral("тот ли файл Отрылся? \n внести изменения в  Базу?");

// Writes a workbook with openpyxl from JSON rows: a cell is null, a number, a text,
// {"date": "yyyy-mm-dd"} or {"formula": "=..."}.
const char* kWriteScript = R"PY(
import sys, json, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
for r, row in enumerate(json.loads(sys.argv[2]), start=1):
    for c, v in enumerate(row, start=1):
        if v is None: continue
        if isinstance(v, dict) and "date" in v:
            v = datetime.date.fromisoformat(v["date"])
        elif isinstance(v, dict):
            v = v["formula"]
        ws.cell(row=r, column=c, value=v)
wb.save(sys.argv[1])
)PY";

// The user's correction of an exported table: a quantity, a type and a kind of
// document changed, and a new row keyed ADD.
const char* kEditScript = R"PY(
import sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
for row in ws.iter_rows(min_row=2):
    if row[0].value == 2:
        row[4].value = 7.25
        row[2].value = "на заказ"
    if row[0].value == 3:
        row[7].value = "РАСХОД"
ws.append(["ADD", 2, "шт", datetime.date(2003, 9, 1), 4, None, "ОФИС2", "РАСХОД", "новая, с запятой"])
wb.save(sys.argv[2])
)PY";

} // namespace

// The tests share one database directory, made once in initTestCase(), and init() puts the same
// rows back before each of them, so a test may change the tables freely. What init() does not put
// back are the desktop opener and the environment: a test that replaces either has to restore it
// itself.
class TestExchange : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Stands in for the user's home directory, so that outside Windows the exports land inside the
    // temporary directory and not among real documents.
    QString home_;
    // Paths handed to the desktop opener, in order. Exports and imports both add to it, so a round
    // trip leaves two entries.
    QStringList shown_;
    // Calls of the callback given to an import: expected to be 1 after an import that went
    // through, even with nothing to write, and 0 after a refused or cancelled one.
    int refreshed_ = 0;

    // Only builds the path; nothing is created. Tests share the directory, so a name used twice
    // means the same file.
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

    // Runs raw SQL past the table cursors. The text may hold several statements split by
    // semicolons, as init() passes three deletes at once.
    static void exec(const QString& sql)
    {
        // The database is told of the write before the statement runs, since execRaw() is handed
        // plain SQL by a caller that uses no table object.
        db::Database::instance().beforeWrite();
        db::Database::instance().execRaw(sql);
    }

    // Every row of a table as stored, by Id: NULL, integers, reals and texts told apart.
    static QStringList dump(const QString& table)
    {
        db::Database& d = db::Database::instance();
        db::Statement st =
            d.prepare(QStringLiteral("SELECT * FROM %1 ORDER BY Id").arg(table), true);
        // Ordered by Id, so with the starting data rows.at(0) is record 1 and rows.at(3) is record
        // 4; the tests index the result that way.
        QStringList rows;
        while (st.step()) {
            QStringList cols;
            for (int c = 0; c < st.columnCount(); ++c) {
                const QVariant v = st.columnValue(c);
                switch (v.typeId()) {
                case QMetaType::UnknownType:
                    cols << QStringLiteral("NULL");
                    break;
                case QMetaType::LongLong:
                    cols << QString::number(v.toLongLong());
                    break;
                case QMetaType::Double:
                    // The prefix keeps a real 3 ("r3") apart from an integer 3 ("3"). Seventeen
                    // significant digits tell any two doubles apart, so a quantity that moved by
                    // its last bit would show.
                    cols << QStringLiteral("r") + QString::number(v.toDouble(), 'g', 17);
                    break;
                default:
                    // The quotes keep an empty text ('') apart from NULL and the text '123' apart
                    // from the number 123. Quotes inside a text are not doubled, as the result is
                    // only compared and not run as SQL.
                    cols << QStringLiteral("'%1'").arg(v.toString());
                }
            }
            // Tests cut the Id off with section('|', 0, 0) and take the fields with section('|',
            // 1). The separator is not escaped, so test texts must not contain it where columns
            // are picked out singly.
            rows << cols.join(QLatin1Char('|'));
        }
        return rows;
    }

    // Runs the openpyxl dump script on a workbook and returns its JSON, which holds "rows" and
    // "widths". A failure is only printed as a warning, and output that is no JSON object gives an
    // empty one, so the failure then shows as a wrong row count in the caller.
    static QJsonObject peerDump(const QString& f)
    {
        QString error;
        const QByteArray out = wbfix::python(QString::fromUtf8(wbfix::kDumpScript), {f}, &error);
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return QJsonDocument::fromJson(out).object();
    }

    // Each row is an array of cells and each cell a pair of kind and value, such as ["number",
    // 2.5] or ["empty", null]. Without "rows" the result is an empty array.
    static QJsonArray peerRows(const QJsonObject& d) { return d.value("rows").toArray(); }

    // Passes the rows as JSON to the openpyxl script and returns the path, also when the script
    // failed and only a warning was printed. A null cell is left unwritten but keeps its place:
    // the row [null, 5] writes B and leaves A empty. Callers first skip the test where the peer is
    // not available.
    QString peerWrite(const QString& name, const QJsonArray& rows)
    {
        const QString f = file(name);
        QString error;
        wbfix::python(QString::fromUtf8(kWriteScript),
                      {f, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))},
                      &error);
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return f;
    }

    // The confirmation where no program shows the workbook.
    static QString confirmFor(const QString& f, const QString& sheet, int rows)
    {
        // The row count takes in every data row read, also those later skipped for an unknown Id,
        // but not the header nor anything from the first empty key on. A header with nothing under
        // it gives 0.
        return QStringLiteral("Книга: %1\nЧитается лист \"%2\", строк данных: %3\n\n")
                   .arg(f, sheet)
                   .arg(rows)
               + kConfirm;
    }

    // The last value is a text because the Ids may follow the count: "0" when nothing was skipped,
    // "1 (Id 999)" for one row. The import's message is compared whole with this.
    static QString done(int changed, int unchanged, int added, const QString& skipped)
    {
        return QStringLiteral("Готово!\nОбновлено записей: %1\nЗаписей без изменений: %2\n"
                              "Добавлено записей: %3\n"
                              "Пропущено строк с Id, которого нет в Базе: %4")
            .arg(changed)
            .arg(unchanged)
            .arg(added)
            .arg(skipped);
    }

    // A workbook of one sheet: a header row, then `rows` (one per line, cells split by
    // '|', from column A); a cell "=..." is a formula stored without a value.
    QString stagesBook(const QString& rows)
    {
        // The header row holds a single cell, which is enough because the columns are taken by
        // position and not by their titles.
        QByteArray xml = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Id</t></is></c></row>";
        // Splitting an empty string gives one empty line, not none, and would add an empty row 2.
        // The empty text is therefore treated apart, so that it means a sheet with only its
        // header.
        const QStringList lines = rows.isEmpty() ? QStringList() : rows.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // The header is row 1, so the first line becomes row 2. These are the row numbers that
            // problems and plans are expected to name.
            const QByteArray r = QByteArray::number(i + 2);
            xml += "<row r=\"" + r + "\">";
            const QStringList cells = lines.at(i).split(QLatin1Char('|'));
            for (int c = 0; c < cells.size(); ++c) {
                const QString& t = cells.at(c);
                // Builds a one-letter address, so a line may have at most 26 cells: the third cell
                // of the first line gets 'A' + 2 and row 2, that is C2.
                const QByteArray ref = QByteArray(1, char('A' + c)) + r;
                // The cell gets a formula element and no value element, the form left by programs
                // that write formulas without calculating them. The leading "=" belongs to the
                // test's notation and is cut off.
                if (t.startsWith(QLatin1Char('=')))
                    xml +=
                        "<c r=\"" + ref + "\"><f>" + t.mid(1).toHtmlEscaped().toUtf8() + "</f></c>";
                else if (!t.isEmpty())
                    xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                           + t.toHtmlEscaped().toUtf8() + "</t></is></c>";
            }
            xml += "</row>";
        }
        wbfix::Book b;
        b.sheet = wbfix::sheetXml(xml);
        const QString f = file("stages.xlsx");
        // writeZip() gives an error text, empty on success. A failure is passed on as an empty
        // path, which callers check before going on.
        const QString error = wbfix::writeZip(f, wbfix::bookParts(b));
        return error.isEmpty() ? f : QString();
    }

    // The callback holds this object, which outlives every import run in it. Counting the calls
    // shows both that the refresh came and that it came once.
    std::function<void()> refresh()
    {
        return [this] { ++refreshed_; };
    }

private slots:
    // Runs once before the tests. The directories and the environment come first, then the locale,
    // then the tables, because the later steps and the tests build on them.
    void initTestCase()
    {
        SUPPORT_SKIP_WITHOUT_SERVER();
        QVERIFY(dir_.isValid());
        home_ = file("home");
        QVERIFY(QDir().mkpath(home_));
        // Set before any export asks where the documents folder is. On Windows this has no effect
        // on that folder, which the tests allow for separately.
        qputenv("HOME", QFile::encodeName(home_));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_ + "/.config"));
        // Fixes the decimal comma and the day.month.year dates that the expected texts use,
        // whatever locale the machine running the tests has.
        QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
        QDir().mkpath(file("data"));
        // The helper returns an error text, so the comparison with an empty string prints the
        // reason when making the tables fails.
        QCOMPARE(support::makeTables(file("data"), store::schema().tableNames()), QString());
        db::Database::instance().setDirectory(file("data"));
        // Returning false is the normal state for the tests: the export then tells where the file
        // lies, and the import's second question names path, sheet and row count. Opener calls are
        // recorded in either case.
        sheet::setDesktopOpener([this](const QString& f) {
            shown_ << f;
            return false; // as where no spreadsheet program is installed
        });
    }

    // Qt Test calls this before each test function and again before each data row, so a row cannot
    // see what an earlier row wrote.
    void init()
    {
        // The shared cursors are closed first, so that none stands on a record that the raw
        // deletes below take away.
        for (db::Table* t : {&store::nomenTable(), &store::prihodTable(), &store::rashodTable()})
            t->close();
        // Clears a trigger left behind when writesAllOrNothing() stopped at a failed check before
        // dropping it. The server's syntax needs the table name and SQLite's does not take it.
        exec(support::onServer() ? QStringLiteral("DROP TRIGGER IF EXISTS boom ON rashod")
                                 : QStringLiteral("DROP TRIGGER IF EXISTS boom"));
        // The rows come back with fixed Ids, but what new records are numbered with may have moved
        // on in earlier tests. Tests therefore do not expect a new record to get exactly Id 5.
        exec(QStringLiteral("DELETE FROM nomen; DELETE FROM prihod; DELETE FROM rashod"));
        for (const QString& s : kData)
            exec(s);
        shown_.clear();
        refreshed_ = 0;
    }

    // The connections are closed here, before the destructor of the temporary directory removes
    // the database files.
    void cleanupTestCase() { db::Database::instance().closeAll(); }

    // Values into cells and cells into texts: numbers and dates keep what their
    // texts show, so that an exported sheet reads back to the same texts.
    void convertsValuesBothWays()
    {
        using db::FieldType;
        // As a double the sum is 0.30000000000000004. The cell is to hold 0.3, the number its text
        // shows, so that reading the sheet back does not count as a change.
        QCOMPARE(exchange::exportValue(0.1 + 0.2, FieldType::Float, true), QVariant(0.3));
        // Whole numbers leave as doubles too, the one number type a spreadsheet cell has.
        QCOMPARE(exchange::exportValue(qint64(5), FieldType::AutoInc, true), QVariant(5.0));
        QCOMPARE(exchange::exportValue(-1e-7, FieldType::Float, false), QVariant(-1e-7));
        QCOMPARE(exchange::exportValue(QStringLiteral("2003-08-05"), FieldType::Date, true),
                 QVariant(QDate(2003, 8, 5)));
        // The spreadsheet's day count starts with 1900, so an earlier day cannot be a date cell
        // and goes out as text in the day.month.year form.
        QCOMPARE(exchange::exportValue(QStringLiteral("1899-12-31"), FieldType::Date, true),
                 QVariant(QStringLiteral("31.12.1899")));
        // The last argument turns commas in texts into points. The next check passes false and
        // keeps the comma.
        QCOMPARE(exchange::exportValue(QStringLiteral("a,b"), FieldType::Memo, true),
                 QVariant(QStringLiteral("a.b")));
        QCOMPARE(exchange::exportValue(QStringLiteral("a,b"), FieldType::String, false),
                 QVariant(QStringLiteral("a,b")));
        QCOMPARE(exchange::exportValue(QStringLiteral("12,5"), FieldType::Float, true),
                 QVariant(QStringLiteral("12.5"))); // a text stored in a number field stays a text
        // A NULL stays an empty value and does not become 0 or an empty text.
        QCOMPARE(exchange::exportValue(QVariant(), FieldType::Float, true), QVariant());

        // The texts an import reads from cells: a fraction gets the decimal comma, and a whole
        // number has no fraction, so that a key cell of 12.0 reads as "12".
        QCOMPARE(exchange::cellText(2.5), QStringLiteral("2,5"));
        QCOMPARE(exchange::cellText(12.0), QStringLiteral("12"));
        // Compared with the program's own number formatting, not with a fixed text, so the import
        // follows whatever form the tables show for negative and very large numbers.
        QCOMPARE(exchange::cellText(-4.0), db::formatFloat(-4));
        QCOMPARE(exchange::cellText(1e20), db::formatFloat(1e20));
        QCOMPARE(exchange::cellText(QDate(2003, 8, 5)), QStringLiteral("05.08.2003"));
        QCOMPARE(exchange::cellText(QDateTime(QDate(2003, 8, 5), QTime(10, 30))),
                 QStringLiteral("05.08.2003 10:30:00"));
        QCOMPARE(exchange::cellText(QTime(6, 0)), QStringLiteral("06:00:00"));
        QCOMPARE(exchange::cellText(true), QStringLiteral("True"));
        // Blanks are not trimmed at this stage. Whether they matter is decided later by the kind
        // of field they are meant for.
        QCOMPARE(exchange::cellText(QStringLiteral("  ")), QStringLiteral("  "));
        QCOMPARE(exchange::cellText(QVariant()), QString());
    }

    // The receipt list: header, data rows in the list's order, commas of the texts
    // made points, numbers and dates as the spreadsheet's own; the list ends on its
    // last row; every export is a new file.
    void exportsTheReceiptList()
    {
        // The query is opened by the caller, and the export walks this same cursor to its end,
        // which is why its position is checked afterwards.
        db::Query q;
        q.setSql(kReceiptList);
        q.open();
        QList<int> progress;
        test::DialogScript dialogs;
        const QString f = exchange::exportReceipts(q, [&](int rows) { progress << rows; });
        QVERIFY(!f.isEmpty());
        // Nothing could show it: the user is told where it is.
        QCOMPARE(dialogs.messages(),
                 QStringList{"Программа для просмотра книг Excel не найдена.\nКнига сохранена в "
                             "файл:\n"
                             + QDir::toNativeSeparators(f)});
        // Windows keeps the user's documents where the system says, whatever HOME does.
        const QString docs =
            support::kWindows ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                              : home_ + "/Documents";
        QCOMPARE(QFileInfo(f).absolutePath(), docs + "/mervano");
        QCOMPARE(exchange::exportFolder(), docs + "/mervano");
        // The opener was called once, although it returned false: the export tries to show the
        // file first and gives the message only after that fails.
        QCOMPARE(shown_, QStringList{f});
        // Positions count from 0, so the last of the two rows is 1.
        QCOMPARE(q.recNo(), 1);
        QVERIFY(q.eof());
        QVERIFY(progress.isEmpty()); // reported every thousand rows only

        // Placed after the checks that need no openpyxl, so those still run where the peer is not
        // available. Other tests put the skip as late as they can for the same effect.
        WBFIX_SKIP_WITHOUT_PEER();
        const QJsonObject d = peerDump(f);
        const QJsonArray rows = peerRows(d);
        QCOMPARE(rows.size(), 3); // the receipt of a missing item is not in the list
        QCOMPARE(rows.at(0).toArray(),
                 (QJsonArray{QJsonArray{"text", "id"}, QJsonArray{"text", "артикул"},
                             QJsonArray{"text", "название"}, QJsonArray{"text", "кол-во"},
                             QJsonArray{"text", "дата"}, QJsonArray{"text", "поставщик"},
                             QJsonArray{"text", "прим"}}));
        // The item name is stored with a comma and leaves with a point, as does the note. The day
        // arrives as a real date cell, which openpyxl gives with a midnight time.
        QCOMPARE(rows.at(1).toArray(),
                 (QJsonArray{QJsonArray{"number", 1}, QJsonArray{"text", "A1"},
                             QJsonArray{"text", "стекло. синее"}, QJsonArray{"number", 2.5},
                             QJsonArray{"date", "2003-08-05T00:00:00"}, QJsonArray{"text", "ПОСТ"},
                             QJsonArray{"text", "прим. с запятой"}}));
        // The second receipt has no supplier: NULL becomes a cell without a value, not an empty
        // text.
        QCOMPARE(rows.at(2).toArray().at(5), (QJsonArray{"empty", QJsonValue()}));
        // This list sets no column widths, unlike the export of the balances.
        QVERIFY(d.value("widths").toObject().isEmpty());

        // Where a program shows it, nothing more is said.
        sheet::setDesktopOpener([this](const QString& shown) {
            shown_ << shown;
            return true;
        });
        // Forgets the first export's message, so that the check below sees only what the second
        // one says.
        dialogs.clear();
        const QString again = exchange::exportReceipts(q);
        // Put back before the checks below, because a failed check returns from the function at
        // once and init() would leave the changed opener to the following tests.
        sheet::setDesktopOpener([this](const QString& shown) {
            shown_ << shown;
            return false;
        });
        QVERIFY(!again.isEmpty());
        // The second export must not write over the first, which the user may still have open; the
        // last check shows that the first file still has its content.
        QVERIFY(again != f);
        QVERIFY(dialogs.messages().isEmpty());
        QVERIFY(QFileInfo(f).size() > 0);
    }

    // With no rows the export still gives a workbook holding the seven column titles, and leaves
    // the cursor at position -1 and at its end.
    void exportsAnEmptyListAsItsHeader()
    {
        db::Query q;
        QStringList sql = kReceiptList;
        // Fills the filter slot with a condition that none of the starting quantities meets.
        sql[4] = QStringLiteral("  and prihod.kolvo > 1000");
        q.setSql(sql);
        q.open();
        WBFIX_SKIP_WITHOUT_PEER();
        const QJsonArray rows = peerRows(peerDump(exchange::exportReceipts(q)));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toArray().size(), 7);
        QCOMPARE(q.recNo(), -1);
        QVERIFY(q.eof());
    }

    // The total of the progress window: the list's statement counted on its own,
    // whatever it sorts, groups or leaves out.
    void countsTheRowsOfAList_data()
    {
        QTest::addColumn<QStringList>("sql");
        QTest::addColumn<int>("rows");
        QStringList fromDay = kReceiptList;
        // The day is written day first, while the table stores 2003-08-06. Compared as plain text,
        // "2003-..." would be above "06..." for both receipts. The expected count of 1 shows that
        // the literal is taken as a date.
        fromDay[4] = QStringLiteral("  and prihod.dayPR >= '06.08.2003'");
        QStringList none = kReceiptList;
        none[4] = QStringLiteral("  and prihod.kolvo > 1000");
        QStringList byDateDesc = kIssueList;
        // Slot 9 holds the ordering, which must not disturb the count.
        byDateDesc[9] = QStringLiteral(" order by rashod.dayR desc");
        QStringList named = kIssueList;
        // The stored name is in lower case and the pattern in capitals, so the count of 2 (issues
        // 1 and 3, both of item 1) needs an Upper() that handles Cyrillic letters.
        named[6] = QStringLiteral("  and Upper(nomen.name) like '%СТЕКЛО%'");
        QTest::newRow("receipts of known items") << kReceiptList << 2;
        QTest::newRow("from a day on") << fromDay << 1;
        QTest::newRow("none") << none << 0;
        QTest::newRow("issues by date, descending") << byDateDesc << 3;
        QTest::newRow("upper like") << named << 2;
        // Counts the groups, not the three issues that went into them.
        QTest::newRow("grouped balances") << kBalances << 2;
    }

    void countsTheRowsOfAList()
    {
        QFETCH(QStringList, sql);
        QFETCH(int, rows);
        db::Query q;
        q.setSql(sql);
        q.open();
        // Compared both with the expected number and with the query's own count.
        QCOMPARE(exchange::exportRowCount(q), rows);
        QCOMPARE(q.recordCount(), rows);
        q.close();
        // A closed query counts as 0 rows and is not opened for the purpose.
        QCOMPARE(exchange::exportRowCount(q), 0);
    }

    // The items keep their commas; their columns stand in the grid's order.
    void exportsTheItemList()
    {
        db::Query q;
        // Selects whole records without a join, so item 3, which is empty but for two fields, is
        // exported as well: three rows and the header.
        q.setSql({QStringLiteral(" select * from nomen "), QStringLiteral(" where 1=1 "),
                  QStringLiteral(" "), QStringLiteral(" order by Id"), QStringLiteral(" ")});
        q.open();
        WBFIX_SKIP_WITHOUT_PEER();
        const QJsonArray rows = peerRows(peerDump(exchange::exportItems(q)));
        QCOMPARE(rows.size(), 4);
        QStringList header;
        for (const QJsonValue& c : rows.at(0).toArray())
            header << c.toArray().at(1).toString();
        // The export sets its own column order: the category (Pg), last in the insert of the
        // starting data, is the second column here. importsItems() writes its sheet in this same
        // order.
        QCOMPARE(header, (QStringList{"Id", "категория", "артикул", "название", "произв.",
                                      "Мин. ост.", "Остаток", "Typ", "Notes"}));
        // The commas in the name and the note are kept here, unlike in the receipt list, because
        // this sheet may come back through the item import.
        QCOMPARE(rows.at(1).toArray(),
                 (QJsonArray{QJsonArray{"number", 1}, QJsonArray{"text", "окна"},
                             QJsonArray{"text", "A1"}, QJsonArray{"text", "стекло, синее"},
                             QJsonArray{"text", "Россия"}, QJsonArray{"number", 0.5},
                             QJsonArray{"number", 10}, QJsonArray{"text", "стекло"},
                             QJsonArray{"text", "прим, один"}}));
        // The export stops on the last of the three items, position 2.
        QCOMPARE(q.recNo(), 2);
    }

    // The issue of the missing item 99 falls out of the join, which leaves three rows and the
    // header.
    void exportsTheIssueList()
    {
        db::Query q;
        q.setSql(kIssueList);
        q.open();
        WBFIX_SKIP_WITHOUT_PEER();
        const QJsonArray rows = peerRows(peerDump(exchange::exportIssues(q)));
        QCOMPARE(rows.size(), 4);
        QStringList header;
        for (const QJsonValue& c : rows.at(0).toArray())
            header << c.toArray().at(1).toString();
        QCOMPARE(header, (QStringList{"id", "артикул", "наименование", "тип", "дата", "кол-во",
                                      "заказ №", "отдел", "документ", "примечания", "nomen_id"}));
        const QJsonArray first = rows.at(1).toArray();
        // Commas become points here as in the receipt list. This sheet is for reading; the one
        // meant for correction and import comes from exportRashodTable().
        QCOMPARE(first.at(2), (QJsonArray{"text", "стекло. синее"}));
        QCOMPARE(first.at(9), (QJsonArray{"text", "выдано. под роспись"}));
        QCOMPARE(first.at(10), (QJsonArray{"number", 1}));
        // A returned quantity stays a negative number and does not turn into text.
        QCOMPARE(rows.at(3).toArray().at(5), (QJsonArray{"number", -4}));
    }

    // Also checks the column widths, which only this export sets.
    void exportsTheBalancesWithFittedColumns()
    {
        db::Query q;
        q.setSql(kBalances);
        q.open();
        WBFIX_SKIP_WITHOUT_PEER();
        const QJsonObject d = peerDump(exchange::exportOfficeBalances(q));
        const QJsonArray rows = peerRows(d);
        QCOMPARE(rows.at(0).toArray(),
                 (QJsonArray{QJsonArray{"text", "отдел"}, QJsonArray{"text", "артикул"},
                             QJsonArray{"text", "нименование"}, QJsonArray{"text", "на балансе"}}));
        // Issues 1 and 3 belong to the same office and item: 10 - 4 = 6.
        QCOMPARE(rows.at(1).toArray().at(3), (QJsonArray{"number", 6}));
        const QJsonObject widths = d.value("widths").toObject();
        QCOMPARE(widths.keys(), (QStringList{"A", "B", "C", "D"}));
        // The longest name has 13 characters, so its column must be at least that wide.
        QVERIFY(widths.value("C").toDouble() >= 13); // "стекло, синее"
    }

    // The export is expected to return an empty path, give one message with the reason and show
    // nothing.
    void showsWhyAnExportFailed()
    {
        MERVANO_SKIP_ON_WINDOWS("Windows keeps the exports' folder among the user's documents "
                                "whatever HOME says: no file can stand in its place here");
        db::Query q;
        q.setSql(kReceiptList);
        q.open();
        // Kept so that the following tests find the home directory of initTestCase() again.
        const QByteArray keep = qgetenv("HOME");
        // A file where the export folder should be: the folder cannot be made.
        const QString other = file("home2");
        QVERIFY(QDir().mkpath(other + "/Documents"));
        QFile f(other + "/Documents/mervano");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        qputenv("HOME", QFile::encodeName(other));
        test::DialogScript dialogs;
        QCOMPARE(exchange::exportReceipts(q), QString());
        // Restored straight after the export, ahead of the checks on its message.
        qputenv("HOME", keep);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(dialogs.messages().at(0).contains("Не удалось создать папку для выгрузки"));
        QVERIFY(shown_.isEmpty());
    }

    // The issue's round trip: the whole table out, a quantity, a type and a kind of
    // document changed by the peer, a row added with ADD, the sheet read back; the
    // table then holds exactly those changes, and no stock balance moved.
    void roundTripsTheDocumentTable()
    {
        db::Query list;
        list.setSql(kIssueList);
        list.open();
        // Moves the open list to its second row, so that a later position of 1 proves the export
        // left it alone; position 0 could also come from a list that was opened anew.
        list.next();
        const QStringList before = dump("rashod");
        const QStringList stockBefore = dump("nomen");

        db::Query second;
        // Any statement will do here: the export replaces it with its own, as the comparison of
        // the query text below shows.
        second.setSql({QStringLiteral("select 1")});
        QList<int> progress;
        const QString exported = exchange::exportRashodTable(second, [&](int n) { progress << n; });
        QVERIFY(!exported.isEmpty());
        QCOMPARE(second.sqlText(), QStringLiteral("select * from rashod "));
        QCOMPARE(list.recNo(), 1); // the list and its current row are not touched
        WBFIX_SKIP_WITHOUT_PEER();
        const QJsonArray out = peerRows(peerDump(exported));
        QCOMPARE(out.size(), 5); // every row, also the one whose item is missing
        QStringList header;
        for (const QJsonValue& c : out.at(0).toArray())
            header << c.toArray().at(1).toString();
        // The titles are the table's own field names in stored order, the columns by which the
        // import later finds the fields.
        QCOMPARE(header, (QStringList{"Id", "Nomen_id", "Typ", "DayR", "Kolvo", "ZakazN", "Office",
                                      "Otchet", "Notes"}));
        // Commas stay as they are, since a point in their place would come back from the sheet as
        // a changed note.
        QCOMPARE(out.at(1).toArray().at(8), (QJsonArray{"text", "выдано, под роспись"}));

        const QString edited = file("edited.xlsx");
        QString error;
        // Writes the corrected copy under another name and leaves the exported file as it was.
        // Record 2 gets a new quantity and type, record 3 a new kind of document, and a row with
        // the key ADD is put after the last.
        wbfix::python(QString::fromUtf8(kEditScript), {exported, edited}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        test::DialogScript dialogs;
        // The answers are used in the order the import asks: the first question, the file dialog,
        // the confirmation. Five data rows are the four exported documents and the added one.
        dialogs.answer(ui::dlg::Ok, kDocQuestion)
            .file(edited)
            .answer(ui::dlg::Ok, confirmFor(edited, "Лист1", 5));
        QVERIFY(exchange::importDocuments(refresh()));
        VERIFY_DIALOGS(dialogs);
        // Rows 2 and 3 changed, 1 and 4 read back as they were exported.
        QCOMPARE(dialogs.messages(), QStringList{done(2, 2, 1, "0")});
        QCOMPARE(refreshed_, 1);
        // The export showed its own workbook and the import the one it was about to read.
        QCOMPARE(shown_, (QStringList{exported, edited}));

        QStringList expected = before;
        // Only Typ and Kolvo differ from the starting row. The quantity is stored as a real and
        // the empty note as NULL, although both passed through spreadsheet cells.
        expected[1] = "2|2|'на заказ'|'2003-08-02'|r7.25|'З-1'|'ОФИС2'|'РАСХОД'|NULL";
        // Only the kind of document changed; the quantity of -4 and the note are as before.
        expected[2] = "3|1|'шт'|'2003-08-03'|r-4|NULL|'ОФИС1'|'РАСХОД'|'списано'";
        const QStringList after = dump("rashod");
        QCOMPARE(after.mid(0, 4), expected);
        QCOMPARE(after.size(), 5);
        QVERIFY(after.at(4).section('|', 0, 0).toLongLong() > 4); // a new Id
        // The date cell is stored in the table's year-month-day form, and the empty order number
        // becomes NULL.
        QCOMPARE(after.at(4).section('|', 1),
                 QStringLiteral("2|'шт'|'2003-09-01'|r4|NULL|'ОФИС2'|'РАСХОД'|'новая, с запятой'"));
        // Quantities and kinds of documents changed, yet the item table must be the same, the
        // stock balance included: the import of documents does not book stock.
        QCOMPARE(dump("nomen"), stockBefore);
    }

    void exportsLongTablesWithProgress()
    {
        QStringList values;
        // Together with the four starting documents the table holds 2504 rows.
        for (int i = 0; i < 2500; ++i)
            values << QStringLiteral("(1, 'шт', '2003-08-01', %1, 'ОФИС1', 'РАСХОД')").arg(i);
        exec("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) VALUES "
             + values.join(','));
        db::Query second;
        QList<int> progress;
        const QString f = exchange::exportRashodTable(second, [&](int n) { progress << n; });
        // Reports come at each full thousand only. The last 504 rows bring no report, so a
        // progress window cannot rely on a final call with the total.
        QCOMPARE(progress, (QList<int>{1000, 2000}));
        WBFIX_SKIP_WITHOUT_PEER();
        // 2504 documents and the header.
        QCOMPARE(peerRows(peerDump(f)).size(), 2505);
    }

    // Keys, skipped rows, emptied fields, numbers and dates where texts are stored;
    // the item import never writes the minimum stock or the balance.
    // The stages alone, without a window: a sheet is read, checked whole against the
    // table's Ids {1, 2, 3}, and only a sheet without problems is planned.
    void checksAndPlansSheets_data()
    {
        // Problems are written as row:column(field) "text" reason, and plans as row:record:texts,
        // with "add" in place of the record for a new one. A sheet has either problems or a plan,
        // so one of the two lists stays empty, and for a sheet with no data rows both do.
        QTest::addColumn<bool>("documents");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QStringList>("problems");
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<QString>("skipped");
        const QString noValue = QStringLiteral(
            "формула без вычисленного значения — откройте книгу в табличной программе и "
            "сохраните её");
        const QString badItemKey = QStringLiteral("не номер записи (Id) и не add");
        const QString noItem = QStringLiteral("пусто: у документа должна быть номенклатура");
        const QString badDocumentKey = QStringLiteral("не номер записи (Id) и не add или ADD");

        // The two 9s stand under minimum stock and balance and do not appear in the plan, nor does
        // the "x" past the last column. The key " 3" is read as 3 in spite of its blank. Id 99 is
        // not in the table, so its row is skipped and the numbering goes on with row 5.
        QTest::newRow("good item sheet")
            << false << "add|окна|A-1|Рама|РФ|||шт|новая\n2|двери|D-2|Дверь||9|9|||x\n99|x\n 3|клей"
            << QStringList()
            << QStringList{"2:add:окна|A-1|Рама|РФ|шт|новая", "3:2:двери|D-2|Дверь|||",
                           "5:3:клей|||||"}
            << "99";
        // Row 2 is good, but the bad key in row 3 leaves the whole sheet without a plan.
        QTest::newRow("ADD is no key of the item import")
            << false << "add|окна\nADD|окна" << QStringList{"3:1 \"ADD\" " + badItemKey}
            << QStringList() << "";
        // The document import takes both spellings. Texts go into the plan as written, "-1,5"
        // included, and are turned into values only on writing.
        QTest::newRow("add and ADD add documents")
            << true << "ADD|1|шт|01.08.2003|2\nadd|2|шт|02.08.2003|-1,5||ОФИС1|ОТЧЕТ"
            << QStringList()
            << QStringList{"2:add:1|шт|01.08.2003|2||||",
                           "3:add:2|шт|02.08.2003|-1,5||ОФИС1|ОТЧЕТ|"}
            << "";
        // Row 2 has three bad cells and each is named. Row 4 has a bad key and no item, yet only
        // the key is reported, since without a usable key the rest of a row is not checked. The
        // item number 3000000000 is a whole number but above the field's limit of 2147483647.
        QTest::newRow("bad cells and keys")
            << true << "1|x|шт|32.13.2003|два\nadd|3000000000|||1,5\nabc\n1.5|1\n-|1"
            << QStringList{"2:2(Nomen_id) \"x\" не целое число",
                           "2:4(DayR) \"32.13.2003\" не дата",
                           "2:5(Kolvo) \"два\" не число",
                           "3:2(Nomen_id) \"3000000000\" вне пределов поля (от -2147483648 до "
                           "2147483647)",
                           "4:1 \"abc\" " + badDocumentKey,
                           "5:1 \"1.5\" " + badDocumentKey,
                           "6:1 \"-\" " + badDocumentKey}
            << QStringList() << "";
        // A blank counts as empty for the item number. The row of Id 98 lacks its item too, but
        // the record is unknown, so the row is skipped and not refused.
        QTest::newRow("a document without its item")
            << true << "1||шт|01.08.2003|2\nadd| |шт\n2|1\n98|"
            << QStringList{"2:2(Nomen_id) \"\" " + noItem, "3:2(Nomen_id) \" \" " + noItem}
            << QStringList() << "";
        // The same gap is allowed for items: the first planned text is simply empty, and a row
        // with nothing but "add" plans six empty fields.
        QTest::newRow("an item needs no such cell")
            << false << "1||A1\nadd" << QStringList() << QStringList{"2:1:|A1||||", "3:add:|||||"}
            << "";
        // Id 98 is listed once for each of its two rows, and neither its bad cells nor its
        // repetition is a problem.
        QTest::newRow("unknown ids are skipped unchecked")
            << true << "98|x||32.13.2003|два\n1|2\n98" << QStringList()
            << QStringList{"3:1:2|||||||"} << "98,98";
        // "+1" is the number 1 as well, so rows 2, 4 and 5 name the same record and each of them
        // is reported. Id 4 also stands twice, but it is not among the known Ids and is therefore
        // left out of the check.
        QTest::newRow("an id on several rows")
            << true << "1|1\n2|2\n1|1\n+1|3\n4|1\n4|1"
            << QStringList{"2:1 \"1\" Id повторяется в строках 2, 4, 5",
                           "4:1 \"1\" Id повторяется в строках 2, 4, 5",
                           "5:1 \"1\" Id повторяется в строках 2, 4, 5"}
            << QStringList() << "";
        // Reading stops at row 3, so the bad row 4 and the good row 5 are not looked at. Cells to
        // the right of an empty key do not keep the sheet going.
        QTest::newRow("an empty key ends the sheet")
            << true << "1|1\n|x|||\nabc|x\n2|1" << QStringList() << QStringList{"2:1:1|||||||"}
            << "";
        // A key that is a formula without a value is not an empty key: it is reported, and the
        // rows after it are still read and checked.
        QTest::newRow("formulas without a value")
            << true << "=A1\n1|=B1*2|шт\nabc"
            << QStringList{"2:1 \"=A1\" " + noValue, "3:2(Nomen_id) \"=B1*2\" " + noValue,
                           "4:1 \"abc\" " + badDocumentKey}
            << QStringList() << "";
        QTest::newRow("header only") << false << "" << QStringList() << QStringList() << "";
    }

    void checksAndPlansSheets()
    {
        QFETCH(bool, documents);
        QFETCH(QString, rows);
        QFETCH(QStringList, problems);
        QFETCH(QStringList, plan);
        QFETCH(QString, skipped);
        db::Table& table = documents ? store::rashodTable() : store::nomenTable();
        // The table is opened before its layout is asked for, as the layout is built from this
        // table.
        table.open();
        const exchange::ImportLayout layout =
            documents ? exchange::documentLayout(table) : exchange::itemLayout(table);
        const QString f = stagesBook(rows);
        QVERIFY(!f.isEmpty());
        const sheet::SheetData data = sheet::readWorkbook(f);
        // The stages get the known Ids as an argument, so the test chooses them. Document 4 is in
        // the table but not in this set, and so counts as unknown here.
        const QSet<qint64> ids{1, 2, 3};
        const std::vector<exchange::SheetRow> read = exchange::readSheet(data, layout);

        QStringList found;
        // The field, the text and the reason go in through one arg() call, so a percent sign with
        // a digit in a cell's text cannot be taken for the next placeholder.
        for (const exchange::ImportProblem& p : exchange::checkSheet(read, layout, ids))
            found << QStringLiteral("%1:%2%3 \"%4\" %5")
                         .arg(p.row)
                         .arg(p.column)
                         .arg(p.field.isEmpty() ? QString() : "(" + p.field + ")", p.text, p.why);
        QCOMPARE(found, problems);
        // A sheet with problems is not planned, so the remaining columns of such a data row have
        // nothing to be compared with.
        if (!found.isEmpty())
            return;
        const exchange::ImportPlan planned = exchange::planSheet(read, layout, ids);
        QStringList got;
        // Record 0 in a planned row stands for a new one. The sheet row is carried along so that a
        // failure during writing can name it.
        for (const exchange::PlannedRow& p : planned.rows)
            got << QStringLiteral("%1:%2:%3")
                       .arg(p.sheetRow)
                       .arg(p.id == 0 ? QStringLiteral("add") : QString::number(p.id))
                       .arg(p.texts.join(QLatin1Char('|')));
        QCOMPARE(got, plan);
        QStringList skippedIds;
        for (const qint64 id : planned.skipped)
            skippedIds << QString::number(id);
        QCOMPARE(skippedIds.join(QLatin1Char(',')), skipped);
    }

    // The import writes beside the cursor: each text must be stored as the
    // cursor's setString() and post() store it, whether the row is added or
    // overwritten.
    // Another copy holds row 2 and then wants row 1 while the import holds row 1 and
    // wants row 2: the server gives the import up, which runs again whole and
    // stores the sheet once the other has committed.
    void importOutlivesDeadlock()
    {
        if (!support::onServer())
            QSKIP("a deadlock needs a server");
        db::Table& t = store::nomenTable();
        t.open();
        const exchange::ImportLayout layout = exchange::itemLayout(t);
        QProcess other;
        // Without the user's startup file and with plain output, so that the echoed words can be
        // searched for. ON_ERROR_STOP makes psql end with an error code at the first failed
        // statement, which the exit code check below relies on.
        other.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-qAt"), QStringLiteral("-v"),
                                             QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                                             support::serverDatabase()});
        QVERIFY(other.waitForStarted());
        // Its own deadlock check waits long, so that the import's finds the cycle.
        other.write("SET deadlock_timeout = '60s'; BEGIN; UPDATE nomen SET Notes = 'other' WHERE Id = 2;\n"
                    "\\echo locked\n"
                    "DO $$ BEGIN WHILE NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = current_database() "
                    "AND wait_event_type = 'Lock') LOOP PERFORM pg_sleep(0.01); END LOOP; END $$;\n"
                    "UPDATE nomen SET Notes = 'other' WHERE Id = 1; COMMIT;\n\\echo done\n");
        // Ends the input, so that psql exits after the last command and waitForFinished() can
        // return.
        other.closeWriteChannel();
        QByteArray said;
        // The import may start only once the other session holds row 2. Started earlier, it could
        // take both rows at once, and no deadlock would come about.
        while (!said.contains("locked") && other.waitForReadyRead(20000))
            said += other.readAllStandardOutput();
        QVERIFY2(said.contains("locked"), other.readAllStandardError().constData());
        exchange::ImportPlan plan;
        // One text for each field of the layout. Those left empty will empty their fields too,
        // which does not matter here because only the notes are looked at.
        QStringList texts(qsizetype(layout.fields.size()));
        for (size_t i = 0; i < layout.fields.size(); ++i)
            if (layout.fields[i].def.name.compare(QLatin1String("Notes"), Qt::CaseInsensitive) == 0)
                texts[qsizetype(i)] = QStringLiteral("imported");
        // The order makes the cycle: record 1 is written first and then held while record 2 is
        // waited for. The other session takes them the other way round, and goes on to record 1
        // only when it sees a session waiting for a lock.
        plan.rows.push_back({2, 1, texts});
        plan.rows.push_back({3, 2, texts});
        // Returns only when the second run has stored everything; a failure that was not repeated
        // would end the test here with an exception.
        exchange::writePlan(t, layout, plan);
        QVERIFY(other.waitForFinished(30000));
        QVERIFY2(other.exitCode() == 0, other.readAllStandardError().constData());
        // The word may have arrived together with "locked" in the earlier reads, so both parts of
        // the output are searched.
        QVERIFY((said + other.readAllStandardOutput()).contains("done"));
        const QStringList rows = dump(QStringLiteral("nomen"));
        // Both records must hold the import's text. A run repeated only from the failed row on
        // would leave the other session's text in record 1.
        QVERIFY2(rows.value(0).contains(QStringLiteral("imported")) && rows.value(1).contains(QStringLiteral("imported")),
                 qPrintable(rows.join(QLatin1Char('\n'))));
    }

    void writesAsTheCursorStores_data()
    {
        QTest::addColumn<QString>("texts"); // Nomen_id|Typ|DayR|Kolvo|ZakazN|Office|Otchet|Notes
        QTest::newRow("plain") << "1|шт|05.08.2003|2,5|З-7|ОФИС1|РАСХОД|прим, один";
        QTest::newRow("all empty") << "|||||||";
        // Blanks around the item number, in the date and in the quantity stand beside blanks in
        // text fields, because the kinds of field treat them differently.
        QTest::newRow("blanks") << " 7 | |  |   |  x | |РАСХОД|  ";
        // The type, order number, office and note are longer than their fields, and the date is
        // given without leading zeros.
        QTest::newRow("cut to size")
            << "-2|абвгдеёжзийк|1.8.2003|-4|0123456789AB|ОФИС-ОЧЕНЬ-ДЛИННЫЙ|ОТЧЕТ|" + QString(300, 'n');
        // Quotes would break a statement put together from raw text, and the zeros must be stored
        // as 0 and not as NULL.
        QTest::newRow("quote and zero") << "0|'|31.12.1999|0|'a'||x|\"";
    }

    void writesAsTheCursorStores()
    {
        QFETCH(QString, texts);
        db::Table& t = store::rashodTable();
        t.open();
        const exchange::ImportLayout layout = exchange::documentLayout(t);
        const QStringList cells = texts.split(QLatin1Char('|'));
        // The loop below takes one cell for each field by index, so a data row with too few cells
        // would read past the end of the list.
        QCOMPARE(cells.size(), qsizetype(layout.fields.size()));
        // The reference record: the cursor's own path through append(), setString() and post()
        // decides what the texts should become.
        t.append();
        for (size_t i = 0; i < layout.fields.size(); ++i)
            t.setString(layout.fields[i].def.name, cells.at(qsizetype(i)));
        t.post();
        const qint64 byCursor = t.asInteger(QStringLiteral("Id"));

        exchange::ImportPlan plan;
        // The members are the sheet row, the record (0 for a new one) and the texts. The same
        // texts are added once and written once over record 2, so both ways of storing are
        // compared with the cursor's.
        plan.rows.push_back({2, 0, cells});  // added
        plan.rows.push_back({3, 2, cells});  // overwrites record 2
        exchange::writePlan(t, layout, plan);
        QCOMPARE(t.state(), db::Table::State::Browse);
        QCOMPARE(t.asInteger(QStringLiteral("Id")), byCursor); // back where it stood

        const QStringList rows = dump(QStringLiteral("rashod"));
        // Returns a record without its Id, since the records compared differ in that by nature.
        // The word for a missing record cannot match a stored row, so a lost record fails the
        // comparison.
        auto fields = [&rows](qint64 id) {
            for (const QString& r : rows)
                if (r.section(QLatin1Char('|'), 0, 0) == QString::number(id))
                    return r.section(QLatin1Char('|'), 1);
            return QStringLiteral("(none)");
        };
        const QString expected = fields(byCursor);
        // The added record is expected right after the one the cursor posted, as nothing else was
        // inserted between them.
        QCOMPARE(fields(byCursor + 1), expected);
        QCOMPARE(fields(2), expected);
    }

    // A record is overwritten only where a value would change, compared as the
    // cursor stores the texts: another text of the same number, date or cut string
    // leaves it as it is; a record deleted since the check is skipped.
    void countsChangedAndUnchangedRecords_data()
    {
        QTest::addColumn<QString>("stored"); // Nomen_id|Typ|DayR|Kolvo|ZakazN|Office|Otchet|Notes
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("outcome");
        const QString row = QStringLiteral("1|шт|05.08.2003|2,5||ОФИС-ОЧЕНЬ-ДЛИННЫЙ|РАСХОД|прим");
        QTest::newRow("the same texts") << row << row << "unchanged";
        // The two office names share their first 16 characters and differ only after them, beyond
        // the point where the field cuts them. "2,50" and "5.8.2003" are the stored quantity and
        // day in another spelling.
        QTest::newRow("the same values in other texts")
            << row << " 1 |шт|5.8.2003|2,50||ОФИС-ОЧЕНЬ-ДЛИННЕЕ|РАСХОД|прим" << "unchanged";
        // Blanks in the date and the quantity mean an empty field, so NULL stays NULL and nothing
        // is to be written.
        QTest::newRow("blanks in empty number and date cells")
            << "1||||||РАСХОД|" << "1|| |  |||РАСХОД|" << "unchanged";
        QTest::newRow("a blank in an empty text cell") // stored as a text
            << "1||||||РАСХОД|" << "1| |||||РАСХОД|" << "changed";
        QTest::newRow("a field emptied")
            << row << "1|шт|05.08.2003|2,5||ОФИС-ОЧЕНЬ-ДЛИННЫЙ|РАСХОД|" << "changed";
        QTest::newRow("an empty field given")
            << row << "1|шт|05.08.2003|2,5|З-7|ОФИС-ОЧЕНЬ-ДЛИННЫЙ|РАСХОД|прим" << "changed";
        // The numbers are compared exactly: a difference of 0.0001 is a change.
        QTest::newRow("a quantity")
            << row << "1|шт|05.08.2003|2,5001||ОФИС-ОЧЕНЬ-ДЛИННЫЙ|РАСХОД|прим" << "changed";
        QTest::newRow("the item")
            << row << "2|шт|05.08.2003|2,5||ОФИС-ОЧЕНЬ-ДЛИННЫЙ|РАСХОД|прим" << "changed";
        QTest::newRow("a day") << row << "1|шт|06.08.2003|2,5||ОФИС-ОЧЕНЬ-ДЛИННЫЙ|РАСХОД|прим"
                               << "changed";
        QTest::newRow("a capital letter")
            << row << "1|Шт|05.08.2003|2,5||ОФИС-ОЧЕНЬ-ДЛИННЫЙ|РАСХОД|прим" << "changed";
        QTest::newRow("deleted since the check") << row << row << "gone";
    }

    void countsChangedAndUnchangedRecords()
    {
        QFETCH(QString, stored);
        QFETCH(QString, sheet);
        QFETCH(QString, outcome);
        db::Table& t = store::rashodTable();
        t.open();
        const exchange::ImportLayout layout = exchange::documentLayout(t);
        // Stores the texts as a new record through the cursor and returns its Id. It serves both
        // for the record to be imported over and for the one that shows the wanted result.
        auto post = [&](const QString& texts) {
            const QStringList cells = texts.split(QLatin1Char('|'));
            t.append();
            for (size_t i = 0; i < layout.fields.size(); ++i)
                t.setString(layout.fields[i].def.name, cells.at(qsizetype(i)));
            t.post();
            return t.asInteger(QStringLiteral("Id"));
        };
        const qint64 id = post(stored);
        const qint64 byCursor = post(sheet); // the sheet's texts as the cursor stores them
        // The record goes after its Id was taken and before the plan is written, the same as a
        // deletion by another user while the questions were being answered.
        if (outcome == QLatin1String("gone")) {
            QVERIFY(t.locate(id));
            t.deleteRecord();
        }
        exchange::ImportPlan plan;
        plan.rows.push_back({2, id, sheet.split(QLatin1Char('|'))});
        const exchange::ImportCounts counts = exchange::writePlan(t, layout, plan);
        // Each outcome fixes all four counts, so a record counted twice or under two headings
        // fails as well.
        const QHash<QString, QString> expected{
            {"changed", "changed 1, unchanged 0, added 0, gone 0"},
            {"unchanged", "changed 0, unchanged 1, added 0, gone 0"},
            {"gone", "changed 0, unchanged 0, added 0, gone 1"}};
        QCOMPARE(QStringLiteral("changed %1, unchanged %2, added %3, gone %4")
                     .arg(counts.changed)
                     .arg(counts.unchanged)
                     .arg(counts.added)
                     .arg(counts.gone.size()),
                 expected.value(outcome));
        if (outcome == QLatin1String("gone")) {
            // The Ids themselves are returned, not only their number, so that the message can name
            // them.
            QCOMPARE(counts.gone, std::vector<qint64>{id});
            return;
        }
        QStringList fields;
        // Collects the imported record and the one the cursor stored from the same texts. They
        // must be equal in both outcomes: a record left alone was already right, and a changed one
        // has become so.
        for (const QString& r : dump(QStringLiteral("rashod")))
            if (const qint64 rid = r.section(QLatin1Char('|'), 0, 0).toLongLong(); rid == id || rid == byCursor)
                fields << r.section(QLatin1Char('|'), 1);
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.at(0), fields.at(1));
    }

    void importsItems()
    {
        WBFIX_SKIP_WITHOUT_PEER();
        // Each row tries one rule: a number and a date in text fields, a row with only its key, an
        // unknown Id, a key written as text with an extra tenth cell, then an empty row that ends
        // the sheet before the last "add".
        const QString f = peerWrite(
            "items.xlsx",
            QJsonArray{QJsonArray{"Id", "категория", "артикул", "название", "произв.", "Мин. ост.",
                                  "Остаток", "Typ", "Notes"},
                       QJsonArray{"add", "окна", 123, QJsonObject{{"date", "2003-08-05"}}, "Италия",
                                  5, 9, "стекло", "новый"},
                       QJsonArray{2}, QJsonArray{999, "x", "x", "x", "x", "x", "x", "x", "x"},
                       QJsonArray{"1", "окна", "A1", "стекло, синее", "Россия", 77, 77, "стекло",
                                  "прим, один", "лишнее"},
                       QJsonArray{}, QJsonArray{"add", "не", "читается"}});
        test::DialogScript dialogs;
        // Four rows are announced: the unknown Id 999 counts as read, the rows from the empty one
        // on do not.
        dialogs.answer(ui::dlg::Ok, kItemQuestion)
            .file(f)
            .answer(ui::dlg::Ok, confirmFor(f, "Sheet", 4));
        QVERIFY(exchange::importItems(refresh()));
        VERIFY_DIALOGS(dialogs);
        // Record 2 is changed because its cells are empty and record 1 is unchanged, although the
        // sheet gives 77 for its minimum stock and balance: these two columns are not imported.
        QCOMPARE(dialogs.messages(), QStringList{done(1, 1, 1, "1 (Id 999)")});
        const QStringList after = dump("nomen");
        // Record 1 keeps 0.5 and 10. Record 2 has lost its texts but keeps its balance of 3, since
        // an empty cell empties only the fields the import writes.
        QCOMPARE(
            after.mid(0, 3),
            (QStringList{"1|'A1'|'стекло, синее'|'Россия'|r0.5|r10|'прим, один'|'стекло'|'окна'",
                         "2|NULL|NULL|NULL|NULL|r3|NULL|NULL|NULL",
                         "3|'C3'|'клей'|NULL|NULL|NULL|NULL|NULL|NULL"}));
        QCOMPARE(after.size(), 4);
        // The number 123 became the text '123' and the date its day.month.year text. The 5 and 9
        // from the sheet were not taken, so minimum stock and balance of the new item are NULL.
        QCOMPARE(after.at(3).section('|', 1),
                 QStringLiteral("'123'|'05.08.2003'|'Италия'|NULL|NULL|'новый'|'стекло'|'окна'"));
        QCOMPARE(refreshed_, 1);
    }

    // The whole sheet is checked first: every bad key and every cell its field
    // cannot take is named (an empty item, which would take a document out of every
    // list, among them), and nothing at all is written.
    void refusesABadSheetWhole()
    {
        const QStringList before = dump("rashod");
        WBFIX_SKIP_WITHOUT_PEER();
        // Row 2 is correct and would change a quantity to 99, so the unchanged table at the end
        // proves that good rows are held back too. Each of the rows 3 to 7 has at least one fault.
        const QString f = peerWrite(
            "bad.xlsx",
            QJsonArray{QJsonArray{"Id"},
                       QJsonArray{1, 1, "шт", QJsonObject{{"date", "2003-08-01"}}, 99},
                       QJsonArray{2, 2, "шт", QJsonObject{{"date", "2003-08-02"}},
                                  QJsonObject{{"date", "2003-08-05"}}},
                       QJsonArray{"abc", 1}, QJsonArray{"add", "x", "шт", "32.13.2003", "1,5"},
                       QJsonArray{"ADD", 1, "шт", QJsonObject{{"date", "2003-08-02"}}, "два"},
                       QJsonArray{3, QJsonValue(), "шт", QJsonObject{{"date", "2003-08-03"}}, -4}});
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Ok);
        QVERIFY(!exchange::importDocuments(refresh()));
        VERIFY_DIALOGS(dialogs);
        // All the faults come in a single message, so the user can correct the sheet in one go.
        QCOMPARE(dialogs.messages().size(), 1);
        const QString m = dialogs.messages().at(0);
        QVERIFY2(m.startsWith("Книга не загружена: в Базу ничего не записано."), qPrintable(m));
        for (const char* line :
             {"строка 3, столбец 5 (Kolvo): \"05.08.2003\" — не число",
              "строка 4, столбец 1: \"abc\" — не номер записи (Id) и не add или ADD",
              "строка 5, столбец 2 (Nomen_id): \"x\" — не целое число",
              "строка 5, столбец 4 (DayR): \"32.13.2003\" — не дата",
              "строка 6, столбец 5 (Kolvo): \"два\" — не число",
              "строка 7, столбец 2 (Nomen_id): \"\" — пусто: у документа должна быть номенклатура"})
            QVERIFY2(m.contains(QString::fromUtf8(line)), line);
        // The correct row must not be named in the list.
        QVERIFY(!m.contains("строка 2"));
        QVERIFY(!m.contains("строка 5, столбец 5")); // "1,5" is a number here
        QCOMPARE(dump("rashod"), before);
        QCOMPARE(refreshed_, 0);

        // "ADD" is a key of the document import only.
        const QString items =
            peerWrite("items-add.xlsx", QJsonArray{QJsonArray{"Id"}, QJsonArray{"ADD", "окна"}});
        // Drops the first import's message, so that messages().at(0) below belongs to the item
        // import.
        dialogs.clear();
        dialogs.answer(ui::dlg::Ok).file(items).answer(ui::dlg::Ok);
        const QStringList itemsBefore = dump("nomen");
        QVERIFY(!exchange::importItems(refresh()));
        QVERIFY(dialogs.messages().at(0).contains(
            "строка 2, столбец 1: \"ADD\" — не номер записи (Id) и не add"));
        QCOMPARE(dump("nomen"), itemsBefore);
    }

    // Cells that would be stored wrong are bad cells too: formulas a script wrote
    // without a value (a key among them does not end the sheet), integers beyond
    // the field, and one record named by two rows; nothing is written.
    void refusesCellsThatWouldBeStoredWrong()
    {
        const QStringList before = dump("rashod");
        const QJsonObject day{{"date", "2003-08-01"}};
        WBFIX_SKIP_WITHOUT_PEER();
        // openpyxl stores a formula without calculating it, which gives the cells without a value.
        // Rows 6 and 7 hold the largest and smallest item numbers the field takes, and row 8 lies
        // one below the smallest. Id 999 stands twice but is unknown, so neither row is a problem.
        const QString f = peerWrite(
            "wrong.xlsx",
            QJsonArray{QJsonArray{"Id"},
                       QJsonArray{1, QJsonObject{{"formula", "=2*3"}}, "шт", day, 1},
                       QJsonArray{QJsonObject{{"formula", "=1+1"}}, 1, "шт", day, 1},
                       QJsonArray{2, 3000000000.0, "шт", day, 1},
                       QJsonArray{3, 1, "шт", day, QJsonObject{{"formula", "=B5*2"}}},
                       QJsonArray{2, 2147483647, "шт", day, 1},
                       QJsonArray{"add", -2147483648.0, "шт", day, 1},
                       QJsonArray{"add", -2147483649.0, "шт", day, 1},
                       QJsonArray{1, 1, "шт", day, 1}, QJsonArray{999, 1}, QJsonArray{999, 1}});
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Ok, confirmFor(f, "Sheet", 10));
        QVERIFY(!exchange::importDocuments(refresh()));
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(dialogs.messages().size(), 1);
        const QString hint = QStringLiteral(
            "формула без вычисленного значения — откройте книгу в табличной программе и "
            "сохраните её");
        const QString range = QStringLiteral("вне пределов поля (от -2147483648 до 2147483647)");
        QStringList lines = dialogs.messages().at(0).split('\n');
        QCOMPARE(lines.takeFirst(), QStringLiteral("Книга не загружена: в Базу ничего не записано."));
        // The line after the heading is dropped unchecked; what follows is one line for each
        // problem.
        lines.removeFirst();
        // The list is compared whole, so it also proves that rows 7, 10 and 11 are not named and
        // that problems come by row and then by column. Row 4 has two: its Id stands again in row
        // 6, and its item number is out of range.
        QCOMPARE(lines,
                 (QStringList{
                     "строка 2, столбец 1: \"1\" — Id повторяется в строках 2, 9",
                     "строка 2, столбец 2 (Nomen_id): \"=2*3\" — " + hint,
                     "строка 3, столбец 1: \"=1+1\" — " + hint,
                     "строка 4, столбец 1: \"2\" — Id повторяется в строках 4, 6",
                     "строка 4, столбец 2 (Nomen_id): \"3000000000\" — " + range,
                     "строка 5, столбец 5 (Kolvo): \"=B5*2\" — " + hint,
                     "строка 6, столбец 1: \"2\" — Id повторяется в строках 4, 6",
                     "строка 8, столбец 2 (Nomen_id): \"-2147483649\" — " + range,
                     "строка 9, столбец 1: \"1\" — Id повторяется в строках 2, 9"}));
        QCOMPARE(dump("rashod"), before);
        QCOMPARE(refreshed_, 0);
    }

    // Texts that would be stored garbled (half a surrogate pair, a control character
    // from the format's escapes) are bad cells; nothing is written.
    void refusesTextsThatWouldBeStoredGarbled()
    {
        const QStringList before = dump("rashod");
        // The workbook format writes a character as _xHHHH_. Rows 2 and 4 hold one half of a
        // surrogate pair and row 3 a control character. Row 5 is good: its two escapes together
        // make a whole pair, and a tab is allowed in a text.
        const QString f = stagesBook("add|1|шт|01.08.2003|1||||a_xD800_b\n"
                                     "add|1|шт|01.08.2003|1|_x0001_\n"
                                     "add|1|шт|01.08.2003|1|||РАСХОД|_xDC00_x\n"
                                     "add|1|шт|01.08.2003|1|||РАСХОД|_xD83D__xDE00_ a\tb");
        QVERIFY(!f.isEmpty());
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Ok);
        QVERIFY(!exchange::importDocuments(refresh()));
        VERIFY_DIALOGS(dialogs);
        QStringList lines = dialogs.messages().value(0).split('\n');
        QCOMPARE(lines.takeFirst(),
                 QStringLiteral("Книга не загружена: в Базу ничего не записано."));
        lines.removeFirst();
        // The message quotes the decoded texts, so the expected lines contain the single halves
        // and the control character themselves. Row 5 does not appear.
        QCOMPARE(lines,
                 (QStringList{QStringLiteral("строка 2, столбец 9 (Notes): \"a") + QChar(0xD800)
                                  + "b\" — половина суррогатной пары UTF-16 (U+D800) без второй: "
                                    "текст испорчен",
                              QStringLiteral("строка 3, столбец 6 (ZakazN): \"") + QChar(1)
                                  + "\" — символ U+0001, недопустимый в тексте книги",
                              QStringLiteral("строка 4, столбец 9 (Notes): \"") + QChar(0xDC00)
                                  + "x\" — половина суррогатной пары UTF-16 (U+DC00) без "
                                    "второй: текст испорчен"}));
        QCOMPARE(dump("rashod"), before);
        QCOMPARE(refreshed_, 0);
    }

    // Quantities whose sum would leave the range of a real number (the office
    // balance kept from them would be infinite) are refused, on one sheet and added
    // to what the table holds.
    void refusesQuantitiesWhoseSumOverflows()
    {
        const QStringList before = dump("rashod");
        // Runs one import with its own dialog script and returns the first message, whether the
        // import went through or was refused. An import without a message gives an empty text,
        // which the checks then refuse.
        auto import = [&](const QString& rows) {
            test::DialogScript dialogs;
            dialogs.answer(ui::dlg::Ok).file(stagesBook(rows)).answer(ui::dlg::Ok);
            exchange::importDocuments(refresh());
            return dialogs.messages().value(0);
        };
        const QString why = QStringLiteral("— сумма количеств товара 1 вышла бы за пределы числа");
        // A double ends near 1.8e308, so 1e308 fits and 1e308 + 1e308 does not. Sums are kept by
        // item: row 3 belongs to item 2 and does no harm, and row 4 is the second one of item 1
        // and is the one reported.
        QString m =
            import("add|1|шт|01.08.2003|1e308|||РАСХОД\nadd|2|шт|01.08.2003|1e308|||РАСХОД\n"
                   "add|1|шт|01.08.2003|1e308|||РАСХОД");
        QVERIFY2(m.contains("строка 4, столбец 5 (Kolvo): \"1e308\" " + why), qPrintable(m));
        QVERIFY2(!m.contains("строка 2") && !m.contains("строка 3"), qPrintable(m));
        QCOMPARE(dump("rashod"), before);

        // Alone the quantity fits: added to the 10 and -4 already stored for item 1, it stays
        // within the range.
        m = import("add|1|шт|01.08.2003|1e308|||РАСХОД");
        QVERIFY2(m.startsWith("Готово!"), qPrintable(m));
        const QStringList once = dump("rashod");
        QCOMPARE(once.size(), before.size() + 1);
        // The same sheet once more. Now the sum with the record just stored is too large, so the
        // check has to count what the table holds and not only the sheet.
        m = import("add|1|шт|01.08.2003|1e308|||РАСХОД");
        QVERIFY2(m.contains("строка 2, столбец 5 (Kolvo): \"1e308\" " + why), qPrintable(m));
        QCOMPARE(dump("rashod"), once);
        // What the table keeps from the documents stays a number.
        db::Statement st =
            db::Database::instance().prepare("select max(abs(Kolvo)) from office_bal", true);
        QVERIFY(st.step());
        QVERIFY(std::isfinite(st.columnDouble(0)));
    }

    // After "Готово!" the counts, and the Ids not in the table, twenty of them.
    void saysWhatWasDone()
    {
        // One added record, the 23 unknown Ids 1000 to 1022 and a correction of record 4 make the
        // 25 rows of the confirmation.
        QJsonArray rows{QJsonArray{"Id"}, QJsonArray{"add", 1}};
        for (int id = 1000; id < 1023; ++id)
            rows.append(QJsonArray{id, 1});
        rows.append(QJsonArray{4, 2});
        WBFIX_SKIP_WITHOUT_PEER();
        const QString f = peerWrite("skips.xlsx", rows);
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Ok, confirmFor(f, "Sheet", 25));
        QVERIFY(exchange::importDocuments(refresh()));
        VERIFY_DIALOGS(dialogs);
        QStringList ids;
        // The message names the first twenty Ids, 1000 to 1019, and gives the other three as a
        // number: 23 - 20 = 3.
        for (int id = 1000; id < 1020; ++id)
            ids << QString::number(id);
        QCOMPARE(dialogs.messages(),
                 QStringList{done(1, 0, 1, "23 (Id " + ids.join(", ") + " и ещё 3)")});
        // Record 4 pointed at the missing item 99 and now points at item 2; its other fields were
        // empty and stay so.
        QCOMPARE(dump("rashod").at(3), QStringLiteral("4|2|NULL|NULL|NULL|NULL|NULL|NULL|NULL"));
    }

    // Where the workbook is shown, the question names the sheet read.
    void namesTheSheetReadBesideTheShownWorkbook()
    {
        const QString f = file("named.xlsx");
        QString error;
        WBFIX_SKIP_WITHOUT_PEER();
        // Two sheets with the second one active, so that taking the first sheet would be noticed:
        // the question must name the active one.
        wbfix::python("import sys, openpyxl\n"
                      "wb = openpyxl.Workbook(); wb.active.title = 'Инструкция'\n"
                      "ws = wb.create_sheet('Данные'); ws.append(['Id']); ws.append(['add', 1])\n"
                      "wb.active = 1; wb.save(sys.argv[1])\n",
                      {f}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        sheet::setDesktopOpener([this](const QString& shown) {
            shown_ << shown;
            return true;
        });
        test::DialogScript dialogs;
        // Since the workbook could be shown, the question carries the sheet's name but neither the
        // path nor the row count. Cancelling is enough, as only the wording is tested.
        dialogs.answer(ui::dlg::Ok)
            .file(f)
            .answer(ui::dlg::Cancel, QStringLiteral("Читается лист \"Данные\".\n\n") + kConfirm);
        // The result is kept for later, so that the opener is put back before any check can leave
        // the function.
        const bool written = exchange::importDocuments(refresh());
        sheet::setDesktopOpener([this](const QString& shown) {
            shown_ << shown;
            return false;
        });
        QVERIFY(!written);
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(shown_, QStringList{f});
    }

    // A failure while writing undoes the rows written before it, and the cursor
    // keeps no half-written record: the next import starts clean.
    void writesAllOrNothing()
    {
        // The trigger refuses one particular note, so the failure comes from the database in the
        // middle of writing, after the sheet has passed its checks. The server needs a function
        // for it, while SQLite takes the condition in the trigger itself.
        if (support::onServer())
            exec("CREATE OR REPLACE FUNCTION boom() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
                 "IF NEW.notes = 'boom' THEN RAISE EXCEPTION 'отказ таблицы'; END IF; RETURN NEW; END "
                 "$f$; CREATE TRIGGER boom BEFORE INSERT ON rashod FOR EACH ROW EXECUTE FUNCTION boom()");
        else
            exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON rashod WHEN NEW.Notes = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'отказ таблицы'); END");
        const QStringList before = dump("rashod");
        WBFIX_SKIP_WITHOUT_PEER();
        // Row 2 overwrites record 1 and row 3 adds a record before row 4 fails, so both kinds of
        // writing have to be undone.
        const QString f =
            peerWrite("boom.xlsx",
                      QJsonArray{QJsonArray{"Id"},
                                 QJsonArray{1, 1, "шт", QJsonObject{{"date", "2003-08-01"}}, 100,
                                            QJsonValue(), "ОФИС1", "РАСХОД"},
                                 QJsonArray{"add", 1, "шт", QJsonObject{{"date", "2003-08-04"}}, 1},
                                 QJsonArray{"add", 1, "шт", QJsonObject{{"date", "2003-08-04"}}, 2,
                                            QJsonValue(), QJsonValue(), QJsonValue(), "boom"}});
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Ok);
        QVERIFY(!exchange::importDocuments(refresh()));
        QCOMPARE(dialogs.messages().size(), 1);
        // The message names the sheet row that failed, passes on the database's own text and ends
        // with the assurance that nothing was written.
        QVERIFY2(dialogs.messages().at(0).startsWith("Строка 4 листа: ")
                     && dialogs.messages().at(0).contains("отказ таблицы")
                     && dialogs.messages().at(0).endsWith("В Базу ничего не записано."),
                 qPrintable(dialogs.messages().at(0)));
        QCOMPARE(dump("rashod"), before);
        // A record left in edit or insert state would be carried into the next use of this shared
        // cursor.
        QCOMPARE(store::rashodTable().state(), db::Table::State::Browse);
        QCOMPARE(refreshed_, 0);

        exec(support::onServer() ? "DROP TRIGGER boom ON rashod" : "DROP TRIGGER boom");
        // The same file is imported again without the trigger, which shows that nothing of the
        // failed attempt stands in the way.
        dialogs.clear();
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Ok);
        QVERIFY(exchange::importDocuments(refresh()));
        QCOMPARE(dump("rashod").size(), before.size() + 2);
        // The sheet's row ends with the kind of document, so the missing note cell empties the
        // note that record 1 had.
        QCOMPARE(dump("rashod").at(0),
                 QStringLiteral("1|1|'шт'|'2003-08-01'|r100|NULL|'ОФИС1'|'РАСХОД'|NULL"));
    }

    // A formula's stored value is what is imported.
    void importsTheStoredValueOfAFormula()
    {
        wbfix::Book b;
        // The type is split over two text runs that must be joined. D2 holds a text result that
        // reads as a date, and E2 a number result. What counts is the stored value, 7 for the
        // formula 3+4.
        b.sheet = wbfix::sheetXml(
            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Id</t></is></c></row>"
            "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><v>2</v></c>"
            "<c r=\"C2\" t=\"inlineStr\"><is><r><t>ш</t></r><r><t>т</t></r></is></c>"
            "<c r=\"D2\" t=\"str\"><f>TEXT(1,\"x\")</f><v>02.08.2003</v></c>"
            "<c r=\"E2\"><f>3+4</f><v>7</v></c></row>");
        const QString f = file("formula.xlsx");
        QCOMPARE(wbfix::writeZip(f, wbfix::bookParts(b)), QString());
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Ok);
        QVERIFY(exchange::importDocuments(refresh()));
        // The four columns the sheet does not have are emptied, so the order number, office and
        // kind of document of record 2 are lost along with the absent cells.
        QCOMPARE(dump("rashod").at(1),
                 QStringLiteral("2|2|'шт'|'2003-08-02'|r7|NULL|NULL|NULL|NULL"));
    }

    void refusesFilesThatAreNoUsableWorkbook_data()
    {
        // The name also selects which file the test builds, so a new name needs its own branch
        // there; a name without one gets the empty sheet.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a workbook") << "text.xlsx"
                                        << "не является книгой Excel";
        QTest::newRow("damaged") << "damaged.xlsx"
                                 << "повреждён";
        QTest::newRow("zip bomb") << "bomb.xlsx"
                                  << "слишком велика";
        QTest::newRow("encrypted") << "encrypted.xlsx"
                                   << "зашифрована";
        QTest::newRow("empty sheet") << "empty.xlsx"
                                     << "пуст";
        QTest::newRow("OpenDocument") << "list.ods"
                                      << "сохраните его в формате книги Excel (.xlsx)";
        QTest::newRow("text not in UTF-8") << "cp1251.xlsx"
                                           << "не в кодировке UTF-8";
        // References XML forbids, which would cut the text or store it garbled.
        QTest::newRow("reference to NUL") << "zero.xlsx"
                                          << "ячейка G2, ссылка «&#0;» на символ U+0000";
        QTest::newRow("reference to a control character")
            << "control.xlsx"
            << "ячейка G2, ссылка «&#x0B;» на символ U+000B";
        QTest::newRow("reference to a lone surrogate")
            << "surrogate.xlsx"
            << "ячейка G2, ссылка «&#55296;» на символ U+D800";
        QTest::newRow("reference in a shared string") << "shared.xlsx"
                                                      << "ссылка «&#8;» на символ U+0008";
        QTest::newRow("row written twice") << "twice.xlsx"
                                           << "строка 2 записана в листе дважды";
        QTest::newRow("cell written twice") << "cell.xlsx"
                                            << "ячейка A2 записана в листе дважды";
    }
    void refusesFilesThatAreNoUsableWorkbook()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        const QString f = file(name);
        // A good sheet with a row to add, the base for the files that are spoiled after they have
        // been written.
        wbfix::Book one;
        one.sheet = wbfix::sheetXml(
            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>add</t></is></c></row>");
        if (name == "text.xlsx") {
            QFile t(f);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("add;1;шт\n");
        } else if (name == "damaged.xlsx") {
            QCOMPARE(wbfix::writeZip(f, wbfix::bookParts(one)), QString());
            QFile z(f);
            QVERIFY(z.open(QIODevice::ReadWrite));
            const QByteArray bytes = z.readAll();
            // A ZIP archive closes with an end record of at least 22 bytes, through which its
            // contents are found. Cutting 30 bytes destroys it and leaves the beginning intact, so
            // the file still looks like an archive.
            z.resize(bytes.size() - 30);
        } else if (name == "bomb.xlsx") {
            QCOMPARE(wbfix::writeZip(f, wbfix::bookParts(one)), QString());
            // Only the declared size is changed, to 4000000000 bytes; the content stays small. The
            // test therefore needs neither the disk space nor the memory.
            QCOMPARE(wbfix::declareSize(f, "xl/worksheets/sheet1.xml", 4000000000u), QString());
        } else if (name == "encrypted.xlsx") {
            QByteArray ole(1024, '\0');
            ole.replace(0, 8, QByteArray::fromHex("D0CF11E0A1B11AE1"));
            ole[0x1E] = 9;
            // A workbook with a password is not a ZIP archive but an OLE compound file with a
            // stream of this name, by which it is told from other files of that kind.
            const QString stream = QStringLiteral("EncryptedPackage");
            // The name is stored with two bytes for each character. Its letters are ASCII, so the
            // second byte remains the zero the array was filled with.
            for (int i = 0; i < stream.size(); ++i)
                ole[512 + 128 + 2 * i] = char(stream.at(i).unicode());
            // The length is given in bytes and counts the closing zero: (16 + 1) * 2 = 34.
            ole[512 + 128 + 0x40] = char((stream.size() + 1) * 2);
            QFile o(f);
            QVERIFY(o.open(QIODevice::WriteOnly));
            o.write(ole);
        } else if (name == "list.ods") {
            // The archive has only its type entry and no table, so the format must be recognised
            // from that entry alone.
            QCOMPARE(wbfix::writeZip(
                         f, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}),
                     QString());
        } else if (name == "cp1251.xlsx") {
            wbfix::Book cp;
            // The word is put in as single bytes of code page 1251, which do not form valid UTF-8
            // sequences. The key before it is plain ASCII, so the file would read well up to G2.
            cp.sheet = wbfix::sheetXml("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>add</t></is>"
                                       "</c><c r=\"G2\" t=\"inlineStr\"><is><t>"
                                       + support::toCodePage(u"ОФИС", 1251) + "</t></is></c></row>");
            QCOMPARE(wbfix::writeZip(f, wbfix::bookParts(cp)), QString());
        } else if (name == "zero.xlsx" || name == "control.xlsx" || name == "surrogate.xlsx") {
            // Written as character references, so the XML bytes themselves are harmless and the
            // fault appears only when a reference is resolved.
            const QByteArray ref = name == "zero.xlsx"      ? "&#0;"
                                   : name == "control.xlsx" ? "&#x0B;"
                                                            : "&#55296;";
            wbfix::Book bad;
            bad.sheet = wbfix::sheetXml("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>add</t>"
                                        "</is></c><c r=\"G2\" t=\"inlineStr\"><is><t>a"
                                        + ref + "b</t></is></c></row>");
            QCOMPARE(wbfix::writeZip(f, wbfix::bookParts(bad)), QString());
        } else if (name == "shared.xlsx") {
            wbfix::Book bad;
            // Cells of type "s" hold an index into this table: A2 takes entry 0, the key, and G2
            // entry 1, the text with the forbidden reference.
            bad.sharedStrings = "<?xml version=\"1.0\"?><sst xmlns=\"" + QByteArray(wbfix::kMain)
                                + "\"><si><t>add</t></si><si><t>a&#8;b</t></si></sst>";
            bad.sheet = wbfix::sheetXml("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c>"
                                        "<c r=\"G2\" t=\"s\"><v>1</v></c></row>");
            QCOMPARE(wbfix::writeZip(f, wbfix::bookParts(bad)), QString());
        } else if (name == "twice.xlsx" || name == "cell.xlsx") {
            // A row repeated, or a cell of an earlier row written again by its address.
            wbfix::Book bad;
            // For the first name, row 2 is opened twice. For the second, the rows are 2 and 3, but
            // the cell in row 3 gives its address as A2.
            bad.sheet = wbfix::sheetXml(
                "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>add</t></is></c></row>"
                + QByteArray(name == "twice.xlsx" ? "<row r=\"2\">" : "<row r=\"3\">")
                + "<c r=\"A2\" t=\"inlineStr\"><is><t>1</t></is></c></row>");
            QCOMPARE(wbfix::writeZip(f, wbfix::bookParts(bad)), QString());
        } else {
            // A well-formed workbook whose sheet has no rows at all, not even a header. It is the
            // one file here that can be read and shown, but it is still refused.
            wbfix::Book empty;
            empty.sheet = wbfix::sheetXml("");
            QCOMPARE(wbfix::writeZip(f, wbfix::bookParts(empty)), QString());
        }
        const QStringList before = dump("rashod");
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok).file(f);
        QVERIFY(!exchange::importDocuments(refresh()));
        VERIFY_DIALOGS(dialogs); // the confirmation is never asked
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages().at(0).contains(message), qPrintable(dialogs.messages().at(0)));
        QCOMPARE(dump("rashod"), before);
        QCOMPARE(shown_.isEmpty(), name != "empty.xlsx"); // only a readable workbook is shown
    }

    // A sheet whose row 2 has an empty column 1 imports nothing, and says so done.
    void importsNothingFromAHeaderOnly()
    {
        // The null leaves A2 unwritten and the 5 goes to B2, so row 2 exists but has no key.
        WBFIX_SKIP_WITHOUT_PEER();
        const QString f =
            peerWrite("header.xlsx", QJsonArray{QJsonArray{"Id"}, QJsonArray{QJsonValue(), 5}});
        const QStringList before = dump("rashod");
        test::DialogScript dialogs;
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Ok);
        // Having nothing to write is a success and not a refusal: the import returns true, reports
        // zeros and calls the refresh once.
        QVERIFY(exchange::importDocuments(refresh()));
        QCOMPARE(dialogs.messages(), QStringList{done(0, 0, 0, "0")});
        // The row with the empty key is not counted, so the confirmation announces 0 data rows.
        QCOMPARE(dialogs.questions().at(1), confirmFor(f, "Sheet", 0));
        QCOMPARE(refreshed_, 1);
        QCOMPARE(dump("rashod"), before);
    }

    // Cancel at either question or in the file dialog ends the command; the
    // workbook has been shown by the time of the second question.
    void stopsWhereTheUserCancels()
    {
        WBFIX_SKIP_WITHOUT_PEER();
        const QString f =
            peerWrite("cancel.xlsx", QJsonArray{QJsonArray{"Id"}, QJsonArray{"add", 1}});
        const QStringList before = dump("rashod");
        // One script serves all three attempts and is not cleared between them, so the questions
        // checked at the end add up over the three.
        test::DialogScript dialogs;
        // The first attempt stops before any file is chosen.
        dialogs.answer(ui::dlg::Cancel, kDocQuestion);
        QVERIFY(!exchange::importDocuments(refresh()));
        // The second attempt stops in the file dialog, so no workbook is opened or shown.
        dialogs.answer(ui::dlg::Ok).cancelFile();
        QVERIFY(!exchange::importDocuments(refresh()));
        // The third attempt stops at the confirmation, the last point before anything is written.
        dialogs.answer(ui::dlg::Ok).file(f).answer(ui::dlg::Cancel);
        QVERIFY(!exchange::importDocuments(refresh()));
        VERIFY_DIALOGS(dialogs);
        // The first question came in each attempt, the confirmation only in the third.
        QCOMPARE(dialogs.questions(), (QStringList{kDocQuestion, kDocQuestion, kDocQuestion,
                                                   confirmFor(f, "Sheet", 1)}));
        QVERIFY(dialogs.messages().isEmpty());
        QCOMPARE(shown_, QStringList{f});
        QCOMPARE(dump("rashod"), before);
        QCOMPARE(refreshed_, 0);
    }
};

// Makes the main() function that creates the application object and runs the slots. The moc output
// is included after it because the class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_MAIN(TestExchange)
#include "test_exchange.moc"
