#include "platform/db/sql/clauses.h"
#include "platform/db/sql/passes.h"

namespace db::sql {

int outerSelect(const Tokens& t)
{
    int depth = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].text == QLatin1String("("))
            ++depth;
        else if (t[i].text == QLatin1String(")"))
            --depth;
        else if (depth == 0 && t[i].is("select"))
            return i;
    }
    return -1;
}

void computedColumnNames(Rewrite& r)
{
    const Tokens& t = r.t;
    const int sel = outerSelect(t);
    if (sel < 0)
        return;
    int i = nextSig(t, sel);
    if (i >= 0 && (t[i].is("distinct") || t[i].is("all")))
        i = nextSig(t, i);
    int depth = 0;
    QVector<int> item;
    auto finish = [&]() {
        if (item.isEmpty())
            return;
        bool plain = false;
        const int m = int(item.size());
        auto at = [&](int k) -> const Token& { return t[item[k]]; };
        // A column in brackets is still the column to SQLite, named as such:
        // "distinct(typ)" gives "Typ".
        int lo = 0, hi = m - 1;
        while (hi - lo >= 2 && at(lo).text == QLatin1String("(")
               && at(hi).text == QLatin1String(")")) {
            int open = 0, k = lo;
            for (; k < hi; ++k) {
                if (at(k).text == QLatin1String("("))
                    ++open;
                else if (at(k).text == QLatin1String(")") && --open == 0)
                    break;
            }
            if (k < hi)
                break; // "(a)+(b)": the first bracket closes before the end
            ++lo;
            --hi;
        }
        const int inner = hi - lo + 1;
        if (inner == 1 && (at(lo).isName() || (lo == 0 && at(lo).text == QLatin1String("*"))))
            plain = true;
        if (inner == 3 && at(lo).isName() && at(lo + 1).text == QLatin1String(".")
            && (at(lo + 2).isName() || (lo == 0 && at(lo + 2).text == QLatin1String("*"))))
            plain = true;
        bool named = false;
        for (int k = 0; k < m; ++k)
            if (at(k).is("as"))
                named = true;
        if (m >= 2 && at(m - 1).isName()
            && (at(m - 2).isName() || at(m - 2).text == QLatin1String(")"))
            && at(m - 2).text != QLatin1String("."))
            named = true;
        if (!plain && !named) {
            QString text;
            for (int k = item.first(); k <= item.last(); ++k)
                text += t[k].text;
            r.after[item.last()] += QStringLiteral(" AS ") + quoteName(text.left(63));
        }
        item.clear();
    };
    for (; i >= 0 && i < t.size(); ++i) {
        if (t[i].blank())
            continue;
        if (t[i].text == QLatin1String("("))
            ++depth;
        else if (t[i].text == QLatin1String(")"))
            --depth;
        if (depth == 0 && (t[i].is("from") || t[i].text == QLatin1String(";")))
            break;
        if (depth < 0)
            break;
        if (depth == 0 && t[i].text == QLatin1String(",")) {
            finish();
            continue;
        }
        item.push_back(i);
    }
    finish();
}

} // namespace db::sql
