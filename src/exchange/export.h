#pragma once
// Sending a list to a new workbook: the item, receipt and issue lists' "в Excel",
// the issue list's "выгрузить в Excell" (the whole table rashod, in the layout the
// document import reads back) and the office balances' "печать в Excell".
//
// Each export writes a new .xlsx file into the export folder (never over an old
// one) and shows it in the desktop's spreadsheet program; where there is none the
// file stays and a message names it, so that the user can copy its path. Row 1 holds the column titles, the rows below
// the data rows in the query's order. A failure is shown as an error; nothing in the
// tables changes.
#include "platform/db/types.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>

class QProgressDialog;

namespace db {
class Query;
}

namespace exchange {

// Called while an export runs with the number of data rows written so far. Without
// one, a progress window shows when the export takes long.
using Progress = std::function<void(int rowsWritten)>;

// The progress window of a long export: shown once the export has run for
// `delayMs`, it reads "Записано строк: 46 000 из 250 000", the total asked of
// `total` when the window first shows.
class ExportProgress {
public:
    explicit ExportProgress(std::function<int()> total, int delayMs = 400);
    ~ExportProgress();
    ExportProgress(const ExportProgress&) = delete;
    ExportProgress& operator=(const ExportProgress&) = delete;

    void operator()(int rowsWritten);
    QProgressDialog* window() const; // none until shown
    static QString labelText(int rowsWritten, int total);

    // Room in a title bar besides the title: the icon and the window's buttons.
    static constexpr int kTitleBarReserve = 160;

private:
    std::function<int()> total_;
    int delayMs_;
    int count_ = 0;
    QElapsedTimer clock_;
    QPointer<QProgressDialog> dialog_;
};

// "mervano" in the user's documents folder (the home folder when there is none).
QString exportFolder();

// The rows a list's export writes: its statement counted by a statement of its own,
// so that the list's query is not stepped to its end for it. 0 for a closed list.
int exportRowCount(const db::Query& list);

// The answer of each export is the file written, empty after a failure.

// The item list as filtered and sorted, its columns in the grid's order; commas kept.
// The list's current row ends on its last row.
QString exportItems(db::Query& list, const Progress& progress = {});
// The receipt list; every comma of a text becomes a point. Ends on the last row.
QString exportReceipts(db::Query& list, const Progress& progress = {});
// The issue and report list; commas become points. Ends on the last row.
QString exportIssues(db::Query& list, const Progress& progress = {});
// "выгрузить в Excell": `second` is closed, given "select * from rashod " and opened;
// every row and field of rashod under the field names, for the document import.
QString exportRashodTable(db::Query& second, const Progress& progress = {});
// The office balances; commas become points; every column fitted to its contents.
QString exportOfficeBalances(db::Query& balances, const Progress& progress = {});
// The change history or journal as its window lists it; texts keep their commas.
QString exportHistory(db::Query& list, const Progress& progress = {});
// The item card, row by row as the window lays it out (its header, the documents,
// the offices); a QDate is written as a date, a number as a number, any other value
// as its text, an empty one as an empty cell. Every column fitted to its contents.
QString exportItemCard(const QList<QVariantList>& rows);
// Any sheet laid out row by row as the item card is, under `fileBase`.
QString exportRows(const QString& fileBase, const QList<QVariantList>& rows);

// The turnover statement as its window shows it (rows in the order shown, the
// totals row last), from the window's own rows: no statement runs again. Texts keep
// their commas; numbers go as numbers. The heading's rows (its period and filters)
// go above the titles, an empty row between, their cells as the item card's.
struct TurnoverSheet {
    QString fileBase;
    QList<QVariantList> heading;
    QStringList titles;
    QVector<db::FieldType> types; // one per title
    int rows = 0;
    std::function<QVariant(int row, int col)> value;
};
QString exportTurnover(const TurnoverSheet& table, const Progress& progress = {});

} // namespace exchange
