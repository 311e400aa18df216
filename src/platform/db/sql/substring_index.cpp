#include "platform/db/schema.h"
#include "platform/db/sql/passes.h"

namespace db::sql {

namespace {

// The tokenizer's pieces are three letters: a shorter run says nothing.
constexpr qsizetype kTrigram = 3;
// Longer than any field: the scan answers it as it always did, with the engine's
// own limits and messages.
constexpr qsizetype kLongestPattern = 1000;

bool isOp(const Token& t, const char* op) { return t.kind == Kind::Op && t.text == QLatin1String(op); }

// The text of a '...' literal.
QString literalText(const Token& t)
{
    QString s = t.text.mid(1, t.text.size() - 2);
    s.replace(QStringLiteral("''"), QStringLiteral("'"));
    return s;
}

// The index search that every row matching the pattern passes: each run of three
// letters or more between its wildcards, in the field; rows with an unfolded
// letter always. Empty when no run is long enough.
QString matchExpression(const QString& field, const QString& pattern)
{
    QStringList phrases;
    QString run;
    auto flush = [&] {
        if (run.toUcs4().size() >= kTrigram) {
            QString p = run;
            p.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            phrases << QStringLiteral("{%1} : \"%2\"").arg(field, p);
        }
        run.clear();
    };
    for (const QChar c : pattern) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_'))
            flush();
        else
            run += c;
    }
    flush();
    // A NUL would end the index's search text early: the scan reads the pattern whole.
    if (phrases.isEmpty() || pattern.size() > kLongestPattern || pattern.contains(QChar(0)))
        return {};
    return QStringLiteral("(%1) OR {%2} : \"%3\"")
        .arg(phrases.join(QStringLiteral(" AND ")), QLatin1String(kUnfoldedColumn),
             QLatin1String(kUnfoldedMark));
}

// Whether the condition starting at token `at` is a term of a WHERE of the outer
// statement (or of a part of a compound one) that only AND and OR join to it, so
// that narrowing it to the index's candidates changes nothing.
bool plainTerm(const Tokens& t, int at)
{
    const int p = prevSig(t, at);
    if (p < 0 || !(t[p].is("and") || t[p].is("where") || t[p].is("or")))
        return false;
    int depth = 0;
    for (int j = p; j >= 0; j = prevSig(t, j)) {
        if (isOp(t[j], ")")) {
            ++depth;
        } else if (isOp(t[j], "(")) {
            if (--depth < 0)
                return false;
        } else if (depth == 0) {
            if (t[j].is("where")) {
                int outer = 0;
                for (int k = 0; k < j; ++k)
                    outer += isOp(t[k], "(") ? 1 : isOp(t[k], ")") ? -1 : 0;
                return outer == 0;
            }
            // NOT binds closer than AND: it takes no later term. BETWEEN takes the
            // AND after it.
            if (t[j].is("case") || t[j].is("when") || t[j].is("then") || t[j].is("else")
                || t[j].is("between"))
                return false;
        }
    }
    return false;
}

// What may follow the pattern of a term that plainTerm accepted.
bool endsTerm(const Tokens& t, int k)
{
    return k < 0 || t[k].is("and") || t[k].is("or") || t[k].is("order") || t[k].is("group")
           || isOp(t[k], ";");
}

struct Clauses {
    bool limited = false;  // DISTINCT or LIMIT at the top: which rows depends on the order
    bool grouped = false;  // GROUP BY at the top: the groups give the order
    bool compound = false; // UNION and its kin at the top
    int orderBy = -1;      // the BY of the outer ORDER BY
    int last = -1;     // the last token of the statement but a ";"
    int firstTable = -1; // the first name after the outer FROM
};

Clauses outerClauses(const Tokens& t)
{
    Clauses c;
    int depth = 0;
    for (int i = 0; i >= 0 && i < t.size(); i = nextSig(t, i)) {
        if (t[i].blank())
            continue;
        if (isOp(t[i], "("))
            ++depth;
        else if (isOp(t[i], ")"))
            --depth;
        else if (depth == 0) {
            c.limited = c.limited || t[i].is("distinct") || t[i].is("limit");
            c.grouped = c.grouped || t[i].is("group");
            c.compound = c.compound || t[i].is("union") || t[i].is("except") || t[i].is("intersect");
            if (t[i].is("order"))
                c.orderBy = nextSig(t, i);
            if (t[i].is("from") && c.firstTable < 0)
                c.firstTable = nextSig(t, i);
        }
        if (!isOp(t[i], ";"))
            c.last = i;
    }
    return c;
}

} // namespace

