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
// written: a bad key, an Id on two rows, a formula without a stored value or a cell
// that its field cannot take (an integer beyond 4 bytes among them) is reported
// with its row, column and text, and nothing is written. A sheet that passes is
// written in one transaction, all or nothing; then `refresh` refreshes the window's
// list and "Готово!" is shown with the records updated and added and the rows
// skipped for an unknown Id.
#include <functional>

namespace exchange {

// Answer: whether the workbook was written.
bool importItems(const std::function<void()>& refresh);
bool importDocuments(const std::function<void()>& refresh);

} // namespace exchange
