/*
 * Rewrites the application's SQL into text SQLite accepts, and teaches a connection the functions
 * and the collation that text uses. translateSql cuts a statement into tokens, finds the schema
 * tables it reads, works out the type of each column it can resolve, edits date literals,
 * ambiguous names and ORDER BY terms, and joins the tokens again. roundSums edits in the same way,
 * wrapping sums in round_fraction. registerDialect has to run on a connection before such
 * statements are prepared there, since it supplies round_fraction, the collation and upper/lower
 * for Cyrillic. compareText orders strings in memory by the same routine as the collation, so both
 * give one order.
 */
#include "platform/db/dialect.h"

#include "platform/db/database.h"
#include "platform/db/sql_tokens.h"
#include "platform/db/sqlite_engine.h"
#include "text/filters.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace db {

namespace {

// Comments are filed under Space together with blanks, so they pass through a rewrite unchanged.
// Op is a run of at most two of the characters <>=!|, and Other is any single character no other
// kind claims, such as + or ?.
enum class Tok { Space, Ident, QuotedIdent, String, Number, Op, Punct, Other };

// The text is the exact slice of the source, quotes included, so joining the texts of all tokens
// gives the statement back letter for letter.
struct Token {
    Tok kind;
    QString text;
};

// Every character lands in exactly one token and each round consumes at least one, so the loop
// ends on any input. Nothing is rejected here: an unclosed string, comment or quoted name simply
// runs to the end of the text, and the engine gets to report it.
QVector<Token> tokenize(const QString& s)
{
    QVector<Token> out;
    const int n = s.size();
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        const int start = i;
        if (c.isSpace()) {
            while (i < n && s[i].isSpace())
                ++i;
            out.push_back({Tok::Space, s.mid(start, i - start)});
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
            out.push_back({Tok::Space, s.mid(start, i - start)});
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const int end = s.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            out.push_back({Tok::Space, s.mid(start, i - start)});
        } else if (c == QLatin1Char('\'')) {
            ++i;
            // A doubled quote belongs to the string and must not end it: 'O''Neil' is one token,
            // not two.
            while (i < n) {
                if (s[i] == QLatin1Char('\'')) {
                    if (i + 1 < n && s[i + 1] == QLatin1Char('\'')) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            out.push_back({Tok::String, s.mid(start, i - start)});
        } else if (c == QLatin1Char('"') || c == QLatin1Char('[') || c == QLatin1Char('`')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            ++i;
            while (i < n && s[i] != close)
                ++i;
            if (i < n)
                ++i;
            out.push_back({Tok::QuotedIdent, s.mid(start, i - start)});
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            // isLetter accepts letters of any script, so a Cyrillic field name is an identifier
            // like a Latin one.
            while (i < n && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('_') || s[i] == QLatin1Char('$')))
                ++i;
            out.push_back({Tok::Ident, s.mid(start, i - start)});
        } else if (c.isDigit()) {
            // Letters and points are taken along, so that 1.5, 1e5 and 0x1F each stay whole and
            // the e5 is never mistaken for a column.
            while (i < n && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('.')))
                ++i;
            out.push_back({Tok::Number, s.mid(start, i - start)});
        } else if (QStringLiteral("<>=!|").contains(c)) {
            while (i < n && QStringLiteral("<>=!|").contains(s[i]) && i - start < 2)
                ++i;
            out.push_back({Tok::Op, s.mid(start, i - start)});
        } else if (QStringLiteral("(),.;").contains(c)) {
            ++i;
            out.push_back({Tok::Punct, s.mid(start, 1)});
        } else {
            ++i;
            out.push_back({Tok::Other, s.mid(start, 1)});
        }
    }
    return out;
}

QString identName(const Token& t)
{
    if (t.kind == Tok::QuotedIdent)
        return t.text.mid(1, t.text.size() - 2);
    return t.text;
}

// Keywords pass this test too; a caller that wants only names has to ask keywords() as well.
bool isIdent(const Token& t)
{
    return t.kind == Tok::Ident || t.kind == Tok::QuotedIdent;
}

// A quoted word never matches: "from" in double quotes is a name, not the keyword.
bool isWord(const Token& t, const char* w)
{
    return t.kind == Tok::Ident && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
}

