#pragma once
#include <QString>
#include <QVariant>

#include <vector>

namespace sheet {

// Bounds on what a workbook may make the reader unpack and keep: a hostile file
// (a zip bomb, a sheet of a million rows) is refused with a message instead.
struct ReadLimits {
    qint64 maxPartBytes = qint64(256) << 20;  // one part of the package, unpacked
    qint64 maxTotalBytes = qint64(512) << 20; // all parts read, unpacked
    int maxRows = 300000;                     // the last row that may hold a value
    qint64 maxCells = 6000000;                // cells with a value, and shared strings
};

class SheetData;
SheetData readWorkbook(const QString& filePath, const ReadLimits& limits);

// The values of one worksheet as the spreadsheet stored them. value() gives a text
// as QString, a number as double, a date as QDate (QDateTime with a time of day,
// QTime for a time alone), a truth value as bool, an error value (#N/A) as its text,
// and an empty cell as an invalid QVariant. A formula gives the value stored with it;
// one stored without a value (a workbook written by a script, never calculated)
// reads as empty, and formulaWithoutValue() tells it from an empty cell.
class SheetData {
public:
    QString name() const { return name_; }
    QVariant value(int row, int col) const; // both from 1
    // Whether the cell holds a formula with no stored value; `formula` gets its
    // text ("=B2*2"; "=" for a shared formula written only in its first cell).
    bool formulaWithoutValue(int row, int col, QString* formula = nullptr) const;
    int lastRow() const { return rowStart_.empty() ? 0 : int(rowStart_.size()) - 2; }
    bool isEmpty() const { return cells_.empty(); }
    qint64 cellCount() const { return qint64(cells_.size()); }

private:
    friend class SheetBuilder;
    friend SheetData readWorkbook(const QString& filePath, const ReadLimits& limits);
    enum Kind : quint8 {
        Text,
        Number,
        Bool,
        ErrorText,
        IsoDate,
        Date,
        Time,
        DateTime,
        NoValue // a formula without a stored value; text: the formula
    };
    struct Cell { // 24 bytes: a sheet holds millions
        int row;
        int col;
        int text;      // index into texts_ (texts, error values, ISO dates)
        Kind kind;
        double number; // numbers, dates as serial numbers, truth values
    };
    QVariant convert(const Cell& c) const;
    const Cell* find(int row, int col) const;

    QString name_;
    bool date1904_ = false;
    std::vector<Cell> cells_;       // by row, then column
    std::vector<quint32> rowStart_; // first cell of each row (index = row), one past the last
    std::vector<QString> texts_;
};

// Reads the worksheet that the workbook shows first when it is opened (its active
// sheet; the first worksheet when none is marked). Throws Error with a message for
// the user: not a workbook, damaged, encrypted, too large.
SheetData readWorkbook(const QString& filePath, const ReadLimits& limits = {});

// The text of an OOXML string with its _xHHHH_ escapes decoded.
QString decodeEscapes(const QString& text);
// Whether a number format shows a date, a time, both or neither.
enum class DateFormatKind { None, Date, Time, DateTime };
DateFormatKind dateFormatKind(int numFmtId, const QString& formatCode);

} // namespace sheet
