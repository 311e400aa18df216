#pragma once
#include "platform/spreadsheet/workbook_reader.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

namespace sheet {

class WorkbookWriter;

// Stands in for the spreadsheet program's automation object: the operations the
// exports and imports ask of it, in their order (make visible, add a workbook, add a
// sheet, set or read a cell's value by row and column, fit the columns, open a
// workbook by file name). A written workbook becomes an .xlsx file when the object
// is let go of; a visible workbook is then shown in the desktop's spreadsheet
// program. Rows and columns count from 1.
class Application {
public:
    Application();
    ~Application(); // a workbook not yet let go of is discarded, its file never made
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void setVisible(bool visible) { visible_ = visible; }
    bool visible() const { return visible_; }

    // Workbooks.Add: a new workbook, to be saved as `filePath`.
    void addWorkbook(const QString& filePath);
    // Sheets.Add: a new sheet of the new workbook, the active sheet from now on.
    void addSheet();
    // Cells(row, col).Value = value on the active sheet: a QString is a text, a
    // number type a number, a QDate a date; an empty text or value leaves the cell
    // empty. Rows are written in order: a row once left cannot be written again.
    void setValue(int row, int col, const QVariant& value);
    // Cells.EntireColumn.AutoFit: every column of the active sheet as wide as its
    // widest cell.
    void autoFitColumns() { autoFit_ = true; }

    // Lets go of the object. A written workbook is saved (throws Error when it cannot
    // be) and, when visible, shown; answers its file name.
    QString release();
    // Cells whose text was longer than a cell holds and was cut, as (row, col).
    const std::vector<std::pair<int, int>>& cutCells() const { return cut_; }

    // Workbooks.Open: reads the workbook (throws Error) and, when visible, shows it.
    void openWorkbook(const QString& filePath, const ReadLimits& limits = {});
    // Cells(row, col).Value of the sheet the opened workbook shows first.
    QVariant value(int row, int col) const;
    const SheetData& openedSheet() const { return opened_; }

    // Whether the last workbook released or opened was shown on the desktop; false
    // where no program could show it.
    bool shown() const { return shown_; }

private:
    bool visible_ = false;
    bool shown_ = false;
    std::unique_ptr<WorkbookWriter> writer_;
    QString writtenFile_;
    bool autoFit_ = false;
    std::vector<int> widths_; // characters, by column from 0
    std::vector<std::pair<int, int>> cut_;
    SheetData opened_;
};

} // namespace sheet
