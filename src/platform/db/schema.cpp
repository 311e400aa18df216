#include "platform/db/schema.h"

namespace db {

QStringList Schema::tableNames() const
{
    QStringList names;
    for (const TableDef& t : tables)
        names << t.name;
    return names;
}

const TableDef* Schema::table(const QString& name) const
{
    for (const TableDef& t : tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

const TableDef* Schema::tableOfFile(const QString& fileName) const
{
    for (const TableDef& t : tables)
        if (t.fileName.compare(fileName, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

QString Schema::fileName(const QString& name) const
{
    const TableDef* t = table(name);
    return t ? t->fileName : QString();
}

namespace {

QString columnType(FieldType type, int size)
{
    switch (type) {
    case FieldType::AutoInc:
        return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    case FieldType::Integer:
        return QStringLiteral("INTEGER");
    case FieldType::String:
        return QStringLiteral("VARCHAR(%1)").arg(size);
    case FieldType::Float:
        return QStringLiteral("FLOAT");
    case FieldType::Date:
        return QStringLiteral("DATETEXT");
    case FieldType::Memo:
        return QStringLiteral("MEMOTEXT");
    }
    return {};
}

const FieldDef* fieldOf(const TableDef& table, const QString& name)
{
    for (const FieldDef& f : table.fields)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

} // namespace

QStringList createStatements(const TableDef& table)
{
    QStringList cols;
    for (const FieldDef& f : table.fields)
        cols << f.name + QLatin1Char(' ') + columnType(f.type, f.size);
    QStringList out{
        QStringLiteral("CREATE TABLE %1 (%2)").arg(table.name, cols.join(QStringLiteral(", ")))};
    for (const IndexDef& i : table.indexes)
        if (!i.serverOnly)
            out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(i.name, table.name, i.field);
    for (const KeptSumDef& k : table.keptSums)
        out << keptSumStatements(table, k);
    return out;
}

QStringList keptSumTriggers(const KeptSumDef& sum)
{
    return {sum.name + QStringLiteral("_insert"), sum.name + QStringLiteral("_delete"),
            sum.name + QStringLiteral("_update")};
}

QStringList keptSumStatements(const TableDef& table, const KeptSumDef& sum)
{
    QStringList cols;
    for (const QString& k : sum.keys) {
        const FieldDef* f = fieldOf(table, k);
        cols << k + QLatin1Char(' ') + (f ? columnType(f->type, f->size) : QString());
    }
    const QString keys = sum.keys.join(QStringLiteral(", "));
    const QString v = sum.summed;
    QStringList out;
    out << QStringLiteral("CREATE TABLE %1 (%2, %3 FLOAT, Docs INTEGER, Counted INTEGER)")
               .arg(sum.name, cols.join(QStringLiteral(", ")), v);
    // Grouped, NULLs are one combination, as IS matches them below.
    out << QStringLiteral("INSERT INTO %1 (%2, %3, Docs, Counted) SELECT %2, total(%3), "
                          "count(*), count(%3) FROM %4 GROUP BY %2")
               .arg(sum.name, keys, v, table.name);
    out << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)").arg(sum.keyIndex, sum.name, keys);
    for (const IndexDef& i : sum.indexes)
        out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(i.name, sum.name, i.field);

    auto match = [&](const char* row) {
        QStringList m;
        for (const QString& k : sum.keys)
            m << QStringLiteral("%1 IS %2.%1").arg(k, QLatin1String(row));
        return m.join(QStringLiteral(" AND "));
    };
    const QString add =
        QStringLiteral("INSERT INTO %1 (%2, %3, Docs, Counted) SELECT %4, 0, 0, 0 WHERE NOT "
                       "EXISTS (SELECT 1 FROM %1 WHERE %5); "
                       "UPDATE %1 SET %3 = %3 + ifnull(new.%3, 0), Docs = Docs + 1, "
                       "Counted = Counted + (new.%3 IS NOT NULL) WHERE %5;")
            .arg(sum.name, keys, v,
                 QStringLiteral("new.") + sum.keys.join(QStringLiteral(", new.")), match("new"));
    // The last value gone leaves an exact 0, not what the subtractions left over.
    const QString take =
        QStringLiteral("UPDATE %1 SET %2 = CASE WHEN Counted - (old.%2 IS NOT NULL) = 0 THEN 0 "
                       "ELSE %2 - ifnull(old.%2, 0) END, Docs = Docs - 1, "
                       "Counted = Counted - (old.%2 IS NOT NULL) WHERE %3; "
                       "DELETE FROM %1 WHERE %3 AND Docs <= 0;")
            .arg(sum.name, v, match("old"));
    const QStringList trig = keptSumTriggers(sum);
    out << QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3 END")
               .arg(trig[0], table.name, add);
    out << QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN %3 END")
               .arg(trig[1], table.name, take);
    out << QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2, %3 ON %4 BEGIN %5 %6 END")
               .arg(trig[2], keys, v, table.name, take, add);
    return out;
}

} // namespace db
