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

QStringList createStatements(const TableDef& table)
{
    QStringList cols;
    for (const FieldDef& f : table.fields) {
        QString type;
        switch (f.type) {
        case FieldType::AutoInc:
            type = QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
            break;
        case FieldType::Integer:
            type = QStringLiteral("INTEGER");
            break;
        case FieldType::String:
            type = QStringLiteral("VARCHAR(%1)").arg(f.size);
            break;
        case FieldType::Float:
            type = QStringLiteral("FLOAT");
            break;
        case FieldType::Date:
            type = QStringLiteral("DATETEXT");
            break;
        case FieldType::Memo:
            type = QStringLiteral("MEMOTEXT");
            break;
        }
        cols << f.name + QLatin1Char(' ') + type;
    }
    QStringList out{
        QStringLiteral("CREATE TABLE %1 (%2)").arg(table.name, cols.join(QStringLiteral(", ")))};
    for (const IndexDef& i : table.indexes)
        out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(i.name, table.name, i.field);
    return out;
}

} // namespace db