// Stored in lower case, so the word must be lowered before the lookup. In fromTables a keyword
// right after a table ends its entry, where another word would be its alias; in translateSql an
// unquoted keyword is never looked up as a column.
const QSet<QString>& keywords()
{
    static const QSet<QString> k = {
        QStringLiteral("select"), QStringLiteral("from"),  QStringLiteral("where"),
        QStringLiteral("group"),  QStringLiteral("order"), QStringLiteral("by"),
        QStringLiteral("having"), QStringLiteral("limit"), QStringLiteral("union"),
        QStringLiteral("and"),    QStringLiteral("or"),    QStringLiteral("not"),
        QStringLiteral("like"),   QStringLiteral("in"),    QStringLiteral("between"),
        QStringLiteral("is"),     QStringLiteral("null"),  QStringLiteral("as"),
        QStringLiteral("on"),     QStringLiteral("join"),  QStringLiteral("inner"),
        QStringLiteral("left"),   QStringLiteral("desc"),  QStringLiteral("asc"),
        QStringLiteral("distinct"), QStringLiteral("all"), QStringLiteral("escape"),
        QStringLiteral("except"), QStringLiteral("intersect"), QStringLiteral("offset"),
        QStringLiteral("case"), QStringLiteral("when"), QStringLiteral("then"),
        QStringLiteral("else"), QStringLiteral("end")};
    return k;
}

struct FromTable {
    QString table; // the table's own name, lower case
    QString ref;   // how the statement names it (alias or table name)
};

// Walks the comma list behind each FROM and JOIN at any depth, so the tables of subqueries end up
// in the same flat list, in order of appearance. For "from Orders o, Clients" it gives {orders, o}
// and {clients, Clients}, provided both are in the schema; names outside the schema are skipped. A
// parenthesis after FROM yields nothing itself, but the FROM inside it gets its own turn.
QVector<FromTable> fromTables(const QVector<Token>& t, Database& db)
{
    QVector<FromTable> out;
    const QStringList known = Database::tableNames();
    for (int i = 0; i < t.size(); ++i) {
        if (!isWord(t[i], "from") && !isWord(t[i], "join"))
            continue;
        int j = nextSig(t, i);
        while (j >= 0 && isIdent(t[j])) {
            QString name = identName(t[j]);
            int k = nextSig(t, j);
            // schema-qualified name
            if (k >= 0 && t[k].text == QLatin1String(".")) {
                // Only the last part of a qualified name counts: for main.Orders the name becomes
                // Orders, and j moves on to it so that the alias is sought behind it.
                const int m = nextSig(t, k);
                if (m >= 0 && isIdent(t[m])) {
                    name = identName(t[m]);
                    j = m;
                    k = nextSig(t, j);
                }
            }
            FromTable ft{name.toLower(), name};
            if (k >= 0 && isWord(t[k], "as"))
                k = nextSig(t, k);
            // Without the keyword test, "from Orders where" would make "where" the alias of
            // Orders.
            if (k >= 0 && isIdent(t[k]) && !keywords().contains(identName(t[k]).toLower())) {
                ft.ref = identName(t[k]);
                k = nextSig(t, k);
            }
            if (known.contains(ft.table, Qt::CaseInsensitive)) {
                db.fields(ft.table); // a missing or unusable table fails here, naming its file
                out.push_back(ft);
            }
            if (k >= 0 && t[k].text == QLatin1String(",")) {
                j = nextSig(t, k);
                continue;
            }
            break;
        }
    }
    return out;
}

const FieldDef* fieldOf(Database& db, const QString& table, const QString& col)
{
    return db.field(table, col);
}

