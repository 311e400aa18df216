#include "platform/db/sql/passes.h"

namespace db::sql {

void serverNames(Rewrite& r)
{
    Tokens& t = r.t;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].kind == Kind::Word
            && t[i].text.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0)
            t[i].text = QStringLiteral("id");
        if (t[i].kind != Kind::Quoted)
            continue;
        const int p = prevSig(t, i);
        const bool alias = p >= 0 && t[p].is("as");
        // The server knows only "..." for a name.
        if (t[i].text.front() != QLatin1Char('"'))
            t[i].text = quoteName(t[i].name());
        if (!alias)
            t[i].text = t[i].text.toLower();
    }
}

QString insertTable(const Tokens& t)
{
    const int first = nextSig(t, -1);
    if (first < 0 || !t[first].is("insert"))
        return {};
    const int into = nextSig(t, first);
    const int table = into >= 0 ? nextSig(t, into) : -1;
    for (const Token& x : t)
        if (x.is("returning"))
            return {};
    if (table >= 0 && t[into].is("into"))
        return t[table].text.toLower();
    return {};
}

} // namespace db::sql
