#include "platform/db/sql/clauses.h"
#include "platform/db/sql/passes.h"

namespace db::sql {

bool endsFromItem(const Token& t)
{
    static const char* const words[] = {"where",  "group",  "order",     "limit",  "union",
                                        "join",   "on",     "left",      "inner",  "cross",
                                        "having", "except", "intersect", "offset", "natural",
                                        "right",  "full",   "window",    "for"};
    if (t.kind == Kind::Op)
        return true;
    for (const char* w : words)
        if (t.is(w))
            return true;
    return false;
}

void subqueryAliases(Rewrite& r)
{
    const Tokens& t = r.t;
    int aliases = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].text != QLatin1String("("))
            continue;
        const int p = prevSig(t, i);
        if (p < 0 || !(t[p].is("from") || t[p].is("join")))
            continue;
        int depth = 0, j = i;
        for (; j < t.size(); ++j) {
            if (t[j].text == QLatin1String("("))
                ++depth;
            else if (t[j].text == QLatin1String(")") && --depth == 0)
                break;
        }
        if (j >= t.size())
            break;
        const int n = nextSig(t, j);
        if (n < 0 || endsFromItem(t[n]))
            r.after[j] += QStringLiteral(" AS _q%1").arg(++aliases);
    }
}

} // namespace db::sql
