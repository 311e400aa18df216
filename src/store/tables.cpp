#include "store/tables.h"

#include "platform/db/database.h"
#include "platform/db/history.h"

namespace store {

namespace {

// Names are read as Latin-1, so they must stay plain ASCII here; size 0 stands for types declared
// without a length.
db::FieldDef field(const char* name, db::FieldType type, int size = 0)
{
    return {QString::fromLatin1(name), type, size};
}

db::Schema makeSchema()
{
    using T = db::FieldType;
    db::Schema s;
    s.formatVersion = kFormatVersion;
    s.tables = {
        {QStringLiteral("nomen"),
         QStringLiteral("nomen.DB"),
         {field("Id", T::AutoInc), field("Artikul", T::String, 50), field("Name", T::String, 150),
          field("Strana", T::String, 20), field("Min_ost", T::Float), field("Ostatok", T::Float),
          field("Notes", T::Memo), field("Typ", T::String, 20), field("Pg", T::String, 50)},
         // The office balances read items in their group order from it.
         {{QStringLiteral("nomen_artikul_name"), QStringLiteral("Artikul, Name")},
          // The same order on a server, where the groups sort by code point (ucs_basic, as "C"), nulls first.
          {QStringLiteral("nomen_artikul_name_c"),
           QStringLiteral("(artikul COLLATE ucs_basic NULLS FIRST, name COLLATE ucs_basic NULLS FIRST) "
                           "INCLUDE (id)"),
           true}},
         {},
         // The fields that filter boxes search by a fragment, here and in the
         // document lists, the office balances and the turnover statement.
         {QStringLiteral("Pg"), QStringLiteral("Artikul"), QStringLiteral("Name"),
          QStringLiteral("Strana"), QStringLiteral("Typ")}},
        {QStringLiteral("prihod"),
         QStringLiteral("prihod.DB"),
         {field("Id", T::AutoInc), field("Nomen_id", T::Integer), field("DayPR", T::Date),
          field("Kolvo", T::Float), field("Ot", T::String, 10), field("Notes", T::Memo)},
         {{QStringLiteral("prihod_nomen_id"), QStringLiteral("Nomen_id")},
          {QStringLiteral("prihod_daypr"), QStringLiteral("DayPR")},
          {QStringLiteral("prihod_daypr_id"), QStringLiteral("(daypr, id)"), true}},
         {},
         {QStringLiteral("Ot")}},
        {QStringLiteral("rashod"),
         QStringLiteral("rashod.DB"),
         {field("Id", T::AutoInc), field("Nomen_id", T::Integer), field("Typ", T::String, 10),
          field("DayR", T::Date), field("Kolvo", T::Float), field("ZakazN", T::String, 10),
          field("Office", T::String, 15), field("Otchet", T::String, 10), field("Notes", T::Memo)},
         {{QStringLiteral("rashod_nomen_id"), QStringLiteral("Nomen_id")},
          {QStringLiteral("rashod_dayr"), QStringLiteral("DayR")},
          // A date range in Id order starts at its first document on a server.
          {QStringLiteral("rashod_dayr_id"), QStringLiteral("(dayr, id)"), true},
          // The types in the order of their first document, without a scan. On the
          // plain field it would also give "select distinct(typ)" a sorted order.
          {QStringLiteral("rashod_typ"), QStringLiteral("Typ || ''")},
          // A server's index holds its rows in no Id order: each type's first
          // document is found from this one.
          {QStringLiteral("rashod_typ_id"), QStringLiteral("(typ, id)"), true}},
         // What each office holds: the office balances sum it instead of every row.
         {{kOfficeBalance,
           {QStringLiteral("Office"), QStringLiteral("Nomen_id"), QStringLiteral("Typ")},
           QStringLiteral("Kolvo"),
           QStringLiteral("office_bal_key"),
           {{QStringLiteral("office_bal_typ"), QStringLiteral("Office, Typ")}}}},
         {QStringLiteral("Typ"), QStringLiteral("ZakazN"), QStringLiteral("Office")}},
        // The counts of a stocktaking, two kinds of row in one file: a count
        // (Invent empty) with its place, moment and state, and its lines (Invent
        // the count's Id) with an item, its balance then and what was found.
        {kInvent,
         QStringLiteral("invent.DB"),
         {field("Id", T::AutoInc), field("Invent", T::Integer), field("Nomen_id", T::Integer),
          field("Office", T::String, 15), field("Started", T::String, 19), field("State", T::String, 10),
          field("Prihod_id", T::Integer), field("Rashod_id", T::Integer), field("Uchet", T::Float),
          field("Fakt", T::Float), field("Posted", T::String, 19), field("Notes", T::Memo)},
         {{QStringLiteral("invent_invent"), QStringLiteral("Invent")}},
         {},
         {},
         true},
        // Who changed what in the three tables, kept by the engine.
        db::historyTable(kHistory, QStringLiteral("history.DB")),
    };
    return s;
}

} // namespace

const db::Schema& schema()
{
    static const db::Schema s = makeSchema();
    return s;
}

void declareTables()
{
    db::Database::instance().setSchema(schema());
}

QStringList createStatements(const QString& table)
{
    // An unknown name gives a null pointer and so an empty list, not an error; a caller that runs
    // the list would then run nothing.
    const db::TableDef* t = schema().table(table);
    return t ? db::createStatements(*t) : QStringList();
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
    // Shared (false), unlike the other two cursors.
    static db::Table t(QStringLiteral("rashod"), false);
    return t;
}

} // namespace store
