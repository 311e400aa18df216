#include "store/tables.h"

namespace store {

QStringList createStatements(const QString& table)
{
    const QString t = table.toLower();
    if (t == QLatin1String("nomen"))
        return {QStringLiteral("CREATE TABLE nomen (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "Artikul VARCHAR(50), Name VARCHAR(150), Strana VARCHAR(20), "
                               "Min_ost FLOAT, Ostatok FLOAT, Notes MEMOTEXT, Typ VARCHAR(20), "
                               "Pg VARCHAR(50))")};
    if (t == QLatin1String("prihod"))
        return {QStringLiteral("CREATE TABLE prihod (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "Nomen_id INTEGER, DayPR DATETEXT, Kolvo FLOAT, Ot VARCHAR(10), "
                               "Notes MEMOTEXT)"),
                QStringLiteral("CREATE INDEX prihod_nomen_id ON prihod (Nomen_id)"),
                QStringLiteral("CREATE INDEX prihod_daypr ON prihod (DayPR)")};
    if (t == QLatin1String("rashod"))
        return {QStringLiteral("CREATE TABLE rashod (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "Nomen_id INTEGER, Typ VARCHAR(10), DayR DATETEXT, Kolvo FLOAT, "
                               "ZakazN VARCHAR(10), Office VARCHAR(15), Otchet VARCHAR(10), "
                               "Notes MEMOTEXT)"),
                QStringLiteral("CREATE INDEX rashod_nomen_id ON rashod (Nomen_id)"),
                QStringLiteral("CREATE INDEX rashod_dayr ON rashod (DayR)")};
    return {};
}

db::Table& nomenTable()
{
    static db::Table t(QStringLiteral("nomen"), true);
    return t;
}

db::Table& prihodTable()
{
    static db::Table t(QStringLiteral("prihod"), true);
    return t;
}

db::Table& rashodTable()
{
    static db::Table t(QStringLiteral("rashod"), false);
    return t;
}

} // namespace store
