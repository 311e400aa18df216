#include "platform/db/sql/keywords.h"

#include <QSet>

namespace db::sql {

bool isKeyword(const QString& word)
{
    static const QSet<QString> k = {
        QStringLiteral("select"),   QStringLiteral("from"),      QStringLiteral("where"),
        QStringLiteral("group"),    QStringLiteral("order"),     QStringLiteral("by"),
        QStringLiteral("having"),   QStringLiteral("limit"),     QStringLiteral("union"),
        QStringLiteral("and"),      QStringLiteral("or"),        QStringLiteral("not"),
        QStringLiteral("like"),     QStringLiteral("in"),        QStringLiteral("between"),
        QStringLiteral("is"),       QStringLiteral("null"),      QStringLiteral("as"),
        QStringLiteral("on"),       QStringLiteral("join"),      QStringLiteral("inner"),
        QStringLiteral("left"),     QStringLiteral("desc"),      QStringLiteral("asc"),
        QStringLiteral("distinct"), QStringLiteral("all"),       QStringLiteral("escape"),
        QStringLiteral("except"),   QStringLiteral("intersect"), QStringLiteral("offset"),
        QStringLiteral("case"),     QStringLiteral("when"),      QStringLiteral("then"),
        QStringLiteral("else"),     QStringLiteral("end")};
    return k.contains(word.toLower());
}

} // namespace db::sql
