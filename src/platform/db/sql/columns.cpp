#include "platform/db/sql/keywords.h"
#include "platform/db/sql/passes.h"

namespace db::sql {

QString Rewrite::text() const
{
    qsizetype size = 0;
    for (int i = 0; i < t.size(); ++i)
        size += t[i].text.size() + after[i].size();
    QString out;
    out.reserve(size);
    for (int i = 0; i < t.size(); ++i) {
        out += t[i].text;
        if (!after[i].isEmpty())
            out += after[i];
    }
    return out;
}

namespace {

QVector<FromTable> fromTables(const Tokens& t, const Catalog& catalog)
{
    QVector<FromTable> out;
    for (int i = 0; i < t.size(); ++i) {
        if (!t[i].is("from") && !t[i].is("join"))
            continue;
        int j = nextSig(t, i);
        while (j >= 0 && t[j].isName()) {
            QString name = t[j].name();
            int k = nextSig(t, j);
            // schema-qualified name
            if (k >= 0 && t[k].text == QLatin1String(".")) {
                const int m = nextSig(t, k);
                if (m >= 0 && t[m].isName()) {
                    name = t[m].name();
                    j = m;
                    k = nextSig(t, j);
                }
            }
            FromTable ft{name.toLower(), name};
            if (k >= 0 && t[k].is("as"))
                k = nextSig(t, k);
            if (k >= 0 && t[k].isName() && !isKeyword(t[k].name())) {
                ft.ref = t[k].name();
                k = nextSig(t, k);
            }
            if (catalog.usable(ft.table))
                out.push_back(ft);
            if (k >= 0 && t[k].text == QLatin1String(",")) {
                j = nextSig(t, k);
                continue;
            }
            break;
        }
    }
    return out;
}

} // namespace

ColumnRefs resolveColumns(const Tokens& t, const Catalog& catalog)
{
    ColumnRefs refs;
    refs.from = fromTables(t, catalog);
    if (refs.from.isEmpty())
        return refs;
    refs.field.fill(nullptr, t.size());
    refs.firstOwner.fill(-1, t.size());
    refs.shared.fill(false, t.size());
    for (int i = 0; i < t.size(); ++i) {
        if (!t[i].isName())
            continue;
        const QString name = t[i].name();
        if (t[i].kind == Kind::Word && isKeyword(name))
            continue;
        const int p = prevSig(t, i);
        const int n = nextSig(t, i);
        if (n >= 0 && (t[n].text == QLatin1String("(") || t[n].text == QLatin1String(".")))
            continue; // a function or a qualifier
        if (p >= 0 && t[p].is("as"))
            continue; // an alias being defined
        if (p >= 0 && t[p].text == QLatin1String(".")) {
            // qualified: table.column
            const int q = prevSig(t, p);
            if (q < 0 || !t[q].isName())
                continue;
            const QString ref = t[q].name();
            for (const FromTable& ft : refs.from) {
                if (ft.ref.compare(ref, Qt::CaseInsensitive) == 0) {
                    refs.field[i] = catalog.field(ft.table, name);
                    break;
                }
            }
            continue;
        }
        int owners = 0;
        for (int k = 0; k < refs.from.size(); ++k) {
            if (const FieldDef* f = catalog.field(refs.from[k].table, name)) {
                if (!refs.field[i]) {
                    refs.field[i] = f;
                    refs.firstOwner[i] = k;
                }
                ++owners;
            }
        }
        refs.shared[i] = owners > 1;
    }
    return refs;
}

} // namespace db::sql
