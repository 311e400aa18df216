#include "reports/turnover_data.h"

#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/types.h"
#include "reports/card_data.h"
#include "text/filters.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace reports {

namespace {

QString lit(const QDate& d)
{
    return QLatin1Char('\'') + DateToSqlText(d) + QLatin1Char('\'');
}

QString filters(const OborotRequest& r)
{
    // Qualified: the documents' subqueries have a typ of their own.
    QString f = AddUpperLikeFilter(QStringLiteral("nomen.Pg"), r.pg)
                + AddUpperLikeFilter(QStringLiteral("nomen.Artikul"), r.artikul)
                + AddUpperLikeFilter(QStringLiteral("nomen.Name"), r.name)
                + AddUpperLikeFilter(QStringLiteral("nomen.Typ"), r.typ);
    if (r.view == OborotView::Offices)
        f += AddUpperLikeFilter(QStringLiteral("r.office"), r.office);
    return f;
}

// A lower bound that every date passes: with both bounds SQLite reads the documents
// through their date index and groups them apart, instead of walking the item index
// and fetching every row out of order (seconds on a million documents).
const QString kEver = QStringLiteral("'1.1.0001'");

double rounded(double v)
{
    return static_cast<double>(RoundToFraction(10000, v));
}

} // namespace

QStringList oborotSql(const OborotRequest& r)
{
    const QString d1 = lit(r.from);
    const QString d2 = lit(r.to);
    QStringList sql;
    if (r.view == OborotView::Items) {
        // The stock rule: receipts in, issues ("РАСХОД") out; reports and rows with
        // no kind leave the store's balance alone.
        sql << QStringLiteral(" select nomen.id, nomen.Pg, nomen.Artikul, nomen.Name, nomen.Typ,")
            << QStringLiteral("        p.p_before, p.p_in, p.p_n, r.r_before, r.r_in, r.r_n")
            << QStringLiteral(" from nomen")
            << QStringLiteral(" left join (select prihod.nomen_id as p_id,")
            << QStringLiteral("        sum(case when prihod.dayPR < %1 then prihod.kolvo else 0 "
                              "end) as p_before,")
                   .arg(d1)
            << QStringLiteral(
                   "        sum(case when prihod.dayPR < %1 then 0 else prihod.kolvo end) as p_in,")
                   .arg(d1)
            << QStringLiteral("        sum(case when prihod.dayPR < %1 then 0 else 1 end) as p_n")
                   .arg(d1)
            << QStringLiteral("      from prihod where prihod.dayPR >= %1 and prihod.dayPR <= %2")
                   .arg(kEver, d2)
            << QStringLiteral("      group by prihod.nomen_id) p on p.p_id = nomen.id")
            << QStringLiteral(" left join (select rashod.nomen_id as r_id,")
            << QStringLiteral("        sum(case when rashod.dayR < %1 then rashod.kolvo else 0 "
                              "end) as r_before,")
                   .arg(d1)
            << QStringLiteral(
                   "        sum(case when rashod.dayR < %1 then 0 else rashod.kolvo end) as r_in,")
                   .arg(d1)
            << QStringLiteral("        sum(case when rashod.dayR < %1 then 0 else 1 end) as r_n")
                   .arg(d1)
            << QStringLiteral("      from rashod where rashod.otchet='РАСХОД' and rashod.dayR >= "
                              "%1 and rashod.dayR <= %2")
                   .arg(kEver, d2)
            << QStringLiteral("      group by rashod.nomen_id) r on r.r_id = nomen.id")
            << QStringLiteral(" where 1=1 ") + filters(r);
        if (r.onlyMoved)
            sql << QStringLiteral(" and (p.p_n > 0 or r.r_n > 0)");
        return sql;
    }
    // An office holds the plain sum of its rows: issues positive, reports negated;
    // a row with no kind counts as issued to it.
    // A missing office is stored as NULL or as empty text, whichever wrote it: one office.
    sql << QStringLiteral(
        " select r.office, nomen.id, nomen.Pg, nomen.Artikul, nomen.Name, nomen.Typ,")
        << QStringLiteral("        r.o_before, r.o_in, r.o_out, r.o_n")
        << QStringLiteral(" from nomen")
        << QStringLiteral(
               " join (select coalesce(rashod.office, '') as office, rashod.nomen_id as r_id,")
        << QStringLiteral(
               "        sum(case when rashod.dayR < %1 then rashod.kolvo else 0 end) as o_before,")
               .arg(d1)
        << QStringLiteral("        sum(case when rashod.dayR < %1 then 0 when "
                          "rashod.otchet='ОТЧЕТ' then 0 else rashod.kolvo end) as o_in,")
               .arg(d1)
        << QStringLiteral("        sum(case when rashod.dayR < %1 then 0 when "
                          "rashod.otchet='ОТЧЕТ' then 0 - rashod.kolvo else 0 end) as o_out,")
               .arg(d1)
        << QStringLiteral("        sum(case when rashod.dayR < %1 then 0 else 1 end) as o_n")
               .arg(d1)
        << QStringLiteral("      from rashod where rashod.dayR >= %1 and rashod.dayR <= %2")
               .arg(kEver, d2)
        << QStringLiteral(
               "      group by coalesce(rashod.office, ''), rashod.nomen_id) r on r.r_id "
               "= nomen.id")
        << QStringLiteral(" where 1=1 ") + filters(r);
    if (r.onlyMoved)
        sql << QStringLiteral(" and r.o_n > 0");
    return sql;
}

