#include "platform/db/sql/passes.h"

namespace db::sql {

void collateTextSorts(Rewrite& r, const ColumnRefs& refs, const QString& collation)
{
    const Tokens& t = r.t;
    auto isText = [&](int i) {
        const FieldDef* f = refs.field[i];
        return f && (f->type == FieldType::String || f->type == FieldType::Memo);
    };
    for (int i = 0; i < t.size(); ++i) {
        if (!t[i].is("order"))
            continue;
        const int by = nextSig(t, i);
        if (by < 0 || !t[by].is("by"))
            continue;
        int k = nextSig(t, by);
        while (k >= 0) {
            // One term: a lone column, maybe qualified, maybe with asc or desc.
            int col = -1;
            int end = k;
            if (t[k].isName()) {
                col = k;
                const int dot = nextSig(t, k);
                if (dot >= 0 && t[dot].text == QLatin1String(".")) {
                    const int c2 = nextSig(t, dot);
                    col = c2 >= 0 && t[c2].isName() ? c2 : -1;
                    end = c2;
                }
            }
            int after = end >= 0 ? nextSig(t, end) : -1;
            if (after >= 0 && (t[after].is("asc") || t[after].is("desc")))
                after = nextSig(t, after);
            const bool alone = after < 0 || t[after].text == QLatin1String(",")
                               || t[after].text == QLatin1String(")")
                               || t[after].text == QLatin1String(";") || t[after].is("limit")
                               || t[after].is("union") || t[after].is("except")
                               || t[after].is("intersect");
            if (col >= 0 && alone && isText(col) && !r.after[col].endsWith(collation))
                r.after[col] += QLatin1String(" COLLATE ") + collation;
            // On to the next term at this depth, if any.
            int depth = 0;
            int j = k;
            for (; j >= 0; j = nextSig(t, j)) {
                if (t[j].text == QLatin1String("("))
                    ++depth;
                else if (t[j].text == QLatin1String(")") && --depth < 0)
                    break;
                else if (depth == 0 && t[j].text == QLatin1String(","))
                    break;
                else if (depth == 0 && (t[j].is("limit") || t[j].is("union")))
                    break;
            }
            if (j < 0 || t[j].text != QLatin1String(","))
                break;
            k = nextSig(t, j);
        }
    }
}

} // namespace db::sql
