#include "platform/db/sql/lexer.h"

namespace db::sql {

namespace {

bool isIdStart(QChar c)
{
    return c.isLetter() || c == u'_' || c.unicode() >= 0x80;
}

bool isIdChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The end of a quoted token that opened at i and closes with `close`; a doubled
// closing character stands for itself unless `doubled` is false. An unclosed one
// runs to the end.
qsizetype quotedEnd(const QString& s, qsizetype i, QChar close, bool doubled)
{
    const qsizetype n = s.size();
    for (++i; i < n; ++i) {
        if (s.at(i) != close)
            continue;
        if (doubled && i + 1 < n && s.at(i + 1) == close) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return n;
}

qsizetype numberEnd(const QString& s, qsizetype i)
{
    const qsizetype n = s.size();
    if (s.at(i) == u'0' && i + 2 < n && (s.at(i + 1) == u'x' || s.at(i + 1) == u'X')
        && isHexDigit(s.at(i + 2))) {
        i += 2;
        while (i < n && isHexDigit(s.at(i)))
            ++i;
    } else {
        while (i < n && isDigit(s.at(i)))
            ++i;
        if (i < n && s.at(i) == u'.') {
            ++i;
            while (i < n && isDigit(s.at(i)))
                ++i;
        }
        if (i < n && (s.at(i) == u'e' || s.at(i) == u'E')) {
            qsizetype k = i + 1;
            if (k < n && (s.at(k) == u'+' || s.at(k) == u'-'))
                ++k;
            if (k < n && isDigit(s.at(k))) {
                i = k;
                while (i < n && isDigit(s.at(i)))
                    ++i;
            }
        }
    }
    // Letters run on ("12abc", "1.2.3"): SQLite refuses such a number whole.
    while (i < n && (isIdChar(s.at(i)) || s.at(i) == u'.'))
        ++i;
    return i;
}

qsizetype operatorEnd(const QString& s, qsizetype i)
{
    const QChar c = s.at(i);
    const QChar d = i + 1 < s.size() ? s.at(i + 1) : QChar();
    switch (c.unicode()) {
    case u'|':
        return d == u'|' ? i + 2 : i + 1;
    case u'<':
        return d == u'=' || d == u'>' || d == u'<' ? i + 2 : i + 1;
    case u'>':
        return d == u'=' || d == u'>' ? i + 2 : i + 1;
    case u'!':
    case u'=':
        return d == u'=' ? i + 2 : i + 1;
    case u'-':
        if (d != u'>')
            return i + 1;
        return i + 2 < s.size() && s.at(i + 2) == u'>' ? i + 3 : i + 2;
    default:
        return i + 1;
    }
}

} // namespace

bool Token::is(const char* word) const
{
    return kind == Kind::Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

QString Token::name() const
{
    if (kind != Kind::Quoted || text.isEmpty())
        return text;
    const QChar open = text.front();
    const QChar close = open == u'[' ? QChar(u']') : open;
    QString inner = text.mid(1);
    if (inner.endsWith(close))
        inner.chop(1);
    if (open != u'[')
        inner.replace(QString(2, close), QString(close));
    return inner;
}

Tokens tokenize(const QString& s)
{
    Tokens out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s.at(i);
        const QChar d = i + 1 < n ? s.at(i + 1) : QChar();
        const qsizetype start = i;
        Kind kind;
        if (c.isSpace()) {
            while (i < n && s.at(i).isSpace())
                ++i;
            kind = Kind::Space;
        } else if (c == u'-' && d == u'-') {
            while (i < n && s.at(i) != u'\n')
                ++i;
            kind = Kind::Comment;
        } else if (c == u'/' && d == u'*') {
            const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            kind = Kind::Comment;
        } else if (c == u'\'') {
            i = quotedEnd(s, i, c, true);
            kind = Kind::String;
        } else if ((c == u'x' || c == u'X') && d == u'\'') {
            i = quotedEnd(s, i + 1, d, false);
            kind = Kind::Blob;
        } else if (c == u'"' || c == u'`') {
            i = quotedEnd(s, i, c, true);
            kind = Kind::Quoted;
        } else if (c == u'[') {
            i = quotedEnd(s, i, u']', false);
            kind = Kind::Quoted;
        } else if (isDigit(c) || (c == u'.' && isDigit(d))) {
            i = numberEnd(s, i);
            kind = Kind::Number;
        } else if (c == u'?') {
            ++i;
            while (i < n && isDigit(s.at(i)))
                ++i;
            kind = Kind::Param;
        } else if ((c == u':' || c == u'@' || c == u'$') && !d.isNull() && isIdChar(d)) {
            ++i;
            while (i < n && isIdChar(s.at(i)))
                ++i;
            kind = Kind::Param;
        } else if (isIdStart(c)) {
            while (i < n && isIdChar(s.at(i)))
                ++i;
            kind = Kind::Word;
        } else {
            i = operatorEnd(s, i);
            kind = Kind::Op;
        }
        out.push_back({kind, s.mid(start, i - start), start});
    }
    return out;
}

int nextSig(const Tokens& t, int i)
{
    for (++i; i < t.size(); ++i)
        if (!t[i].blank())
            return i;
    return -1;
}

int prevSig(const Tokens& t, int i)
{
    for (--i; i >= 0; --i)
        if (!t[i].blank())
            return i;
    return -1;
}

QString join(const Tokens& t)
{
    QString out;
    for (const Token& x : t)
        out += x.text;
    return out;
}

QString quoteName(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace db::sql