// Doubles inner quotes, so the result is one complete SQL literal.
QString sqlQuote(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// A day-first literal ('1.8.2003') or an ISO one, as ISO; throws for anything else.
QString dateLiteral(const Token& lit)
{
    // The token still carries its quotes. They are stripped and the doubled ones undone, so that
    // the patterns and the error message see the text as it was meant.
    QString content = lit.text.mid(1, lit.text.size() - 2);
    content.replace(QLatin1String("''"), QLatin1String("'"));
    static const QRegularExpression dayFirst(
        QStringLiteral("^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4}|\\d{2})\\s*$"));
    static const QRegularExpression iso(QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2})\\s*$"));
    QDate d;
    if (const auto m = dayFirst.match(content); m.hasMatch()) {
        // A two-digit year falls between 1950 and 2049: 03 becomes 2003, 49 becomes 2049, 50
        // becomes 1950.
        int y = m.captured(3).toInt();
        if (m.captured(3).size() == 2)
            y += y < 50 ? 2000 : 1900;
        d = QDate(y, m.captured(2).toInt(), m.captured(1).toInt());
    } else if (const auto m2 = iso.match(content); m2.hasMatch()) {
        d = QDate(m2.captured(1).toInt(), m2.captured(2).toInt(), m2.captured(3).toInt());
    }
    // Both failures end here: text that fits neither pattern leaves d null, and a day that does
    // not exist, such as 31.2.2003, gives an invalid date.
    if (!d.isValid())
        throw Error(QStringLiteral("'%1' не является правильной датой").arg(content));
    // '1.8.2003' comes out as '2003-08-01'. ISO text sorts in date order, which < and BETWEEN need
    // when they compare strings.
    return sqlQuote(d.toString(Qt::ISODate));
}

// The kind alone is not enough, because || is an Op as well.
bool isComparison(const Token& t)
{
    if (t.kind != Tok::Op)
        return false;
    static const QSet<QString> ops = {QStringLiteral("="),  QStringLiteral("=="), QStringLiteral("<>"),
                                      QStringLiteral("!="), QStringLiteral("<"),  QStringLiteral("<="),
                                      QStringLiteral(">"),  QStringLiteral(">=")};
    return ops.contains(t.text);
}

} // namespace

