/*
 * Finds a cell by row and column and turns its compact record into a QVariant. Both public lookups
 * go through find(), which needs the cell order and row index left by SheetBuilder::finish().
 * Dates stay serial numbers until they are asked for, so date1904_ takes effect in convert().
 */
#include "platform/spreadsheet/cell_values.h"
#include "platform/spreadsheet/workbook_reader.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>

namespace sheet {

using detail::serialToValue;

QVariant SheetData::convert(const Cell& c) const
{
    switch (c.kind) {
    case Text:
    case ErrorText:
        return texts_[size_t(c.text)];
    case Number:
        return c.number;
    case Bool:
        return c.number != 0;
    case IsoDate: {
        const QString& iso = texts_[size_t(c.text)];
        const QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
        // Midnight counts as no time of day: "2024-03-05T00:00:00" gives a QDate,
        // "2024-03-05T08:30:00" a QDateTime.
        if (dt.isValid())
            return dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt);
        // A text whose time part can't be read still gives the date in its first ten characters;
        // failing that, the text itself.
        const QDate d = QDate::fromString(iso.left(10), Qt::ISODate);
        return d.isValid() ? QVariant(d) : QVariant(iso);
    }
    case Date:
        return serialToValue(c.number, DateFormatKind::Date, date1904_);
    case Time:
        return serialToValue(c.number, DateFormatKind::Time, date1904_);
    case DateTime:
        return serialToValue(c.number, DateFormatKind::DateTime, date1904_);
    case NoValue:
        break;
    }
    return {};
}

const SheetData::Cell* SheetData::find(int row, int col) const
{
    // rowStart_ has lastRow() + 2 entries, so this bound keeps the read at row + 1 inside it.
    if (row < 1 || row > lastRow())
        return nullptr;
    const auto b = cells_.begin() + rowStart_[size_t(row)];
    const auto e = cells_.begin() + rowStart_[size_t(row) + 1];
    const auto it = std::lower_bound(b, e, col, [](const Cell& c, int k) { return c.col < k; });
    if (it == e || it->col != col)
        return nullptr;
    return &*it;
}

QVariant SheetData::value(int row, int col) const
{
    const Cell* c = find(row, col);
    return c ? convert(*c) : QVariant();
}

bool SheetData::formulaWithoutValue(int row, int col, QString* formula) const
{
    const Cell* c = find(row, col);
    if (!c || c->kind != NoValue)
        return false;
    if (formula)
        *formula = QLatin1Char('=') + texts_[size_t(c->text)];
    return true;
}

} // namespace sheet
