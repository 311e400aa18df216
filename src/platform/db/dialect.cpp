#include "platform/db/dialect.h"

#include "platform/db/database.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>

namespace db {

namespace {

enum class Tok { Space, Ident, QuotedIdent, String, Number, Op, Punct, Other };

struct Token {
    Tok kind;
    QString text;
};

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
            while (i < n && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('_') || s[i] == QLatin1Char('$')))
                ++i;
            out.push_back({Tok::Ident, s.mid(start, i - start)});
        } else if (c.isDigit()) {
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

bool isIdent(const Token& t)
{
    return t.kind == Tok::Ident || t.kind == Tok::QuotedIdent;
}

bool isWord(const Token& t, const char* w)
{
    return t.kind == Tok::Ident && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
}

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

// Index of the next non-space token after i, or -1.
int nextTok(const QVector<Token>& t, int i)
{
    for (++i; i < t.size(); ++i)
        if (t[i].kind != Tok::Space)
            return i;
    return -1;
}

int prevTok(const QVector<Token>& t, int i)
{
    for (--i; i >= 0; --i)
        if (t[i].kind != Tok::Space)
            return i;
    return -1;
}

QVector<FromTable> fromTables(const QVector<Token>& t, Database& db)
{
    QVector<FromTable> out;
    const QStringList known = Database::tableNames();
    for (int i = 0; i < t.size(); ++i) {
        if (!isWord(t[i], "from") && !isWord(t[i], "join"))
            continue;
        int j = nextTok(t, i);
        while (j >= 0 && isIdent(t[j])) {
            QString name = identName(t[j]);
            int k = nextTok(t, j);
            // schema-qualified name
            if (k >= 0 && t[k].text == QLatin1String(".")) {
                const int m = nextTok(t, k);
                if (m >= 0 && isIdent(t[m])) {
                    name = identName(t[m]);
                    j = m;
                    k = nextTok(t, j);
                }
            }
            FromTable ft{name.toLower(), name};
            if (k >= 0 && isWord(t[k], "as"))
                k = nextTok(t, k);
            if (k >= 0 && isIdent(t[k]) && !keywords().contains(identName(t[k]).toLower())) {
                ft.ref = identName(t[k]);
                k = nextTok(t, k);
            }
            if (known.contains(ft.table, Qt::CaseInsensitive)) {
                db.fields(ft.table); // a missing or unusable table fails here, naming its file
                out.push_back(ft);
            }
            if (k >= 0 && t[k].text == QLatin1String(",")) {
                j = nextTok(t, k);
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

QString sqlQuote(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// A day-first literal ('1.8.2003') or an ISO one, as ISO; throws for anything else.
QString dateLiteral(const Token& lit)
{
    QString content = lit.text.mid(1, lit.text.size() - 2);
    content.replace(QLatin1String("''"), QLatin1String("'"));
    static const QRegularExpression dayFirst(
        QStringLiteral("^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4}|\\d{2})\\s*$"));
    static const QRegularExpression iso(QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2})\\s*$"));
    QDate d;
    if (const auto m = dayFirst.match(content); m.hasMatch()) {
        int y = m.captured(3).toInt();
        if (m.captured(3).size() == 2)
            y += y < 50 ? 2000 : 1900;
        d = QDate(y, m.captured(2).toInt(), m.captured(1).toInt());
    } else if (const auto m2 = iso.match(content); m2.hasMatch()) {
        d = QDate(m2.captured(1).toInt(), m2.captured(2).toInt(), m2.captured(3).toInt());
    }
    if (!d.isValid())
        throw Error(QStringLiteral("'%1' не является правильной датой").arg(content));
    return sqlQuote(d.toString(Qt::ISODate));
}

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

QString translateSql(const QString& sql, Database& db)
{
    QVector<Token> t = tokenize(sql);
    const QVector<FromTable> from = fromTables(t, db);
    if (from.isEmpty())
        return sql;

    // Which table each column reference means; date columns found on the way.
    QVector<bool> isDateRef(t.size(), false);
    QVector<QString> replacement(t.size());
    for (int i = 0; i < t.size(); ++i) {
        if (!isIdent(t[i]))
            continue;
        const QString name = identName(t[i]);
        if (t[i].kind == Tok::Ident && keywords().contains(name.toLower()))
            continue;
        const int p = prevTok(t, i);
        const int n = nextTok(t, i);
        if (n >= 0 && (t[n].text == QLatin1String("(") || t[n].text == QLatin1String(".")))
            continue; // a function or a qualifier
        if (p >= 0 && isWord(t[p], "as"))
            continue; // an alias being defined
        if (p >= 0 && t[p].text == QLatin1String(".")) {
            // qualified: table.column
            const int q = prevTok(t, p);
            if (q < 0 || !isIdent(t[q]))
                continue;
            const QString ref = identName(t[q]);
            for (const FromTable& ft : from) {
                if (ft.ref.compare(ref, Qt::CaseInsensitive) == 0) {
                    const FieldDef* f = fieldOf(db, ft.table, name);
                    isDateRef[i] = f && f->type == FieldType::Date;
                    break;
                }
            }
            continue;
        }
        const FromTable* first = nullptr;
        int owners = 0;
        for (const FromTable& ft : from) {
            if (const FieldDef* f = fieldOf(db, ft.table, name)) {
                if (!first) {
                    first = &ft;
                    isDateRef[i] = f->type == FieldType::Date;
                }
                ++owners;
            }
        }
        if (owners > 1)
            replacement[i] = first->ref + QLatin1Char('.') + t[i].text;
    }

    // Day-first date literals compared with a date column.
    auto rewrite = [&](int idx) {
        if (idx >= 0 && t[idx].kind == Tok::String)
            t[idx].text = dateLiteral(t[idx]);
    };
    for (int i = 0; i < t.size(); ++i) {
        if (!isDateRef[i])
            continue;
        // column OP 'literal'
        int n = nextTok(t, i);
        if (n >= 0 && isComparison(t[n])) {
            rewrite(nextTok(t, n));
            continue;
        }
        if (n >= 0 && isWord(t[n], "not"))
            n = nextTok(t, n);
        if (n >= 0 && isWord(t[n], "between")) {
            const int a = nextTok(t, n);
            rewrite(a);
            const int andTok = a >= 0 ? nextTok(t, a) : -1;
            if (andTok >= 0 && isWord(t[andTok], "and"))
                rewrite(nextTok(t, andTok));
            continue;
        }
        if (n >= 0 && isWord(t[n], "in")) {
            int k = nextTok(t, n);
            if (k >= 0 && t[k].text == QLatin1String("(")) {
                for (k = nextTok(t, k); k >= 0 && t[k].text != QLatin1String(")"); k = nextTok(t, k))
                    rewrite(k);
            }
            continue;
        }
        // 'literal' OP column (the column may be qualified)
        int start = i;
        const int p0 = prevTok(t, i);
        if (p0 >= 0 && t[p0].text == QLatin1String(".")) {
            const int q = prevTok(t, p0);
            if (q >= 0)
                start = q;
        }
        const int p = prevTok(t, start);
        if (p >= 0 && isComparison(t[p]))
            rewrite(prevTok(t, p));
    }

    QString out;
    out.reserve(sql.size() + 32);
    for (int i = 0; i < t.size(); ++i)
        out += replacement[i].isEmpty() ? t[i].text : replacement[i];
    return out;
}

namespace {

// ASCII is upper-cased in place; anything else goes through Unicode case mapping.
template <bool Upper>
void caseFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    bool ascii = true;
    for (int i = 0; i < n && ascii; ++i)
        ascii = static_cast<unsigned char>(p[i]) < 0x80;
    if (ascii) {
        char* out = static_cast<char*>(sqlite3_malloc(n + 1));
        if (!out) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
        for (int i = 0; i < n; ++i) {
            const char c = p[i];
            if (Upper)
                out[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
            else
                out[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        }
        out[n] = 0;
        sqlite3_result_text(ctx, out, n, sqlite3_free);
        return;
    }
    const QString s = QString::fromUtf8(p, n);
    const QByteArray mapped = (Upper ? s.toUpper() : s.toLower()).toUtf8();
    sqlite3_result_text(ctx, mapped.constData(), mapped.size(), SQLITE_TRANSIENT);
}

} // namespace

void registerDialect(sqlite3* h)
{
    // SQLite's own upper() knows only ASCII letters.
    sqlite3_create_function_v2(h, "upper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, caseFunc<true>,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(h, "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, caseFunc<false>,
                               nullptr, nullptr, nullptr);
    sqlite3_exec(h, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
}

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