// Works in passes over one token vector: resolve the columns, rewrite date literals, mark the text
// columns that order rows, then join. Tokens are changed in place but never inserted or removed,
// because the side vectors refer to them by index. Throws Error for an unusable table or a literal
// beside a date column that is no date.
QString translateSql(const QString& sql, Database& db)
{
    QVector<Token> t = tokenize(sql);
    const QVector<FromTable> from = fromTables(t, db);
    // With no schema table there are no column types to go by, so the text is returned untouched.
    if (from.isEmpty())
        return sql;

    // Which table each column reference means; date and text columns found on the way.
    QVector<bool> isDateRef(t.size(), false);
    QVector<bool> isTextRef(t.size(), false);
    auto isText = [](const FieldDef* f) {
        return f && (f->type == FieldType::String || f->type == FieldType::Memo);
    };
    // An empty entry means that the token's own text is used.
    QVector<QString> replacement(t.size());
    for (int i = 0; i < t.size(); ++i) {
        if (!isIdent(t[i]))
            continue;
        const QString name = identName(t[i]);
        // Only a bare word can be a keyword here; a column quoted as "order" is still looked up.
        if (t[i].kind == Tok::Ident && keywords().contains(name.toLower()))
            continue;
        const int p = prevSig(t, i);
        const int n = nextSig(t, i);
        // A qualifier needs no type of its own: the column behind the point is resolved when the
        // loop reaches it.
        if (n >= 0 && (t[n].text == QLatin1String("(") || t[n].text == QLatin1String(".")))
            continue; // a function or a qualifier
        if (p >= 0 && isWord(t[p], "as"))
            continue; // an alias being defined
        if (p >= 0 && t[p].text == QLatin1String(".")) {
            // qualified: table.column
            const int q = prevSig(t, p);
            if (q < 0 || !isIdent(t[q]))
                continue;
            const QString ref = identName(t[q]);
            // The qualifier is matched with the alias where there is one, and with the table name
            // otherwise. When no table fits, both flags stay false and the later passes leave the
            // column alone.
            for (const FromTable& ft : from) {
                if (ft.ref.compare(ref, Qt::CaseInsensitive) == 0) {
                    const FieldDef* f = fieldOf(db, ft.table, name);
                    isDateRef[i] = f && f->type == FieldType::Date;
                    isTextRef[i] = isText(f);
                    break;
                }
            }
            continue;
        }
        // An unqualified name takes its type from the first table in FROM order that has such a
        // field, while the loop goes on to count the other owners.
        const FromTable* first = nullptr;
        int owners = 0;
        for (const FromTable& ft : from) {
            if (const FieldDef* f = fieldOf(db, ft.table, name)) {
                if (!first) {
                    first = &ft;
                    isDateRef[i] = f->type == FieldType::Date;
                    isTextRef[i] = isText(f);
                }
                ++owners;
            }
        }
        // SQLite refuses a name that several joined tables share as ambiguous. With Code in both
        // tables of "from A, B", the name is written out as A.Code, the first owner.
        if (owners > 1)
            replacement[i] = first->ref + QLatin1Char('.') + t[i].text;
    }

    // Day-first date literals compared with a date column.
    auto rewrite = [&](int idx) {
        // Touches string literals only, so a parameter, a number or another column beside the date
        // stays as written. A negative index means there was no such token.
        if (idx >= 0 && t[idx].kind == Tok::String)
            t[idx].text = dateLiteral(t[idx]);
    };
    for (int i = 0; i < t.size(); ++i) {
        if (!isDateRef[i])
            continue;
        // column OP 'literal'
        int n = nextSig(t, i);
        if (n >= 0 && isComparison(t[n])) {
            rewrite(nextSig(t, n));
            continue;
        }
        // Stepping over NOT lets NOT BETWEEN and NOT IN share the branches below.
        if (n >= 0 && isWord(t[n], "not"))
            n = nextSig(t, n);
        if (n >= 0 && isWord(t[n], "between")) {
            const int a = nextSig(t, n);
            rewrite(a);
            // The AND has to follow the first bound directly. If that bound is an expression of
            // several tokens, the AND is not found here and the second bound stays as it is.
            const int andTok = a >= 0 ? nextSig(t, a) : -1;
            if (andTok >= 0 && isWord(t[andTok], "and"))
                rewrite(nextSig(t, andTok));
            continue;
        }
        if (n >= 0 && isWord(t[n], "in")) {
            int k = nextSig(t, n);
            if (k >= 0 && t[k].text == QLatin1String("(")) {
                // Commas go through rewrite too and come out unchanged, as it looks at strings
                // only.
                for (k = nextSig(t, k); k >= 0 && t[k].text != QLatin1String(")"); k = nextSig(t, k))
                    rewrite(k);
            }
            continue;
        }
        // 'literal' OP column (the column may be qualified)
        int start = i;
        // For '1.8.2003' <= o.Day the loop stands on Day; start moves back to o, so that the token
        // before it is the operator and not the point.
        const int p0 = prevSig(t, i);
        if (p0 >= 0 && t[p0].text == QLatin1String(".")) {
            const int q = prevSig(t, p0);
            if (q >= 0)
                start = q;
        }
        const int p = prevSig(t, start);
        if (p >= 0 && isComparison(t[p]))
            rewrite(prevSig(t, p));
    }

    // A text column that orders the rows does so as a Russian reader expects.
    QVector<bool> collate(t.size(), false);
    // ORDER BY is looked for at any depth, so those of subqueries are treated too.
    for (int i = 0; i < t.size(); ++i) {
        if (!isWord(t[i], "order"))
            continue;
        const int by = nextSig(t, i);
        if (by < 0 || !isWord(t[by], "by"))
            continue;
        int k = nextSig(t, by);
        while (k >= 0) {
            // One term: a lone column, maybe qualified, maybe with asc or desc.
            int col = -1;
            int end = k;
            if (isIdent(t[k])) {
                col = k;
                const int dot = nextSig(t, k);
                if (dot >= 0 && t[dot].text == QLatin1String(".")) {
                    const int c2 = nextSig(t, dot);
                    // The flag sits on the column token, not on its qualifier, so for o.Name col
                    // has to point at Name. A term that starts with something other than a name
                    // keeps col at -1 and gets no collation.
                    col = c2 >= 0 && isIdent(t[c2]) ? c2 : -1;
                    end = c2;
                }
            }
            int after = end >= 0 ? nextSig(t, end) : -1;
            if (after >= 0 && (isWord(t[after], "asc") || isWord(t[after], "desc")))
                after = nextSig(t, after);
            // The term must end right after the column. An expression such as Name || 'x' is left
            // alone, and so is a term that already has a COLLATE of its own.
            const bool alone = after < 0 || t[after].text == QLatin1String(",")
                               || t[after].text == QLatin1String(")")
                               || t[after].text == QLatin1String(";") || isWord(t[after], "limit")
                               || isWord(t[after], "union") || isWord(t[after], "except")
                               || isWord(t[after], "intersect");
            if (col >= 0 && alone && isTextRef[col])
                collate[col] = true;
            // On to the next term at this depth, if any.
            int depth = 0;
            // Finds the comma that ends this term. Commas inside parentheses belong to a call, as
            // in f(a, b), and are passed over; a closing parenthesis that was not opened here ends
            // the surrounding subquery and with it the list.
            int j = k;
            for (; j >= 0; j = nextSig(t, j)) {
                if (t[j].text == QLatin1String("("))
                    ++depth;
                else if (t[j].text == QLatin1String(")") && --depth < 0)
                    break;
                else if (depth == 0 && t[j].text == QLatin1String(","))
                    break;
                else if (depth == 0 && (isWord(t[j], "limit") || isWord(t[j], "union")))
                    break;
            }
            if (j < 0 || t[j].text != QLatin1String(","))
                break;
            k = nextSig(t, j);
        }
    }

    QString out;
    out.reserve(sql.size() + 32);
    for (int i = 0; i < t.size(); ++i) {
        out += replacement[i].isEmpty() ? t[i].text : replacement[i];
        // The collation goes directly behind the column because SQL wants it before ASC or DESC:
        // "Name desc" becomes the name, COLLATE with its collation, then desc.
        if (collate[i])
            out += QLatin1String(" COLLATE ") + QLatin1String(kTextCollation);
    }
    return out;
}

