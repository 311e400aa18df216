// The list windows' filter fragments through the dialect and SQLite. Input: a
// byte choosing the list, a byte choosing the box, then the box text (UTF-8, or
// raw UTF-16 when the box byte has its high bit set); date boxes read a mode and
// two day numbers instead. Each statement is translated and opened on a data
// directory with the three empty tables. Besides crashes, a finding is any
// statement where the box text became SQL: after translation the statement's
// tokens must equal those of the same statement with a harmless box text, except
// for the literals of a like text (its own, and the substring index's search
// made from it, for a harmless text of the same shape) or the few tokens (a
// number, a date) that the box gives ("==" is a comparison too: SQLite reads it
// as "=").
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "store/tables.h"
#include "text/filters.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

namespace {

QTemporaryDir* dataDir;

void makeTables(const QString& dir)
{
    for (const QString& t : db::Database::tableNames()) {
        QStringList st = store::createStatements(t);
        st << QStringLiteral("PRAGMA user_version=%1").arg(store::kFormatVersion);
        sqlite3* h = nullptr;
        if (sqlite3_open(QFile::encodeName(QDir(dir).filePath(db::Database::fileName(t))).constData(), &h)
            != SQLITE_OK)
            std::abort();
        for (const QString& s : st)
            if (sqlite3_exec(h, s.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                std::abort();
        sqlite3_close(h);
    }
}

enum class Kind { UpperLike, Like, Number, Date };
struct Box {
    const char* field;
    Kind kind;
};
struct List {
    QStringList (*statement)(const QString& where);
    std::vector<Box> boxes;
};

// The lists' base statements as the windows build them.
QStringList items(const QString& where)
{
    return {" select * from nomen ", " where 1=1 " + where, " ", " order by name", " "};
}
QStringList receipts(const QString& where)
{
    return {" select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, prihod.dayPR , prihod.ot, prihod.notes",
            " from prihod, nomen", " where prihod.nomen_id=nomen.id", " ", "  " + where, " ",
            " order by dayPR", " "};
}
QStringList issues(const QString& where)
{
    return {" select rashod.id, nomen.artikul, nomen.name, ",
            "        rashod.typ, rashod.dayR , rashod.kolvo,",
            "        rashod.ZakazN , rashod.office, rashod.otchet, rashod.notes, rashod.nomen_id",
            " from rashod, nomen", " where rashod.nomen_id=nomen.id", " ", " ", "  " + where, " ",
            " order by dayR", " "};
}
QStringList balances(const QString& where)
{
    return {" select rashod.office, nomen.artikul, nomen.name, ", "         sum(rashod.kolvo)",
            "         ", " from rashod, nomen", " where rashod.nomen_id=nomen.id", "  " + where,
            " group by rashod.office, nomen.artikul, nomen.name"};
}

const std::vector<List>& lists()
{
    static const std::vector<List> l = {
        {items,
         {{"artikul", Kind::UpperLike}, {"name", Kind::UpperLike}, {"strana", Kind::UpperLike},
          {"typ", Kind::UpperLike}, {"notes", Kind::Like}, {"ostatok", Kind::Number},
          {"min_ost", Kind::Number}}},
        {receipts,
         {{"id", Kind::Number}, {"Artikul", Kind::UpperLike}, {"name", Kind::UpperLike},
          {"kolvo", Kind::Number}, {"dayPR", Kind::UpperLike}, {"ot", Kind::UpperLike},
          {"notes", Kind::Like}, {"dayPR", Kind::Date}}},
        {issues,
         {{"id", Kind::Number}, {"Artikul", Kind::UpperLike}, {"name", Kind::UpperLike},
          {"typ", Kind::UpperLike}, {"dayR", Kind::UpperLike}, {"kolvo", Kind::Number},
          {"ZakazN", Kind::UpperLike}, {"Office", Kind::UpperLike}, {"notes", Kind::Like},
          {"dayR", Kind::Date}}},
        {balances, {{"office", Kind::UpperLike}, {"Artikul", Kind::UpperLike}, {"name", Kind::UpperLike}}},
    };
    return l;
}

struct Token {
    enum Type { Word, Number, String, Quoted, Op } type;
    QString text;
    bool operator==(const Token& o) const { return type == o.type && text == o.text; }
};

// SQLite's lexical rules, enough to tell where literals and comments begin and end.
std::vector<Token> tokenize(const QString& s)
{
    std::vector<Token> out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    auto isWordChar = [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() >= 0x80;
    };
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace() || c.isNull()) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            const qsizetype e = s.indexOf(QLatin1Char('\n'), i);
            out.push_back({Token::Op, QStringLiteral("--comment")});
            i = e < 0 ? n : e;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const qsizetype e = s.indexOf(QLatin1String("*/"), i + 2);
            out.push_back({Token::Op, QStringLiteral("/*comment*/")});
            i = e < 0 ? n : e + 2;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')
                   || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype j = i + 1;
            while (j < n) {
                if (s[j] == close) {
                    if (close != QLatin1Char(']') && j + 1 < n && s[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.push_back({c == QLatin1Char('\'') ? Token::String : Token::Quoted, s.mid(i, j + 1 - i)});
            i = j + 1;
        } else if (c.isDigit()) {
            qsizetype j = i;
            while (j < n && (s[j].isLetterOrNumber() || s[j] == QLatin1Char('.')))
                ++j;
            out.push_back({Token::Number, s.mid(i, j - i)});
            i = j;
        } else if (isWordChar(c)) {
            qsizetype j = i;
            while (j < n && isWordChar(s[j]))
                ++j;
            out.push_back({Token::Word, s.mid(i, j - i).toLower()});
            i = j;
        } else {
            qsizetype j = i + 1;
            if (j < n && QStringLiteral("<>=!|").contains(c) && QStringLiteral("<>=|").contains(s[j]))
                ++j;
            out.push_back({Token::Op, s.mid(i, j - i)});
            i = j;
        }
    }
    return out;
}

[[noreturn]] void finding(const char* what, const QString& a, const QString& b)
{
    auto shown = [](QString s) { return s.replace(QChar(0), QLatin1String("\\0")).toUtf8(); };
    std::fprintf(stderr, "FINDING: %s\n--- statement:\n%s\n--- compared with:\n%s\n", what,
                 shown(a).constData(), shown(b).constData());
    std::abort();
}

// The tokens where the two translated statements differ, after the common head and tail.
void differing(const std::vector<Token>& a, const std::vector<Token>& b, std::vector<Token>* da,
               std::vector<Token>* db_)
{
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head
           && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    da->assign(a.begin() + qsizetype(head), a.end() - qsizetype(tail));
    db_->assign(b.begin() + qsizetype(head), b.end() - qsizetype(tail));
}

QString fragment(const Box& box, const QString& text, int mode, const QDate& d1, const QDate& d2)
{
    const QString f = QString::fromLatin1(box.field);
    switch (box.kind) {
    case Kind::UpperLike: return AddUpperLikeFilter(f, text);
    case Kind::Like: return AddLikeFilter(f, text);
    case Kind::Number: return AddNumberFilter(f, text);
    case Kind::Date: return AddDateFilter(f, mode, d1, d2);
    }
    return {};
}

// A box text whose like literal has the same wildcards (and NULs) at the same
// places as the literal of `frag`, every other letter an x: the substring index
// makes the same decision for both.
QString sameShape(const QString& frag)
{
    const std::vector<Token> t = tokenize(frag);
    if (t.empty() || t.back().type != Token::String)
        return QStringLiteral("x");
    QString text = t.back().text.mid(1, t.back().text.size() - 2);
    text.replace(QStringLiteral("''"), QStringLiteral("'"));
    QString out;
    for (const char32_t c : text.toUcs4())
        out += (c == U'%' || c == U'_' || c == 0) ? QChar(c) : QLatin1Char('x');
    return out;
}

// Translated, or the translation's refusal.
bool translate(const QString& sql, QString* out)
{
    try {
        *out = db::translateSql(sql, db::Database::instance());
        return true;
    } catch (const db::Error&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLocale ru(QLocale::Russian, QLocale::Russia);
    ru.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(ru);
    dataDir = new QTemporaryDir;
    if (!dataDir->isValid())
        std::abort();
    store::declareTables();
    makeTables(dataDir->path());
    db::Database::instance().setDirectory(dataDir->path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const List& list = lists()[data[0] % lists().size()];
    const Box& box = list.boxes[(data[1] & 0x7f) % list.boxes.size()];
    const char* rest = reinterpret_cast<const char*>(data + 2);
    const size_t restSize = size - 2;

    QString text;
    int mode = 0;
    QDate d1, d2;
    if (box.kind == Kind::Date) {
        qint32 v[3] = {0, 0, 0};
        std::memcpy(v, rest, std::min(restSize, sizeof v));
        mode = v[0] % 5;
        // Days around the dates a store keeps, and now and then far outside them.
        d1 = QDate(2003, 8, 1).addDays(v[1] % 400000);
        d2 = QDate(2003, 8, 1).addDays(v[2] % 400000);
    } else if (data[1] & 0x80) {
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(rest), qsizetype(restSize / 2));
    } else {
        text = QString::fromUtf8(rest, qsizetype(restSize));
    }

    const QString frag = fragment(box, text, mode, d1, d2);
    const QString sql = list.statement(frag).join(QLatin1Char('\n'));
    const bool like = box.kind == Kind::UpperLike || box.kind == Kind::Like;
    const QString harmless = fragment(box,
                                      box.kind == Kind::Number ? QStringLiteral("1")
                                      : like                   ? sameShape(frag)
                                                               : QStringLiteral("x"),
                                      mode, QDate(2003, 8, 1), QDate(2003, 8, 31));
    const QString base = list.statement(harmless).join(QLatin1Char('\n'));

    QString tSql, tBase;
    if (!translate(base, &tBase))
        finding("the harmless statement is refused", base, base);
    if (!translate(sql, &tSql)) {
        // Only a date out of the calendar may be refused.
        if (box.kind != Kind::Date)
            finding("a box text is refused by the translation", sql, base);
        return 0;
    }

    if (!frag.isEmpty()) {
        std::vector<Token> a, b;
        differing(tokenize(tSql), tokenize(tBase), &a, &b);
        switch (box.kind) {
        case Kind::UpperLike:
        case Kind::Like: {
            // Only literals differ, token by token, and the first is the one the
            // fragment wrote.
            const std::vector<Token> own = tokenize(frag);
            const std::vector<Token> ta = tokenize(tSql), tb = tokenize(tBase);
            if (ta.size() != tb.size())
                finding("the box text escaped its literal", tSql, tBase);
            const Token* first = nullptr;
            for (size_t i = 0; i < ta.size(); ++i) {
                if (ta[i] == tb[i])
                    continue;
                if (ta[i].type != Token::String || tb[i].type != Token::String)
                    finding("the box text escaped its literal", tSql, tBase);
                if (!first)
                    first = &ta[i];
            }
            if (own.empty() || own.back().type != Token::String || (first && first->text != own.back().text))
                finding("the literal changed in translation", tSql, frag);
            break;
        }
        case Kind::Number:
            if (a.size() > 3)
                finding("the number box gave more than a comparison", tSql, tBase);
            for (const Token& t : a)
                if (t.type == Token::Word || t.type == Token::String || t.type == Token::Quoted
                    || (t.type == Token::Op && !QStringList{"=", "==", "<", ">", "<=", ">=", "-"}.contains(t.text)))
                    finding("the number box gave more than a comparison", tSql, tBase);
            break;
        case Kind::Date: {
            // Token by token: only the date literals differ, each an ISO date now.
            static const QRegularExpression iso(QStringLiteral("^'\\d{4}-\\d\\d-\\d\\d'$"));
            const std::vector<Token> x = tokenize(tSql), y = tokenize(tBase);
            if (x.size() != y.size())
                finding("the date filter changed the statement's shape", tSql, tBase);
            for (size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i]) && (x[i].type != Token::String || !iso.match(x[i].text).hasMatch()))
                    finding("a date literal was not made an ISO date", tSql, tBase);
            break;
        }
        }
    }

    db::Query q;
    q.setSql(list.statement(frag));
    try {
        q.open();
        (void)q.recordCount();
        q.close();
    } catch (const db::Error&) {
        // Only a date out of the calendar, or a NUL (no SQL text can hold one), may
        // be refused: the window then shows the statement.
        if (frag.isEmpty() || (box.kind != Kind::Date && !text.contains(QChar(0))))
            finding("a filtered statement does not open", sql, base);
    }
    return 0;
}
