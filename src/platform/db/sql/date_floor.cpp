#include "platform/db/sql/clauses.h"
#include "platform/db/sql/passes.h"

namespace db::sql {

namespace {

bool lowerOp(const Token& t) { return t.isOp(">=") || t.isOp(">") || t.isOp("="); }
bool upperOp(const Token& t) { return t.isOp("<=") || t.isOp("<") || t.isOp("="); }

} // namespace

void dateFloor(Rewrite& r, const std::function<bool(const QString&, const QString&)>& floorIndex)
{
    const Tokens& t = r.t;
    const int sel = outerSelect(t);
    if (sel < 0 || !floorIndex)
        return;
    int depth = 0, fromAt = -1, whereAt = -1;
    for (int i = sel; i < t.size(); ++i) {
        if (t[i].isOp("("))
            ++depth;
        else if (t[i].isOp(")"))
            --depth;
        if (fromAt < 0
            && (t[i].is("sum") || t[i].is("count") || t[i].is("avg") || t[i].is("min") || t[i].is("max")
                || t[i].is("distinct")))
            return;
        if (depth != 0)
            continue;
        if (t[i].is("from") && fromAt < 0)
            fromAt = i;
        else if (t[i].is("where") && whereAt < 0)
            whereAt = i;
        else if (t[i].is("order") || t[i].is("group") || t[i].is("union") || t[i].is("limit")
                 || t[i].is("except") || t[i].is("intersect") || t[i].is("for") || t[i].is("join")
                 || (whereAt >= 0 && (t[i].is("or") || t[i].is("not"))) || t[i].isOp(";"))
            return;
    }
    const int firstItem = fromAt >= 0 ? nextSig(t, fromAt) : -1;
    if (firstItem < 0 || whereAt < 0 || t[firstItem].kind != Kind::Word)
        return;
    const QString table = t[firstItem].text.toLower();
    QString ref = t[firstItem].text;
    if (int a = nextSig(t, firstItem); a >= 0) {
        if (t[a].is("as"))
            a = nextSig(t, a);
        if (a >= 0 && t[a].kind == Kind::Word && !endsFromItem(t[a]))
            ref = t[a].text;
    }
    // The terms "column op value" of the WHERE on the first table's date column.
    QString column, low, high;
    depth = 0;
    for (int i = whereAt + 1; i < t.size(); ++i) {
        if (t[i].isOp("("))
            ++depth;
        else if (t[i].isOp(")"))
            --depth;
        if (depth != 0 || t[i].kind != Kind::Word)
            continue;
        int c = i;
        const int dot = nextSig(t, i);
        if (dot >= 0 && t[dot].isOp(".")) {
            if (t[i].text.compare(ref, Qt::CaseInsensitive) != 0)
                continue;
            c = nextSig(t, dot);
            if (c < 0 || t[c].kind != Kind::Word)
                continue;
        } else {
            const int before = prevSig(t, i);
            if (before >= 0 && t[before].isOp("."))
                continue;
        }
        const int op = nextSig(t, c);
        const int value = op >= 0 ? nextSig(t, op) : -1;
        if (value < 0 || (t[value].kind != Kind::String && t[value].kind != Kind::Param))
            continue;
        const int after = nextSig(t, value);
        if (after >= 0 && !t[after].is("and") && !t[after].isOp(")") && !t[after].is("order"))
            continue;
        const QString name = t[c].text.toLower();
        if (!floorIndex(table, name) || (!column.isEmpty() && column != name))
            continue;
        column = name;
        if (lowerOp(t[op]))
            low = t[op].text + QLatin1Char(' ') + t[value].text;
        if (upperOp(t[op]))
            high = QStringLiteral(" AND %1 %2 %3").arg(name, t[op].text, t[value].text);
        i = value;
    }
    if (low.isEmpty())
        return;
    // Its rows in key order start at the first document of the first day in the
    // range: found one day at a time by the (date, id) index, instead of walking
    // the key past every earlier document.
    r.after[whereAt] += QStringLiteral(
                            " %1.id >= (WITH RECURSIVE mervano_day(x) AS (SELECT min(%2) FROM %3 WHERE %2 %4%5 "
                            "UNION ALL SELECT (SELECT min(%2) FROM %3 WHERE %2 > mervano_day.x%5) FROM "
                            "mervano_day WHERE mervano_day.x IS NOT NULL) SELECT min((SELECT id FROM %3 WHERE "
                            "%2 = mervano_day.x ORDER BY id LIMIT 1)) FROM mervano_day) AND")
                            .arg(ref, column, table, low, high);
}

} // namespace db::sql