// Wraps every sum(...) at any depth. With fraction 100, "select sum(Amount) from Orders" becomes
// "select round_fraction(sum(Amount), 100) AS "sum(Amount)" from Orders". The alias keeps the
// column's name in a form that resultColumnName still recognises.
QString roundSums(const QString& sql, int fraction)
{
    const QVector<Token> t = tokenize(sql);
    // The select list of the outermost statement: there a rounded sum keeps the
    // sum's own name.
    int selectEnd = -1;
    {
        // A FROM inside parentheses belongs to a subquery of the select list and does not end it.
        // Without an outer FROM selectEnd stays -1, and no alias is added.
        int depth = 0;
        for (int i = 0; i < t.size(); ++i) {
            if (t[i].text == QLatin1String("("))
                ++depth;
            else if (t[i].text == QLatin1String(")"))
                --depth;
            else if (depth == 0 && isWord(t[i], "from")) {
                selectEnd = i;
                break;
            }
        }
    }
    // Additions are collected per token and appended with +=, so that the tokens of t, and with
    // them the indexes, stay as they are until the end.
    QVector<QString> before(t.size()), after(t.size());
    for (int i = 0; i < t.size(); ++i) {
        if (!isWord(t[i], "sum"))
            continue;
        const int open = nextSig(t, i);
        if (open < 0 || t[open].text != QLatin1String("("))
            continue;
        int depth = 0;
        int close = open;
        // Stops at the parenthesis that matches the opening one, so sum(abs(x)) closes at the
        // second. One inside a string is part of a String token and is not counted. If none
        // matches, the sum is left unwrapped.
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
        after[close] += QStringLiteral(", %1)").arg(fraction);
        const int next = nextSig(t, close);
        // An alias may come without AS, as in sum(a) Total; a keyword in that place, such as FROM,
        // is none.
        const bool aliased =
            next >= 0
            && (isWord(t[next], "as") || t[next].kind == Tok::String
                || t[next].kind == Tok::QuotedIdent
                || (t[next].kind == Tok::Ident && !keywords().contains(t[next].text.toLower())));
        // Only the outer select list gets a name: in HAVING or ORDER BY an AS would be a syntax
        // error.
        if (i < selectEnd && !aliased)
            after[close] += QLatin1String(" AS \"") + original + QLatin1Char('"');
    }
    QString out;
    for (int i = 0; i < t.size(); ++i)
        out += before[i] + t[i].text + after[i];
    return out;
}

