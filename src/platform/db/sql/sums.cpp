#include "platform/db/sql/keywords.h"
#include "platform/db/sql/passes.h"

namespace db::sql {

void roundSums(Rewrite& r, int fraction)
{
    const Tokens& t = r.t;
    // The select list of the outermost statement: there a rounded sum keeps the
    // sum's own name.
    int selectEnd = -1;
    {
        int depth = 0;
        for (int i = 0; i < t.size(); ++i) {
            if (t[i].text == QLatin1String("("))
                ++depth;
            else if (t[i].text == QLatin1String(")"))
                --depth;
            else if (depth == 0 && t[i].is("from")) {
                selectEnd = i;
                break;
            }
        }
    }
    QVector<QString> before(t.size());
    for (int i = 0; i < t.size(); ++i) {
        if (!t[i].is("sum"))
            continue;
        const int open = nextSig(t, i);
        if (open < 0 || t[open].text != QLatin1String("("))
            continue;
        int depth = 0;
        int close = open;
        for (; close < t.size(); ++close) {
            if (t[close].text == QLatin1String("("))
                ++depth;
            else if (t[close].text == QLatin1String(")") && --depth == 0)
                break;
        }
        if (close >= t.size())
            continue;
        QString original;
        for (int k = i; k <= close; ++k)
            original += t[k].text;
        before[i] += QLatin1String("round_fraction(");
        r.after[close] += QStringLiteral(", %1)").arg(fraction);
        const int next = nextSig(t, close);
        const bool aliased =
            next >= 0
            && (t[next].is("as") || t[next].kind == Kind::String || t[next].kind == Kind::Quoted
                || (t[next].kind == Kind::Word && !isKeyword(t[next].text)));
        if (i < selectEnd && !aliased)
            r.after[close] += QLatin1String(" AS \"") + original + QLatin1Char('"');
    }
    for (int i = 0; i < t.size(); ++i)
        r.t[i].text.prepend(before[i]);
}

} // namespace db::sql