void substringIndex(Rewrite& r, const ColumnRefs& refs, const Catalog& catalog)
{
    const Tokens& t = r.t;
    const Clauses c = outerClauses(t);
    if (c.limited || (c.compound && !c.grouped))
        return;
    bool used = false, notFirst = false;
    for (int i = 0; i < t.size(); ++i) {
        if (!t[i].is("upper"))
            continue;
        const int open = nextSig(t, i);
        if (open < 0 || !isOp(t[open], "("))
            continue;
        int col = nextSig(t, open);
        if (col < 0 || !t[col].isName())
            continue;
        int from = -1;
        int k = nextSig(t, col);
        if (k >= 0 && isOp(t[k], ".")) {
            const QString ref = t[col].name();
            col = nextSig(t, k);
            if (col < 0 || !t[col].isName())
                continue;
            for (int f = 0; f < refs.from.size(); ++f)
                if (refs.from[f].ref.compare(ref, Qt::CaseInsensitive) == 0)
                    from = f;
            k = nextSig(t, col);
        } else {
            from = refs.firstOwner.value(col, -1);
        }
        if (from < 0 || k < 0 || !isOp(t[k], ")"))
            continue;
        const int like = nextSig(t, k);
        const int lit = like >= 0 ? nextSig(t, like) : -1;
        if (lit < 0 || !t[like].is("like") || t[lit].kind != Kind::String || !endsTerm(t, nextSig(t, lit))
            || !plainTerm(t, i))
            continue;
        QString field;
        for (const QString& f : catalog.substringFields(refs.from[from].table))
            if (f.compare(t[col].name(), Qt::CaseInsensitive) == 0)
                field = f;
        if (field.isEmpty())
            continue;
        const QString match = matchExpression(field, literalText(t[lit]));
        if (match.isEmpty() || !catalog.narrows(refs.from[from].table, match))
            continue;
        const QString index = substringIndexName(refs.from[from].table);
        QString quotedMatch = match;
        quotedMatch.replace(QLatin1Char('\''), QStringLiteral("''"));
        r.after[i - 1] += QLatin1Char('(');
        r.after[lit] += QStringLiteral(" AND %1.rowid IN (SELECT rowid FROM %2 WHERE %2 MATCH '%3'))")
                            .arg(refs.from[from].ref, index, quotedMatch);
        used = true;
        notFirst = notFirst || refs.from[from].ref != refs.from.first().ref;
    }
    if (!used)
        return;
    // The plan the index opens may read the rows in another order: ties, and a
    // list without an order, go by the first table's key as a scan of it gives them.
    if (c.grouped || c.compound || c.last < 0)
        return;
    if (c.firstTable < 0 || !t[c.firstTable].isName())
        return;
    QString first;
    for (const FromTable& f : refs.from)
        if (f.table.compare(t[c.firstTable].name(), Qt::CaseInsensitive) == 0 && first.isEmpty())
            first = f.ref;
    if (first.isEmpty())
        return;
    const QString key = first + QStringLiteral(".rowid");
    if (c.orderBy >= 0)
        r.after[c.last] += QStringLiteral(", ") + key;
    else if (notFirst)
        r.after[c.last] += QStringLiteral(" ORDER BY ") + key;
}

} // namespace db::sql