namespace {

// Sort weights of the text collation: other signs, then digits, Latin letters and
// Cyrillic letters in alphabet order. Letter case, Ё against Е and marks on Latin
// letters count only between texts that are otherwise equal (small before capital,
// plain before marked), and after them the bytes, so that the order is total.
constexpr quint32 kDigits = 0x200000;
// The groups lie far enough apart not to overlap. A character that is no letter or digit weighs
// its own code point, which stays below kDigits, and even the largest code point added to
// kOtherLetters still fits under kPrimary.
constexpr quint32 kLatin = 0x300000;
constexpr quint32 kCyrillic = 0x400000;
constexpr quint32 kOtherLetters = 0x500000;
constexpr quint32 kPrimary = 0xffffff;
// Both flags lie above the 24 bits of kPrimary, so masking removes them. The mark outweighs the
// capital, which gives the order е, Е, ё, Ё among otherwise equal texts.
constexpr quint32 kCapital = 1u << 24;
constexpr quint32 kMarked = 2u << 24;
// Code points below this get their weight from the table, the basic Cyrillic block included; the
// others are computed each time.
constexpr char32_t kTableSize = 0x500;

// Letters that differ only in case share the low 24 bits: б weighs 0x400001 and Б 0x1400001. That
// is what lets the first comparison ignore case.
quint32 computeWeight(char32_t cp)
{
    if (cp >= '0' && cp <= '9')
        return kDigits + (cp - '0');
    if (cp > 0x10ffff || !QChar::isLetter(cp))
        return cp;
    const char32_t lower = QChar::toLower(cp);
    const quint32 capital = lower != cp ? kCapital : 0;
    if (lower >= 'a' && lower <= 'z')
        return (kLatin + (lower - 'a')) | capital;
    // ё takes the place of е, 0x400005, plus the mark. Its own code point lies after я and would
    // sort it there.
    if (lower == 0x451) // ё
        return (kCyrillic + (0x435 - 0x430)) | kMarked | capital;
    if (lower >= 0x430 && lower <= 0x44f) // а to я, in alphabet order already
        return (kCyrillic + (lower - 0x430)) | capital;
    // A marked letter is filed under its base: é decomposes to e and an accent, so it weighs as a
    // marked e. A letter without such a decomposition, like ø, goes on to the other letters.
    if (lower >= 0xc0 && lower < 0x250) {
        const QString base = QChar::decomposition(lower);
        if (!base.isEmpty() && base.at(0) >= QLatin1Char('a') && base.at(0) <= QLatin1Char('z'))
            return (kLatin + (base.at(0).unicode() - 'a')) | kMarked | capital;
    }
    // The remaining Cyrillic letters follow я: the added 0x100 and the code point itself put them
    // well above the 32 places of the alphabet.
    if (lower >= 0x400 && lower < 0x530)
        return (kCyrillic + 0x100 + lower) | capital;
    return (kOtherLetters + QChar::toCaseFolded(cp)) | capital;
}

// Built at the first call. The language makes the initialisation of a local static safe between
// threads, so comparisons on several connections can share the table.
const quint32* weightTable()
{
    static const auto table = [] {
        std::array<quint32, kTableSize> w{};
        for (char32_t c = 0; c < kTableSize; ++c)
            w[c] = computeWeight(c);
        return w;
    }();
    return table.data();
}

// The next code point of UTF-8 text; a stray byte stands for itself.
char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end)
{
    // Needs at least one byte to read, and moves past it at once. Every early return below
    // therefore consumes exactly one byte, so a caller's loop advances even on broken text.
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int more = 0;
    char32_t cp = 0;
    if ((c & 0xe0) == 0xc0) {
        more = 1;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        more = 2;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        more = 3;
        cp = c & 0x07;
    } else {
        return c;
    }
    if (end - p < more)
        return c;
    for (int i = 0; i < more; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return c;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // The pointer skips the continuation bytes only after all of them have been checked; otherwise
    // a damaged sequence would swallow the character after it.
    p += more;
    return cp;
}

quint32 nextWeight(const quint32* table, const unsigned char*& p, const unsigned char* end)
{
    if (*p < 0x80)
        return table[*p++];
    // Two bytes (Cyrillic among them), the common case after ASCII.
    if (*p >= 0xc2 && *p < 0xe0 && end - p >= 2 && (p[1] & 0xc0) == 0x80) {
        // For Б, bytes D0 91, this gives 0x10 << 6 | 0x11 = 0x411.
        const char32_t cp = (char32_t(p[0] & 0x1f) << 6) | (p[1] & 0x3f);
        p += 2;
        return cp < kTableSize ? table[cp] : computeWeight(cp);
    }
    const char32_t cp = nextCodePoint(p, end);
    return cp < kTableSize ? table[cp] : computeWeight(cp);
}

// Compares by the letters (mask kPrimary), or by the whole weights.
int compareWeights(const void* a, int na, const void* b, int nb, quint32 mask)
{
    const quint32* table = weightTable();
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    const unsigned char* ea = pa + na;
    const unsigned char* eb = pb + nb;
    while (pa < ea && pb < eb) {
        const quint32 wa = nextWeight(table, pa, ea) & mask;
        const quint32 wb = nextWeight(table, pb, eb) & mask;
        if (wa != wb)
            return wa < wb ? -1 : 1;
    }
    // When one text is the beginning of the other, the shorter sorts first.
    if (pa < ea || pb < eb)
        return pa < ea ? 1 : -1;
    return 0;
}

// Compares in three steps, each only when the one before finds no difference: letters, then case
// and marks, then bytes. "Аа" comes before "аб" because the second letter decides before the
// capital is looked at, while "аб" comes before "Аб" in the second step. Zero is returned only for
// identical bytes.
int textCollation(void*, int na, const void* a, int nb, const void* b)
{
    // A common beginning weighs the same on both sides: start at the character in
    // which the bytes first differ (list texts often share long beginnings).
    const auto* ua = static_cast<const unsigned char*>(a);
    const auto* ub = static_cast<const unsigned char*>(b);
    const int n = std::min(na, nb);
    int k = 0;
    while (k < n && ua[k] == ub[k])
        ++k;
    if (k == na && k == nb)
        return 0;
    auto inside = [](const unsigned char* t, int len, int i) {
        return i < len && (t[i] & 0xc0) == 0x80;
    };
    // The first differing byte may lie inside a character: Б is D0 91 and В is D0 92. Going back
    // to the lead byte lets both be decoded whole.
    while (k > 0 && (inside(ua, na, k) || inside(ub, nb, k)))
        --k;
    if (const int c = compareWeights(ua + k, na - k, ub + k, nb - k, kPrimary))
        return c;
    if (const int c = compareWeights(ua + k, na - k, ub + k, nb - k, ~0u))
        return c;
    // Reached by different characters of equal weight, such as è and é, which are both a marked e.
    const int c = std::memcmp(a, b, size_t(std::min(na, nb)));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// RoundToFraction of the shared helpers, for sums the engine computes. The fraction
// comes from Query::setRoundedSums, an int.
void roundFraction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // A sum over no rows is NULL in SQL and has to stay so instead of becoming 0.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const long double x = sqlite3_value_double(argv[0]);
    const int n = static_cast<int>(sqlite3_value_int64(argv[1]));
    sqlite3_result_double(ctx, static_cast<double>(RoundToFraction(n, x)));
}

// ASCII and the Cyrillic block U+0400-U+045F are mapped byte by byte (every such
// letter keeps its two-byte length); a text with anything else, invalid UTF-8
// included, goes whole through Unicode case mapping, so that results never differ.
// Writes n bytes to out, or answers false for the fallback.
template <bool Upper>
bool mapDirect(const unsigned char* p, int n, unsigned char* out)
{
    // Takes one character per round. On false, out may be partly written and is of no use to the
    // caller.
    for (int i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (Upper)
                out[i] = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
            else
                out[i] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
            continue;
        }
        if (i + 1 >= n)
            return false;
        const unsigned char d = p[i + 1];
        // D0 80-BF: U+0400-U+043F; D1 80-9F: U+0440-U+045F.
        if (!((c == 0xd0 && d >= 0x80 && d <= 0xbf) || (c == 0xd1 && d >= 0x80 && d <= 0x9f)))
            return false;
        char32_t cp = (char32_t(c & 0x1f) << 6) | (d & 0x3f);
        // Letters а to я lie 0x20 above their capitals, and ѐ to џ lie 0x50 above theirs: ё,
        // U+0451, becomes U+0401. What is in the wanted case already passes unchanged.
        if (Upper) {
            if (cp >= 0x430 && cp <= 0x44f)
                cp -= 0x20; // а-я
            else if (cp >= 0x450)
                cp -= 0x50; // ѐ-џ, ё among them
        } else {
            if (cp >= 0x410 && cp <= 0x42f)
                cp += 0x20; // А-Я
            else if (cp < 0x410)
                cp += 0x50; // Ѐ-Џ, Ё among them
        }
        // Both bytes are written anew because the lead byte can change: р is D1 80, but Р is D0
        // A0.
        out[i] = static_cast<unsigned char>(0xc0 | (cp >> 6));
        out[i + 1] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
        ++i;
    }
    return true;
}

