#pragma once
#include <QDate>
#include <QString>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace sheet {

// Writes one .xlsx file with libxlsxwriter, row after row (constant memory: a row
// once left cannot be written again). Rows and columns count from 0 here.
// Nothing is written to disk before close(); destroying an unclosed writer leaves
// no file of its own.
class WorkbookWriter {
public:
    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxColumns = 16384;
    static constexpr int kMaxTextLength = 32767; // characters a cell can hold

    explicit WorkbookWriter(const QString& filePath); // throws Error
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    void addSheet(const QString& name); // the new sheet takes the following writes
    bool hasSheet() const { return sheet_ != nullptr; }

    // Each throws Error when the cell lies outside the sheet or before the current row.
    // A text longer than a cell can hold is cut; the answer is false then.
    bool writeText(int row, int col, const QString& text);
    void writeNumber(int row, int col, double value);
    // A date as a date cell (a serial number shown day.month.year); false for a date
    // the spreadsheet cannot hold (before 1900), which the caller writes as text.
    bool writeDate(int row, int col, const QDate& date);
    void setColumnWidth(int col, double width); // in characters of the default font

    void close(); // writes the file; throws Error

    QString filePath() const { return path_; }

    // The serial number of a date in the 1900 date system; 0 when it has none.
    static double dateSerial(const QDate& date);

private:
    void check(int rc, int row, int col) const;
    QString closeFailure(int rc, int error) const;

    QString path_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* dateFormat_ = nullptr;
    int sheets_ = 0;
};

} // namespace sheet
