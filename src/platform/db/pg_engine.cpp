#include "platform/db/pg_engine.h"

#include "platform/db/sql_tokens.h"

#include <QRegularExpression>
#include <QSet>

namespace db {

namespace {

struct Tok {
    enum Kind { Space, Word, Quoted, String, Number, Param, Punct } kind;
    QString text;
};

QVector<Tok> lex(const QString& s)
{
    QVector<Tok> out;
    const int n = s.size();
    int i = 0;
    auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    while (i < n) {
        const QChar c = s.at(i);
        const int start = i;
        Tok::Kind kind = Tok::Punct;
        if (c.isSpace()) {
            while (i < n && s.at(i).isSpace())
                ++i;
            kind = Tok::Space;
        } else if (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
            while (i < n && s.at(i) != QLatin1Char('\n'))
                ++i;
            kind = Tok::Space;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (s.at(i) == c) {
                    if (i + 1 < n && s.at(i + 1) == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            kind = c == QLatin1Char('\'') ? Tok::String : Tok::Quoted;
        } else if ((c == QLatin1Char('?') || c == QLatin1Char(':') || c == QLatin1Char('@')
                    || c == QLatin1Char('$'))
                   && (c == QLatin1Char('?') || (i + 1 < n && (s.at(i + 1).isLetter() || s.at(i + 1) == QLatin1Char('_'))))) {
            ++i;
            while (i < n && isWordChar(s.at(i)))
                ++i;
            kind = Tok::Param;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s.at(i + 1).isDigit())) {
            while (i < n && (s.at(i).isLetterOrNumber() || s.at(i) == QLatin1Char('.')))
                ++i;
            kind = Tok::Number;
        } else if (isWordChar(c)) {
            while (i < n && isWordChar(s.at(i)))
                ++i;
            kind = Tok::Word;
        } else {
            ++i;
            if (i < n && QStringLiteral("<>!=|").contains(c) && QStringLiteral("<>=|").contains(s.at(i)))
                ++i;
        }
        out.push_back({kind, s.mid(start, i - start)});
    }
    return out;
}

bool word(const Tok& t, const char* w)
{
    return t.kind == Tok::Word && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
}

// Words after which a closing bracket of a subquery in FROM has no alias.
bool endsFromItem(const Tok& t)
{
    static const char* const words[] = {"where", "group", "order", "limit", "union", "join", "on",
                                        "left", "inner", "cross", "having", "except", "intersect",
                                        "offset", "natural", "right", "full", "window", "for"};
    if (t.kind == Tok::Punct)
        return true;
    for (const char* w : words)
        if (word(t, w))
            return true;
    return false;
}

// What ends the pattern after LIKE: a word or sign that binds looser than the
// operators a pattern is made of (||, +, -, ...).
bool endsLikePattern(const Tok& t)
{
    static const char* const words[] = {
        "and",   "or",     "not",       "escape", "is",    "between", "in",     "like",  "glob",
        "then",  "when",   "else",      "end",    "order", "group",   "having", "limit", "offset",
        "union", "except", "intersect", "from",   "where", "as",      "asc",    "desc"};
    if (t.kind == Tok::Punct) {
        static const QStringList signs = {
            QStringLiteral(","),  QStringLiteral(";"), QStringLiteral("="),  QStringLiteral("=="),
            QStringLiteral("<"),  QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">="),
            QStringLiteral("<>"), QStringLiteral("!=")};
        return signs.contains(t.text);
    }
    for (const char* w : words)
        if (word(t, w))
            return true;
    return false;
}

QString quoteIdent(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

QString pgStatementText(const QString& sql, QStringList* names, QString* insertTable,
                        const std::function<bool(const QString&)>& textColumn,
                        const std::function<bool(const QString&)>& keyedTable)
{
    QVector<Tok> t = lex(sql);
    QVector<QString> after(t.size()); // text put after a token
    // Parameters: ?N as $N, a lone ? as the next number, a name by first use.
    int highest = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].kind != Tok::Param)
            continue;
        const QString& p = t[i].text;
        if (p.at(0) == QLatin1Char('?')) {
            const int n = p.size() > 1 ? p.mid(1).toInt() : highest + 1;
            highest = std::max(highest, n);
            while (names->size() < n)
                names->append(QString());
            t[i].text = QLatin1Char('$') + QString::number(n);
        } else {
            int n = int(names->indexOf(p)) + 1;
            if (n == 0) {
                names->append(p);
                n = int(names->size());
            }
            highest = std::max(highest, n);
            t[i].text = QLatin1Char('$') + QString::number(n);
        }
    }
    // Names: rowid is the key, quoted names fold as unquoted ones do.
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].kind == Tok::Word && t[i].text.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0)
            t[i].text = QStringLiteral("id");
        if (t[i].kind == Tok::Quoted) {
            const int p = prevSig(t, i);
            if (p < 0 || !word(t[p], "as"))
                t[i].text = t[i].text.toLower();
        }
    }
    // A subquery in FROM needs an alias on the server.
    int aliases = 0;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i].text != QLatin1String("("))
            continue;
        const int p = prevSig(t, i);
        if (p < 0 || !(word(t[p], "from") || word(t[p], "join")))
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
            after[j] += QStringLiteral(" AS _q%1").arg(++aliases);
    }
    // Computed columns of the outer select list are named as SQLite names them:
    // by their text.
    int sel = -1;
    {
        int depth = 0;
        for (int i = 0; i < t.size(); ++i) {
            if (t[i].text == QLatin1String("("))
                ++depth;
            else if (t[i].text == QLatin1String(")"))
                --depth;
            else if (depth == 0 && word(t[i], "select")) {
                sel = i;
                break;
            }
        }
    }
    if (sel >= 0) {
        int i = nextSig(t, sel);
        if (i >= 0 && (word(t[i], "distinct") || word(t[i], "all")))
            i = nextSig(t, i);
        int depth = 0;
        QVector<int> item;
        auto finish = [&]() {
            if (item.isEmpty())
                return;
            bool plain = false;
            const int m = int(item.size());
            auto at = [&](int k) -> const Tok& { return t[item[k]]; };
            auto isName = [](const Tok& x) { return x.kind == Tok::Word || x.kind == Tok::Quoted; };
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
            if (inner == 1 && (isName(at(lo)) || (lo == 0 && at(lo).text == QLatin1String("*"))))
                plain = true;
            if (inner == 3 && isName(at(lo)) && at(lo + 1).text == QLatin1String(".")
                && (isName(at(lo + 2)) || (lo == 0 && at(lo + 2).text == QLatin1String("*"))))
                plain = true;
            bool named = false;
            for (int k = 0; k < m; ++k)
                if (word(at(k), "as"))
                    named = true;
            if (m >= 2 && isName(at(m - 1)) && (isName(at(m - 2)) || at(m - 2).text == QLatin1String(")"))
                && at(m - 2).text != QLatin1String("."))
                named = true;
            if (!plain && !named) {
                QString text;
                for (int k = item.first(); k <= item.last(); ++k)
                    text += t[k].text;
                // The original text, before the parameters were renumbered.
                after[item.last()] += QStringLiteral(" AS ") + quoteIdent(text.left(63));
            }
            item.clear();
        };
        for (; i >= 0 && i < t.size(); ++i) {
            if (t[i].kind == Tok::Space)
                continue;
            if (t[i].text == QLatin1String("("))
                ++depth;
            else if (t[i].text == QLatin1String(")"))
                --depth;
            if (depth == 0 && (word(t[i], "from") || t[i].text == QLatin1String(";")))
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
    // Without ORDER BY, rows come as SQLite gives them: groups by their keys in
    // byte order, distinct values by first appearance, others by the first table's key.
    if (sel >= 0 && textColumn) {
        int depth = 0, fromAt = -1, groupAt = -1, orderAt = -1;
        bool other = false, aggregate = false;
        for (int i = sel; i < t.size(); ++i) {
            if (t[i].text == QLatin1String("("))
                ++depth;
            else if (t[i].text == QLatin1String(")"))
                --depth;
            if (fromAt < 0 && (word(t[i], "sum") || word(t[i], "count") || word(t[i], "avg")
                               || word(t[i], "min") || word(t[i], "max")))
                aggregate = true;
            if (depth != 0)
                continue;
            if (word(t[i], "from") && fromAt < 0)
                fromAt = i;
            else if (word(t[i], "group"))
                groupAt = i;
            else if (word(t[i], "order"))
                orderAt = i;
            else if (word(t[i], "union") || word(t[i], "limit") || word(t[i], "having") || word(t[i], "except")
                     || word(t[i], "intersect") || word(t[i], "for"))
                other = other || !word(t[i], "having");
        }
        const int firstItem = fromAt >= 0 ? nextSig(t, fromAt) : -1;
        const bool plainFrom = firstItem >= 0 && t[firstItem].kind == Tok::Word;
        QString firstRef = plainFrom ? t[firstItem].text : QString();
        if (plainFrom) {
            int a = nextSig(t, firstItem);
            if (a >= 0 && word(t[a], "as"))
                a = nextSig(t, a);
            if (a >= 0 && t[a].kind == Tok::Word && !endsFromItem(t[a]))
                firstRef = t[a].text;
        }
        const int last = prevSig(t, int(t.size()));
        const int d = nextSig(t, sel);
        const bool distinct = d >= 0 && word(t[d], "distinct");
        if (orderAt < 0 && !other && last >= 0 && t[last].text != QLatin1String(";")) {
            if (groupAt >= 0) {
                // The keys after GROUP BY up to HAVING or the end.
                QStringList keys;
                QString cur;
                bool text = false;
                int depth2 = 0;
                int k = nextSig(t, groupAt);
                k = k >= 0 && word(t[k], "by") ? k + 1 : -1;
                for (; k >= 0 && k < t.size(); ++k) {
                    if (t[k].text == QLatin1String("("))
                        ++depth2;
                    else if (t[k].text == QLatin1String(")"))
                        --depth2;
                    if (depth2 == 0 && word(t[k], "having"))
                        break;
                    if (depth2 == 0 && t[k].text == QLatin1String(",")) {
                        keys << (text ? cur.trimmed() + QStringLiteral(" COLLATE \"C\"") : cur.trimmed())
                                + QStringLiteral(" NULLS FIRST");
                        cur.clear();
                        text = false;
                        continue;
                    }
                    if (t[k].kind == Tok::Word && textColumn(t[k].text))
                        text = true;
                    cur += t[k].text;
                }
                if (!cur.trimmed().isEmpty())
                    keys << (text ? cur.trimmed() + QStringLiteral(" COLLATE \"C\"") : cur.trimmed())
                                + QStringLiteral(" NULLS FIRST");
                if (!keys.isEmpty())
                    after[last] += QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
            } else if (distinct && plainFrom) {
                QString list;
                for (int k = nextSig(t, d); k >= 0 && k < fromAt; ++k)
                    list += t[k].text;
                t[d].text.clear();
                after[last] += QStringLiteral(" GROUP BY %1 ORDER BY min(%2.id)").arg(list.trimmed(), firstRef);
            } else if (!aggregate && !distinct && plainFrom) {
                after[last] += QStringLiteral(" ORDER BY %1.id").arg(firstRef);
            }
        } else if (orderAt >= 0 && !other && groupAt < 0 && !aggregate && !distinct && plainFrom && last >= 0
                   && t[last].text != QLatin1String(";") && keyedTable && keyedTable(t[firstItem].text)) {
            // Ties in the order come in the first table's order, every time it runs.
            after[last] += QStringLiteral(", %1.id").arg(firstRef);
        }
    }
    // LIKE as SQLite reads it: no escape character (the server's default is the
    // backslash, which would make "\\%" in a filter box match a percent sign).
    for (int i = 0; i < t.size(); ++i) {
        if (!word(t[i], "like"))
            continue;
        int depth = 0, end = -1, j = nextSig(t, i);
        for (; j >= 0; j = nextSig(t, j)) {
            const Tok& x = t[j];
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
        if (end >= 0 && !(j >= 0 && word(t[j], "escape")))
            after[end].prepend(QStringLiteral(" ESCAPE ''")); // before an ORDER BY put there
    }
    // A plain INSERT tells the key it made.
    const int first = nextSig(t, -1);
    if (first >= 0 && word(t[first], "insert")) {
        const int into = nextSig(t, first);
        const int table = into >= 0 ? nextSig(t, into) : -1;
        bool returning = false;
        for (const Tok& x : t)
            returning = returning || word(x, "returning");
        if (table >= 0 && word(t[into], "into") && !returning)
            *insertTable = t[table].text.toLower();
    }
    QString out;
    out.reserve(sql.size() + 32);
    for (int i = 0; i < t.size(); ++i)
        out += t[i].text + after[i];
    while (out.endsWith(QLatin1Char(';')) || (!out.isEmpty() && out.back().isSpace()))
        out.chop(1);
    return out;
}

} // namespace db
