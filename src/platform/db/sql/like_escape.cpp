#include "platform/db/sql/passes.h"

namespace db::sql {

namespace {

// What ends the pattern after LIKE: a word or sign that binds looser than the
// operators a pattern is made of (||, +, -, ...).
bool endsLikePattern(const Token& t)
{
    static const char* const words[] = {
        "and",   "or",     "not",       "escape", "is",    "between", "in",     "like",  "glob",
        "then",  "when",   "else",      "end",    "order", "group",   "having", "limit", "offset",
        "union", "except", "intersect", "from",   "where", "as",      "asc",    "desc"};
    if (t.kind == Kind::Op) {
        static const QStringList signs = {
            QStringLiteral(","),  QStringLiteral(";"), QStringLiteral("="),  QStringLiteral("=="),
            QStringLiteral("<"),  QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">="),
            QStringLiteral("<>"), QStringLiteral("!=")};
        return signs.contains(t.text);
    }
    for (const char* w : words)
        if (t.is(w))
            return true;
    return false;
}

} // namespace

void likeWithoutEscape(Rewrite& r)
{
    const Tokens& t = r.t;
    for (int i = 0; i < t.size(); ++i) {
        if (!t[i].is("like"))
            continue;
        int depth = 0, end = -1, j = nextSig(t, i);
        for (; j >= 0; j = nextSig(t, j)) {
            const Token& x = t[j];
            if (x.text == QLatin1String("("))
                ++depth;
            else if (x.text == QLatin1String(")") && depth == 0)
                break;
            else if (x.text == QLatin1String(")"))
                --depth;
            else if (depth == 0 && endsLikePattern(x))
                break;
            end = j;
        }
        if (end >= 0 && !(j >= 0 && t[j].is("escape")))
            r.after[end].prepend(QStringLiteral(" ESCAPE ''")); // before an ORDER BY put there
    }
}

} // namespace db::sql
