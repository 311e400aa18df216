#include "platform/db/sql/clauses.h"
#include "platform/db/sql/passes.h"

namespace db::sql {

void explicitOrder(Rewrite& r, const std::function<bool(const QString&)>& textColumn,
                   const std::function<bool(const QString&)>& keyedTable)
{
    Tokens& t = r.t;
    const int sel = outerSelect(t);
    if (sel < 0 || !textColumn)
        return;
    int depth = 0, fromAt = -1, groupAt = -1, orderAt = -1;
    bool other = false, aggregate = false;
    for (int i = sel; i < t.size(); ++i) {
        if (t[i].text == QLatin1String("("))
            ++depth;
        else if (t[i].text == QLatin1String(")"))
            --depth;
        if (fromAt < 0
            && (t[i].is("sum") || t[i].is("count") || t[i].is("avg") || t[i].is("min")
                || t[i].is("max")))
            aggregate = true;
        if (depth != 0)
            continue;
        if (t[i].is("from") && fromAt < 0)
            fromAt = i;
        else if (t[i].is("group"))
            groupAt = i;
        else if (t[i].is("order"))
            orderAt = i;
        else if (t[i].is("union") || t[i].is("limit") || t[i].is("having") || t[i].is("except")
                 || t[i].is("intersect") || t[i].is("for"))
            other = other || !t[i].is("having");
    }
    const int firstItem = fromAt >= 0 ? nextSig(t, fromAt) : -1;
    const bool plainFrom = firstItem >= 0 && t[firstItem].kind == Kind::Word;
    QString firstRef = plainFrom ? t[firstItem].text : QString();
    if (plainFrom) {
        int a = nextSig(t, firstItem);
        if (a >= 0 && t[a].is("as"))
            a = nextSig(t, a);
        if (a >= 0 && t[a].kind == Kind::Word && !endsFromItem(t[a]))
            firstRef = t[a].text;
    }
    const int last = prevSig(t, int(t.size()));
    const int d = nextSig(t, sel);
    const bool distinct = d >= 0 && t[d].is("distinct");
    if (last < 0 || t[last].text == QLatin1String(";") || other)
        return;
    if (orderAt >= 0) {
        // Ties in the order come in the first table's order, every time it runs.
        if (groupAt < 0 && !aggregate && !distinct && plainFrom && keyedTable
            && keyedTable(t[firstItem].text))
            r.after[last] += QStringLiteral(", %1.id").arg(firstRef);
        return;
    }
    if (groupAt >= 0) {
        // The keys after GROUP BY up to HAVING or the end.
        QStringList keys;
        QString cur;
        bool text = false;
        auto key = [&] {
            keys << (text ? cur.trimmed() + QStringLiteral(" COLLATE \"C\"") : cur.trimmed())
                        + QStringLiteral(" NULLS FIRST");
            cur.clear();
            text = false;
        };
        int depth2 = 0;
        int k = nextSig(t, groupAt);
        k = k >= 0 && t[k].is("by") ? k + 1 : -1;
        for (; k >= 0 && k < t.size(); ++k) {
            if (t[k].text == QLatin1String("("))
                ++depth2;
            else if (t[k].text == QLatin1String(")"))
                --depth2;
            if (depth2 == 0 && t[k].is("having"))
                break;
            if (depth2 == 0 && t[k].text == QLatin1String(",")) {
                key();
                continue;
            }
            if (t[k].kind == Kind::Word && textColumn(t[k].text))
                text = true;
            // A comment in the keys would swallow what follows it.
            cur += t[k].kind == Kind::Comment ? QStringLiteral(" ") : t[k].text;
        }
        if (!cur.trimmed().isEmpty())
            key();
        if (!keys.isEmpty())
            r.after[last] += QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
    } else if (distinct && plainFrom) {
        QString list;
        for (int k = nextSig(t, d); k >= 0 && k < fromAt; ++k)
            list += t[k].text;
        t[d].text.clear();
        r.after[last] +=
            QStringLiteral(" GROUP BY %1 ORDER BY min(%2.id)").arg(list.trimmed(), firstRef);
    } else if (!aggregate && !distinct && plainFrom) {
        r.after[last] += QStringLiteral(" ORDER BY %1.id").arg(firstRef);
    }
}

} // namespace db::sql
