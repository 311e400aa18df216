#include "platform/db/sql/passes.h"

namespace db::sql {

namespace {

struct Word {
    QString lower;
    qsizetype pos;
    int depth;
    bool call; // followed by "("
};

// The bare words of a statement with their depth in parentheses; ",", "." and ";"
// are kept as words too.
QVector<Word> words(const QString& sql)
{
    const Tokens t = tokenize(sql);
    QVector<Word> out;
    int depth = 0;
    for (int i = 0; i < t.size(); ++i) {
        const Token& x = t[i];
        if (x.kind == Kind::Word || x.kind == Kind::Number) {
            const int n = nextSig(t, i);
            out.push_back(
                {x.text.toLower(), x.pos, depth, n >= 0 && t[n].text == QLatin1String("(")});
        } else if (x.kind == Kind::Op) {
            if (x.text == QLatin1String("("))
                ++depth;
            else if (x.text == QLatin1String(")"))
                --depth;
            else if (x.text == QLatin1String(",") || x.text == QLatin1String(".")
                     || x.text == QLatin1String(";"))
                out.push_back({x.text, x.pos, depth, false});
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
    if (w.isEmpty() || w.first().lower != QLatin1String("select") || w.first().depth != 0)
        return {};
    int from = -1;
    int fromEnd = static_cast<int>(w.size());
    for (int i = 1; i < w.size(); ++i) {
        const Word& x = w.at(i);
        if (x.depth < 0)
            return {};
        if (x.call && aggregates.contains(x.lower))
            return {};
        if (x.depth != 0)
            continue;
        if (refused.contains(x.lower) || x.lower == QLatin1String("select")
            || x.lower == QLatin1String(";"))
            return {};
        if (x.lower == QLatin1String("from")) {
            if (from >= 0)
                return {};
            from = i;
        } else if (from >= 0 && fromEnd == w.size()
                   && (x.lower == QLatin1String("where") || x.lower == QLatin1String("order"))) {
            fromEnd = i;
        }
    }
    if (from < 0 || from + 1 >= fromEnd)
        return {};
    // The FROM list: "name", "schema.name", either with an alias.
    QStringList qualifiers;
    QStringList item;
    auto takeItem = [&]() -> bool {
        QStringList parts = item;
        item.clear();
        if (parts.size() >= 2 && parts.at(parts.size() - 2) == QLatin1String("as"))
            parts.removeAt(parts.size() - 2);
        QString name;
        if (parts.size() == 1 || (parts.size() == 3 && parts.at(1) == QLatin1String(".")))
            name = parts.last();
        else if (parts.size() == 2 || (parts.size() == 4 && parts.at(1) == QLatin1String(".")))
            name = parts.last(); // the alias
        else
            return false;
        if (name == QLatin1String(".") || name.isEmpty())
            return false;
        qualifiers << name;
        return true;
    };
    for (int i = from + 1; i < fromEnd; ++i) {
        const Word& x = w.at(i);
        if (x.depth != 0)
            return {};
        if (x.lower == QLatin1String(",")) {
            if (!takeItem())
                return {};
            continue;
        }
        item << x.lower;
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
