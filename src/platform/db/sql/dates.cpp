#include "platform/db/error.h"
#include "platform/db/sql/passes.h"

#include <QDate>
#include <QRegularExpression>

namespace db::sql {

namespace {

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
    if (t.kind != Kind::Op)
        return false;
    static const QStringList ops = {
        QStringLiteral("="), QStringLiteral("=="), QStringLiteral("<>"), QStringLiteral("!="),
        QStringLiteral("<"), QStringLiteral("<="), QStringLiteral(">"),  QStringLiteral(">=")};
    return ops.contains(t.text);
}

} // namespace

void isoDates(Rewrite& r, const ColumnRefs& refs)
{
    Tokens& t = r.t;
    auto rewrite = [&](int idx) {
        if (idx >= 0 && t[idx].kind == Kind::String)
            t[idx].text = dateLiteral(t[idx]);
    };
    for (int i = 0; i < refs.field.size(); ++i) {
        if (!refs.field[i] || refs.field[i]->type != FieldType::Date)
            continue;
        // column OP 'literal'
        int n = nextSig(t, i);
        if (n >= 0 && isComparison(t[n])) {
            rewrite(nextSig(t, n));
            continue;
        }
        if (n >= 0 && t[n].is("not"))
            n = nextSig(t, n);
        if (n >= 0 && t[n].is("between")) {
            const int a = nextSig(t, n);
            rewrite(a);
            const int andTok = a >= 0 ? nextSig(t, a) : -1;
            if (andTok >= 0 && t[andTok].is("and"))
                rewrite(nextSig(t, andTok));
            continue;
        }
        if (n >= 0 && t[n].is("in")) {
            int k = nextSig(t, n);
            if (k >= 0 && t[k].text == QLatin1String("(")) {
                for (k = nextSig(t, k); k >= 0 && t[k].text != QLatin1String(")");
                     k = nextSig(t, k))
                    rewrite(k);
            }
            continue;
        }
        // 'literal' OP column (the column may be qualified)
        int start = i;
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
}

} // namespace db::sql
