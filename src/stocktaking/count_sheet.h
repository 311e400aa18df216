#pragma once
// The count sheet (инвентаризационная опись): printed, written to PDF or to a
// workbook, and a filled workbook read back into its count by the items' Ids.
#include "reports/print_out.h"
#include "stocktaking/counts.h"

#include <QList>
#include <QString>
#include <QVariant>

class QWidget;

namespace stocktaking {

// The page: the firm, the place, the date, a row per line and the signatures.
// `result`: what was found and the differences (a posted count's printout);
// otherwise "фактически" and "расхождение" are left to be filled in by hand.
QString sheetHtml(const Count& c, const QVector<Line>& lines, bool result);
bool printSheet(QWidget* parent, qint64 countId, reports::PrintTarget target, bool result);

// The rows of the workbook; the header row names the columns the import reads.
QList<QVariantList> sheetRows(const Count& c, const QVector<Line>& lines);
QString exportSheet(qint64 countId); // the file written, empty after a failure

// Asks for the workbook, checks it whole (a sheet of another count, an Id that is
// not in the count or comes twice, a quantity that is no number or is negative,
// each with its row and column) and writes what was found in one transaction,
// or nothing. An empty "фактически" leaves its line as it is. Answer: written.
bool importSheet(qint64 countId);

} // namespace stocktaking
