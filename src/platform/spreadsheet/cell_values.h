#pragma once
// The values of cells as they stand in the XML, read the same in any locale:
// numbers, cell references, and serial numbers that a date format makes dates.
#include "platform/spreadsheet/workbook_reader.h"

#include <QVariant>

#include <charconv>
#include <string_view>

namespace sheet::detail {

constexpr int kMaxColumn = 16384;

inline bool parseInt(std::string_view s, int* out)
{
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A finite number, blanks around it and a leading '+' allowed.
bool parseNumber(std::string_view s, double* out);

// "AB12" -> column 28, row 12; a reference without a row gives row 0.
bool parseRef(std::string_view ref, int* col, int* row);

// A serial number in the workbook's date system as a QDate, a QTime (a time alone)
// or a QDateTime; a number outside the dates a sheet can show stays a number.
QVariant serialToValue(double serial, DateFormatKind kind, bool date1904);

} // namespace sheet::detail