OborotResult readOborot(const OborotRequest& r)
{
    OborotResult out;
    db::Statement st = db::Database::instance().prepare(oborotSql(r).join(QLatin1Char('\n')));
    const bool items = r.view == OborotView::Items;
    const int first = items ? 0 : 1; // where the item's columns start
    double before = 0, in = 0, outSum = 0;
    QString lastOffice;
    while (st.step()) {
        OborotRow row;
        if (!items) {
            // Rows of one office come together: its text is shared, not made again.
            const QString office = st.columnText(0);
            row.office = office == lastOffice ? lastOffice : (lastOffice = office);
        }
        row.id = st.columnInt64(first);
        row.pg = st.columnText(first + 1);
        row.artikul = st.columnText(first + 2);
        row.name = st.columnText(first + 3);
        row.typ = st.columnText(first + 4);
        const int v = first + 5;
        if (items) {
            row.before = rounded(st.columnDouble(v) - st.columnDouble(v + 3));
            row.in = rounded(st.columnDouble(v + 1));
            row.out = rounded(st.columnDouble(v + 4));
            row.moved = st.columnInt64(v + 2) > 0 || st.columnInt64(v + 5) > 0;
        } else {
            row.before = rounded(st.columnDouble(v));
            row.in = rounded(st.columnDouble(v + 1));
            row.out = rounded(st.columnDouble(v + 2));
            row.moved = st.columnInt64(v + 3) > 0;
        }
        row.after = rounded(row.before + row.in - row.out);
        before += row.before;
        in += row.in;
        outSum += row.out;
        out.anyMoved = out.anyMoved || row.moved;
        out.rows.push_back(std::move(row));
    }
    // The statement's grouping gives no order on every engine: office, then item.
    // Offices are few: each is placed once, the rows then sort by numbers.
    QHash<QString, int> rank;
    for (const OborotRow& row : out.rows)
        rank.insert(row.office, 0);
    QStringList offices = rank.keys();
    std::sort(offices.begin(), offices.end(),
              [](const QString& a, const QString& b) { return db::compareText(a, b) < 0; });
    for (int i = 0; i < offices.size(); ++i)
        rank[offices.at(i)] = i;
    QVector<QPair<qint64, int>> keys;
    keys.reserve(out.rows.size());
    for (int i = 0; i < out.rows.size(); ++i) {
        const OborotRow& row = out.rows.at(i);
        keys.push_back({(qint64(rank.value(row.office)) << 40) | row.id, i});
    }
    std::sort(keys.begin(), keys.end());
    QVector<OborotRow> sorted;
    sorted.reserve(out.rows.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(out.rows[k.second]));
    out.rows = std::move(sorted);
    out.totals.before = rounded(before);
    out.totals.in = rounded(in);
    out.totals.out = rounded(outSum);
    out.totals.after = rounded(before + in - outSum);
    out.totals.moved = out.anyMoved;
    return out;
}

QVector<OborotColumn> oborotColumns(OborotView view)
{
    using C = OborotColumn;
    return view == OborotView::Items
               ? QVector<C>{C::Id,     C::Pg, C::Artikul, C::Name, C::Typ,
                            C::Before, C::In, C::Out,     C::After}
               : QVector<C>{C::Office, C::Id,     C::Pg, C::Artikul, C::Name,
                            C::Typ,    C::Before, C::In, C::Out,     C::After};
}

QString oborotTitle(OborotView view, OborotColumn column)
{
    switch (column) {
    case OborotColumn::Office:
        return QStringLiteral("отдел");
    case OborotColumn::Id:
        return QStringLiteral("Id");
    case OborotColumn::Pg:
        return QStringLiteral("категория");
    case OborotColumn::Artikul:
        return QStringLiteral("артикул");
    case OborotColumn::Name:
        return QStringLiteral("наименование");
    case OborotColumn::Typ:
        return QStringLiteral("тип");
    case OborotColumn::Before:
        return QStringLiteral("на начало");
    case OborotColumn::In:
        return view == OborotView::Items ? QStringLiteral("приход") : QStringLiteral("выдано");
    case OborotColumn::Out:
        return view == OborotView::Items ? QStringLiteral("расход") : QStringLiteral("списано");
    case OborotColumn::After:
        return QStringLiteral("на конец");
    }
    return {};
}

