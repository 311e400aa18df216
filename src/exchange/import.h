#pragma once
// Reading corrected rows back from a workbook: the item list's "загрузка из
// Excell..." into nomen and the issue list's "загрузка из Excell" into rashod.
//
// Both ask first, let the user pick the workbook, show it in the desktop's
// spreadsheet program and ask again whether it is the right one. Row 1 is the
// header; from row 2 down to the first row whose column 1 is empty, column 1 is the
// key: "add" (in the document import also "ADD") adds a record, a whole number is
// the Id of the record to overwrite, an Id not in the table skips the row. The
// fields are set from the cells' texts through the table's cursor; no stock balance
// moves.
//
// The confirmation names the sheet read and, where nothing shows the workbook, the
// file and its number of data rows. The whole sheet is checked before anything is
// written: a bad key, an Id on two rows, a formula without a stored value, a cell
// that its field cannot take (an integer beyond 4 bytes among them) or an empty
// item of a document is reported with its row, column and text, and nothing is
// written. A sheet that passes is written in one transaction, all or nothing; then
// `refresh` refreshes the window's list and "Готово!" is shown with the records
// changed, left as they were and added, and the rows skipped for an unknown Id.
#include "platform/db/types.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace db {
class Table;
}
namespace sheet {
class SheetData;
}

namespace exchange {

// Answer: whether the workbook was written.
bool importItems(const std::function<void()>& refresh);
bool importDocuments(const std::function<void()>& refresh);

// ---- The stages the commands run, in this order: read the sheet, check it whole,
// plan what it does, write the plan. Only the last one touches a table.

// A sheet column and the field it is written into.
struct ImportField {
    int column; // from 1
    db::FieldDef def;
    bool required = false; // an empty cell is refused: a document needs its item
};

struct ImportLayout {
    bool upperAdd = false;           // "ADD" adds a record as "add" does
    std::vector<ImportField> fields; // in the order they are set
};

// The layouts of the item import (into nomen) and of the document import (into
// rashod), with the field definitions of the table's open cursor.
ImportLayout itemLayout(const db::Table& nomen);
ImportLayout documentLayout(const db::Table& rashod);

// One data row as the import reads it.
struct SheetRow {
    int row = 0;                  // in the sheet
    QStringList cells;            // columns 1 to 10 as texts; empty where no field takes the column
    QHash<int, QString> formulas; // column -> formula ("=B2*2") of an empty cell whose
                                  // formula was stored without a value
};

// Read: the data rows of the sheet, from row 2 down to the first row whose column 1
// is empty (a formula there without a value is not empty, but a bad key).
std::vector<SheetRow> readSheet(const sheet::SheetData& sheet, const ImportLayout& layout);

struct ImportProblem {
    int row;
    int column;
    QString field; // empty for the key
    QString text;
    QString why;
};

// Check: keys that are neither add nor a whole number, cells that their fields
// cannot take, empty required cells, formulas without a value, and an Id that two
// rows would overwrite;
// in row and column order. `ids` are the Ids in the table: a row with another Id is
// skipped, so its cells are not checked.
std::vector<ImportProblem> checkSheet(const std::vector<SheetRow>& rows, const ImportLayout& layout,
                                      const QSet<qint64>& ids);

// The refusal of a sheet with problems: each with its row, column and text.
QString problemReport(const std::vector<ImportProblem>& problems);

struct PlannedRow {
    int sheetRow;
    qint64 id;         // 0: a new record
    QStringList texts; // one per field of the layout
};

struct ImportPlan {
    std::vector<PlannedRow> rows; // in sheet order
    std::vector<qint64> skipped;  // Ids not in the table, in sheet order
};

// Plan: what a checked sheet does, the records it overwrites and adds and the Ids
// it skips.
ImportPlan planSheet(const std::vector<SheetRow>& rows, const ImportLayout& layout,
                     const QSet<qint64>& ids);

struct ImportCounts {
    int changed = 0;   // records overwritten with another value in some field
    int unchanged = 0; // records that already held every value: not written
    int added = 0;
    std::vector<qint64> gone; // Ids deleted since the check, in sheet order: skipped
};

// Write: the plan in one transaction beside the table's open cursor. A record is
// overwritten only where a field would change. On a failure nothing stays
// written, the cursor keeps no pending record, and db::Error says which sheet row
// failed.
ImportCounts writePlan(db::Table& table, const ImportLayout& layout, const ImportPlan& plan);

} // namespace exchange
