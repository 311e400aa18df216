#pragma once
// How values cross between the tables and a sheet's cells.
#include "platform/db/types.h"

#include <QString>
#include <QVariant>

namespace exchange {

// What the export puts into a cell for a stored value of a field: numbers of number
// fields as numbers and dates as dates (the numbers and dates their texts show, so
// that the spreadsheet can compute and an import gives the same texts back), any
// other value as its display text, with every comma made a point when `commaToDot`.
// Empty for an empty field.
QVariant exportValue(const QVariant& stored, db::FieldType type, bool commaToDot);

// The text of a cell's value as the import hands it to a field: numbers in the
// program's number format, dates as day.month.year, an empty cell as empty text.
QString cellText(const QVariant& value);

} // namespace exchange