QVariant oborotValue(OborotView view, const OborotRow& r, OborotColumn column, bool totals)
{
    switch (column) {
    case OborotColumn::Office:
        return totals ? QStringLiteral("итого") : officeName(r.office);
    case OborotColumn::Id:
        return totals ? QVariant() : QVariant(r.id);
    case OborotColumn::Pg:
        // The item view has no office column: its totals word goes here.
        if (totals && view == OborotView::Items)
            return QStringLiteral("итого");
        return r.pg;
    case OborotColumn::Artikul:
        return r.artikul;
    case OborotColumn::Name:
        return r.name;
    case OborotColumn::Typ:
        return r.typ;
    case OborotColumn::Before:
        return r.before;
    case OborotColumn::In:
        return r.in;
    case OborotColumn::Out:
        return r.out;
    case OborotColumn::After:
        return r.after;
    }
    return {};
}

QString oborotText(OborotView view, const OborotRow& row, OborotColumn column, bool totals)
{
    const QVariant v = oborotValue(view, row, column, totals);
    if (!v.isValid())
        return {};
    if (isSum(column))
        return db::displayText(v, db::FieldType::Float);
    return v.toString();
}

QVector<int> oborotOrder(const QVector<OborotRow>& rows, std::optional<OborotColumn> by,
                         bool descending)
{
    QVector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    if (!by)
        return order;
    const OborotColumn c = *by;
    auto less = [&](int a, int b) {
        const OborotRow& x = rows.at(a);
        const OborotRow& y = rows.at(b);
        switch (c) {
        case OborotColumn::Office:
            return db::compareText(x.office, y.office) < 0;
        case OborotColumn::Id:
            return x.id < y.id;
        case OborotColumn::Pg:
            return db::compareText(x.pg, y.pg) < 0;
        case OborotColumn::Artikul:
            return db::compareText(x.artikul, y.artikul) < 0;
        case OborotColumn::Name:
            return db::compareText(x.name, y.name) < 0;
        case OborotColumn::Typ:
            return db::compareText(x.typ, y.typ) < 0;
        case OborotColumn::Before:
            return x.before < y.before;
        case OborotColumn::In:
            return x.in < y.in;
        case OborotColumn::Out:
            return x.out < y.out;
        case OborotColumn::After:
            return x.after < y.after;
        }
        return false;
    };
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(b, a); });
    else
        std::stable_sort(order.begin(), order.end(), less);
    return order;
}

QList<QPair<QString, QString>> oborotFilters(const OborotRequest& r)
{
    const QList<QPair<QString, QString>> boxes = {
        {QStringLiteral("отдел"), r.view == OborotView::Offices ? r.office : QString()},
        {QStringLiteral("категория"), r.pg},
        {QStringLiteral("артикул"), r.artikul},
        {QStringLiteral("наименование"), r.name},
        {QStringLiteral("тип"), r.typ}};
    QList<QPair<QString, QString>> out;
    for (const auto& b : boxes)
        if (!b.second.isEmpty())
            out << b;
    if (r.onlyMoved)
        out << qMakePair(QStringLiteral("только с движением"), QString());
    return out;
}

QString oborotViewWords(OborotView view)
{
    return view == OborotView::Items ? QStringLiteral("по позициям") : QStringLiteral("по отделам");
}

exchange::TurnoverSheet oborotSheet(const OborotRequest& shown, const OborotResult& result,
                                    const QVector<int>& order)
{
    exchange::TurnoverSheet table;
    table.fileBase = shown.view == OborotView::Items ? QStringLiteral("oborot")
                                                     : QStringLiteral("oborot-office");
    const QVector<OborotColumn> cols = oborotColumns(shown.view);
    for (const OborotColumn c : cols) {
        table.titles << oborotTitle(shown.view, c);
        table.types << (isSum(c)                ? db::FieldType::Float
                        : c == OborotColumn::Id ? db::FieldType::Integer
                                                : db::FieldType::String);
    }
    table.rows = int(order.size()) + 1;
    table.value = [view = shown.view, cols, order, rows = &result](int row, int col) {
        const bool totals = row == order.size();
        return oborotValue(view, totals ? rows->totals : rows->rows.at(order.at(row)), cols.at(col),
                           totals);
    };
    // What the rows are of, above them: a sheet read later tells its period apart.
    table.heading << QVariantList{QStringLiteral("оборотная ведомость ")
                                  + oborotViewWords(shown.view)};
    table.heading << QVariantList{QStringLiteral("период"), shown.from, shown.to};
    const auto filters = oborotFilters(shown);
    if (filters.isEmpty())
        table.heading << QVariantList{QStringLiteral("отбор"), QStringLiteral("нет")};
    for (const auto& f : filters)
        table.heading << (f.second.isEmpty()
                              ? QVariantList{QStringLiteral("отбор"), f.first}
                              : QVariantList{QStringLiteral("отбор"),
                                             f.first + QStringLiteral(" содержит"), f.second});
    return table;
}

} // namespace reports