// Tries mapDirect first, and leaves the texts it declines to Qt.
template <bool Upper>
void caseFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text is fetched before its length: fetching may convert the value, a number for
    // instance, and the length must be that of the converted text.
    const auto* p = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    // The extra byte holds the terminator and also keeps the request above zero, for which
    // sqlite3_malloc returns null, so an empty text is not reported as lack of memory.
    auto* out = static_cast<unsigned char*>(sqlite3_malloc(n + 1));
    if (!out) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    if (mapDirect<Upper>(p, n, out)) {
        out[n] = 0;
        // SQLite takes over the buffer here and releases it with sqlite3_free.
        sqlite3_result_text(ctx, reinterpret_cast<const char*>(out), n, sqlite3_free);
        return;
    }
    sqlite3_free(out);
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(p), n);
    const QByteArray mapped = (Upper ? s.toUpper() : s.toLower()).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since mapped is gone when the function
    // returns.
    sqlite3_result_text(ctx, mapped.constData(), int(mapped.size()), SQLITE_TRANSIENT);
}

// The library's memory statistics take one process-wide lock on every allocation:
// a list read while its count runs on another thread spent more time waiting for
// it than reading. Nothing here asks for the statistics. It must be set before
// the library's first use, so before main().
[[maybe_unused]] const bool kStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

} // namespace

