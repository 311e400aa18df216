#include "platform/db/sql/passes.h"

namespace db::sql {

namespace {

struct Word {
    QString lower; // a quoted name's name, without its quotes
    QString text;  // as the statement names it: quoted as it was, or in lower case
    qsizetype pos;
    int depth;
    bool call;   // followed by "("
    bool quoted; // a quoted name: never a keyword

    bool is(const char* word) const { return !quoted && lower == QLatin1String(word); }
};

// The words and names of a statement with their depth in parentheses; ",", "." and
// ";" are kept as words too.
QVector<Word> words(const QString& sql)
{
    const Tokens t = tokenize(sql);
    QVector<Word> out;
    int depth = 0;
    for (int i = 0; i < t.size(); ++i) {
        const Token& x = t[i];
        if (x.kind == Kind::Word || x.kind == Kind::Number || x.kind == Kind::Quoted) {
            const int n = nextSig(t, i);
            const bool quoted = x.kind == Kind::Quoted;
            const QString lower = x.name().toLower();
            out.push_back({lower, quoted ? x.text : lower, x.pos, depth,
                           n >= 0 && t[n].text == QLatin1String("("), quoted});
        } else if (x.kind == Kind::Op) {
            if (x.text == QLatin1String("("))
                ++depth;
            else if (x.text == QLatin1String(")"))
                --depth;
            else if (x.text == QLatin1String(",") || x.text == QLatin1String(".")
                     || x.text == QLatin1String(";"))
                out.push_back({x.text, x.text, x.pos, depth, false, false});
        }
    }
    return out;
}

} // namespace

QString withRowIds(const QString& sql, int* width)
{
    const QVector<Word> w = words(sql);
    static const QStringList refused = {
        QStringLiteral("group"),    QStringLiteral("having"),    QStringLiteral("limit"),
        QStringLiteral("union"),    QStringLiteral("intersect"), QStringLiteral("except"),
        QStringLiteral("window"),   QStringLiteral("join"),      QStringLiteral("values"),
        QStringLiteral("distinct"), QStringLiteral("natural"),   QStringLiteral("with"),
        QStringLiteral("over"),     QStringLiteral("indexed"),   QStringLiteral("on"),
        QStringLiteral("using")};
    static const QStringList aggregates = {
        QStringLiteral("sum"),          QStringLiteral("count"),     QStringLiteral("min"),
        QStringLiteral("max"),          QStringLiteral("avg"),       QStringLiteral("total"),
        QStringLiteral("group_concat"), QStringLiteral("string_agg")};
    if (w.isEmpty() || !w.first().is("select") || w.first().depth != 0)
        return {};
    int from = -1;
    int fromEnd = static_cast<int>(w.size());
    for (int i = 1; i < w.size(); ++i) {
        const Word& x = w.at(i);
        if (x.depth < 0)
            return {};
        if (x.call && aggregates.contains(x.lower))
            return {};
        if (x.depth != 0 || x.quoted)
            continue;
        if (refused.contains(x.lower) || x.is("select") || x.is(";"))
            return {};
        if (x.is("from")) {
            if (from >= 0)
                return {};
            from = i;
        } else if (from >= 0 && fromEnd == w.size() && (x.is("where") || x.is("order"))) {
            fromEnd = i;
        }
    }
    if (from < 0 || from + 1 >= fromEnd)
        return {};
    // The FROM list: "name", "schema.name", either with an alias.
    QStringList qualifiers;
    QVector<Word> item;
    auto takeItem = [&]() -> bool {
        QVector<Word> parts = item;
        item.clear();
        if (parts.size() >= 2 && parts.at(parts.size() - 2).is("as"))
            parts.removeAt(parts.size() - 2);
        // "name", "schema.name", or either with its alias last
        if (!(parts.size() == 1 || parts.size() == 2
              || ((parts.size() == 3 || parts.size() == 4) && parts.at(1).is("."))))
            return false;
        const Word& name = parts.last();
        if (name.is(".") || name.text.isEmpty())
            return false;
        qualifiers << name.text;
        return true;
    };
    for (int i = from + 1; i < fromEnd; ++i) {
        const Word& x = w.at(i);
        if (x.depth != 0)
            return {};
        if (x.is(",")) {
            if (!takeItem())
                return {};
            continue;
        }
        item << x;
    }
    if (!takeItem() || qualifiers.size() > 2)
        return {};
    // A FROM word taken for the list must be the one at its position.
    QString ids;
    for (int k = 0; k < qualifiers.size(); ++k)
        ids += QStringLiteral(", %1.rowid AS %2%3 ")
                   .arg(qualifiers.at(k), QLatin1String(kRowIdName))
                   .arg(k);
    *width = static_cast<int>(qualifiers.size());
    QString out = sql;
    out.insert(w.at(from).pos, ids);
    return out;
}

} // namespace db::sql
