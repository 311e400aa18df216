#pragma once
// Sending a list to a new workbook: the item, receipt and issue lists' "в Excel",
// the issue list's "выгрузить в Excell" (the whole table rashod, in the layout the
// document import reads back) and the office balances' "печать в Excell".
//
// Each export writes a new .xlsx file into the export folder (never over an old
// one) and shows it in the desktop's spreadsheet program; where there is none the
// file stays and the program goes on. Row 1 holds the column titles, the rows below
// the data rows in the query's order. A failure is shown as an error; nothing in the
// tables changes.
#include <QString>

#include <functional>

namespace db {
class Query;
}

namespace exchange {

// Called while an export runs with the number of data rows written so far. Without
// one, a progress window shows when the export takes long.
using Progress = std::function<void(int rowsWritten)>;

// "mervano" in the user's documents folder (the home folder when there is none).
QString exportFolder();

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

} // namespace exchange