// Functions and collations belong to one connection, so each connection that runs the rewritten
// SQL needs this call. Preparing a statement that names the collation or round_fraction fails
// without it.
void registerDialect(sqlite3* h)
{
    // SQLite's own upper() knows only ASCII letters.
    sqlite3_create_function_v2(h, "upper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, caseFunc<true>,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(h, "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, caseFunc<false>,
                               nullptr, nullptr, nullptr);
    sqlite3_exec(h, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
    sqlite3_create_collation_v2(h, kTextCollation, SQLITE_UTF8, nullptr, textCollation, nullptr);
    sqlite3_create_function_v2(h, "round_fraction", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               roundFraction, nullptr, nullptr, nullptr);
}

// Negative, zero or positive, as the collation answers for the same texts in UTF-8; zero only when
// they are identical.
int compareText(const QString& a, const QString& b)
{
    const QByteArray ua = a.toUtf8(), ub = b.toUtf8();
    return textCollation(nullptr, int(ua.size()), ua.constData(), int(ub.size()), ub.constData());
}

// Names a plain aggregate column: sum(Amount) becomes "SUM OF Amount", count(*) becomes "COUNT OF
// *", and count(distinct o.Client) becomes "COUNT OF Client", without the qualifier. The pattern
// spans the whole name, so an expression around the call, such as sum(a) / 2, keeps the name
// SQLite gave it.
QString resultColumnName(const QString& sqliteName)
{
    static const QRegularExpression agg(
        QStringLiteral("^\\s*(sum|count|avg|min|max)\\s*\\(\\s*(?:distinct\\s+)?(?:[\\w\"]+\\s*\\.\\s*)?\"?([\\w*]+)\"?\\s*\\)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = agg.match(sqliteName);
    if (m.hasMatch())
        return m.captured(1).toUpper() + QStringLiteral(" OF ") + m.captured(2);
    return sqliteName;
}

} // namespace db
