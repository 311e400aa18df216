#pragma once
// The figures of the turnover statement ("оборотная ведомость") for a period: per item,
// the main store's balance before the period, what came in and went out in it and the
// balance after it; or per office and item, the office's balance before, what it was
// issued, what it wrote off and its balance after. Each view is one grouped statement
// read whole into memory, so sorting and the totals row cost no second statement. The
// columns, their texts and the workbook are here too, so that the window, the print and
// the export agree.
#include "exchange/export.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <optional>

namespace reports {

enum class OborotView { Items, Offices };

// What the statement is asked for: the period (both days included) and the boxes.
struct OborotRequest {
    OborotView view = OborotView::Items;
    QDate from, to;
    QString pg, artikul, name, typ, office; // filter texts, as typed (capitals)
    bool onlyMoved = false;                 // "только с движением"
};

// One line of the statement. Items: before = receipts − issues before the period,
// in = receipts in it, out = issues in it. Offices: before = the plain sum of the
// office's rows before it, in = what was issued (every row but a report), out = what
// reports wrote off (positive). after = before + in − out. Sums are rounded to four
// places, as a stock balance is.
struct OborotRow {
    QString office; // Offices only
    qint64 id = 0;
    QString pg, artikul, name, typ;
    double before = 0, in = 0, out = 0, after = 0;
    bool moved = false; // a document of the view dated within the period
};

struct OborotResult {
    QVector<OborotRow> rows; // in the statement's order: office, then item id
    OborotRow totals;
    bool anyMoved = false;
};

// The statement's lines for a request, as shown when it fails.
QStringList oborotSql(const OborotRequest& request);
// Runs the statement on a reader of its own; throws db::Error.
OborotResult readOborot(const OborotRequest& request);

enum class OborotColumn { Office, Id, Pg, Artikul, Name, Typ, Before, In, Out, After };

// A view's columns, left to right: the office only in the office view.
QVector<OborotColumn> oborotColumns(OborotView view);
QString oborotTitle(OborotView view, OborotColumn column);
// Right-aligned and as narrow as their figures: the Id and the sums.
inline bool isFigure(OborotColumn c)
{
    return c == OborotColumn::Id || c >= OborotColumn::Before;
}
inline bool isSum(OborotColumn c)
{
    return c >= OborotColumn::Before;
}

// A cell's value; the totals row has "итого" in the view's first text column and no Id.
QVariant oborotValue(OborotView view, const OborotRow& row, OborotColumn column, bool totals);
// The same as shown: sums as the program shows a float.
QString oborotText(OborotView view, const OborotRow& row, OborotColumn column, bool totals);

// Indexes into rows in the order of a sort by the column (none: as read); equal rows
// keep their order, so a second sort refines the first.
QVector<int> oborotOrder(const QVector<OborotRow>& rows, std::optional<OborotColumn> by,
                         bool descending);

// The boxes that narrowed the statement, as (what, typed text); the flag with no text.
QList<QPair<QString, QString>> oborotFilters(const OborotRequest& request);
// "по позициям", "по отделам".
QString oborotViewWords(OborotView view);

// The workbook of a statement: what it is of, its period and filters above the titles,
// then the rows in `order` and the totals row. The sheet refers to `result`, which must
// outlive it.
exchange::TurnoverSheet oborotSheet(const OborotRequest& shown, const OborotResult& result,
                                    const QVector<int>& order);

} // namespace reports
